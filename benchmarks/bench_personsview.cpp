// What a tree view pays to lay out 100,000 persons through the persons sort/filter proxy (as
// rosterview shows them) against the same view over a plain two-level QVector model holding the
// same names in the same order, without a proxy (through QSortFilterProxyModel that plain model
// costs several times more: the base class maps every row the view asks about children). A view
// lays every top-level row out again after each insertion of rows and each sort, asking the
// model of each row's index, flags and children. Medians of several layouts, the two alternating.
// Exits non-zero when the ratio is over 2.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTreeView>

#include <algorithm>
#include <vector>

#include "addressbook.h"
#include "fakedatasource.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"
#include "personssortfilterproxymodel.h"
#include "plaintree.h"

using namespace Zelvo;
using ZelvoBench::PlainTree;

namespace
{
void configure(QTreeView *view, QAbstractItemModel *model)
{
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setHeaderHidden(true);
    view->setModel(model);
    view->resize(400, 600);
    view->show();
}

double layoutMilliseconds(QTreeView *view)
{
    QElapsedTimer timer;
    timer.start();
    view->doItemsLayout();
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    PersonManager::instance(dir.filePath(QStringLiteral("persondb")));
    const int rows = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 100000;

    auto *source = new FakeDataSource;
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
    source->addFakeContactsSilently(ZelvoBench::AddressBook::fakeContacts(ZelvoBench::AddressBook::generate(rows)));
    PersonsModel persons;
    PersonsSortFilterProxyModel personsProxy;
    personsProxy.setSourceModel(&persons);
    personsProxy.sort(0);

    QStringList names;
    names.reserve(personsProxy.rowCount());
    for (int row = 0; row < personsProxy.rowCount(); ++row) {
        names.append(personsProxy.index(row, 0).data().toString());
    }
    PlainTree plain(names);

    QTreeView personsView;
    configure(&personsView, &personsProxy);
    QTreeView plainView;
    configure(&plainView, &plain);
    QCoreApplication::processEvents();

    std::vector<double> ours;
    std::vector<double> baseline;
    for (int run = 0; run < 11; ++run) {
        baseline.push_back(layoutMilliseconds(&plainView));
        ours.push_back(layoutMilliseconds(&personsView));
    }
    const double ratio = median(ours) / median(baseline);
    out << "Laying out " << personsProxy.rowCount() << " persons in a tree view" << Qt::endl;
    out << QStringLiteral("  a plain tree, no proxy:                   %1 ms").arg(median(baseline), 0, 'f', 2) << Qt::endl;
    out << QStringLiteral("  the persons proxy over the persons model: %1 ms  ratio %2 (goal <= 2)").arg(median(ours), 0, 'f', 2).arg(ratio, 0, 'f', 2)
        << Qt::endl;
    return personsProxy.rowCount() == rows && ratio <= 2 ? 0 : 1;
}
