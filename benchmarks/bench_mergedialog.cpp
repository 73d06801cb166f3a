// Two figures of the duplicates manager, each measured side by side in one run:
// 1. filling the dialog's list from 20,000 matches, against filling a QStandardItemModel with
//    the same items by hand (a hash from group to row, the items, one sort); at most 2x;
// 2. dupedialog on a generated 10,000-contact vCard folder, from start until its dialog shows
//    the filled list, against duplicates printing its list on the same folder; at most 1.5x.
// Prints the medians and ratios and exits non-zero when a ratio is over its limit.

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include "addressbook.h"
#include "fakedatasource.h"
#include "match.h"
#include "mergedelegate.h"
#include "mergedialog.h"
#include "mergedialog_p.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

namespace
{
// Takes both measurements and turns their medians into ratios that decide the exit status. The
// first figure works in this process: generated people go through a fake source into a persons
// model, its rows are paired into matches, and the same match list fills a fresh dialog and a
// fresh plain model in turn. The second writes the book to disk and times two separate programs
// from start to exit. Both figures alternate their two sides within each round, so a slow spell of
// the machine tends to touch both.
const int s_matches = 20000;
const int s_contacts = 10000;
const int s_runs = 5;

// Sorts its own copy, so the caller's samples keep their order. The list must not be empty. With
// an odd number of runs the result is a value really measured: index 2 of five, index 1 of three.
double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The item is returned without a parent, so the caller owns it until it is appended to a row or a
// model.
QStandardItem *itemByHand(const QPersistentModelIndex &person)
{
    auto *item = new QStandardItem;
    item->setEditable(false);
    item->setCheckable(true);
    item->setCheckState(Qt::Unchecked);
    item->setSizeHint(QSize(35, 35));
    item->setData(true, VExtendableItemDelegate::ShowExtensionIndicatorRole);
    item->setData(person.data(PersonsModel::PersonUriRole).toString(), MergeDialog::UriRole);
    item->setData(person.data(Qt::DisplayRole).toString(), Qt::DisplayRole);
    const QVariant decoration = person.data(Qt::DecorationRole);
    // The decoration may hold a pixmap or an image, and an icon is built from either. A person
    // without one gives a null image and so an empty icon.
    item->setData(decoration.userType() == QMetaType::QPixmap ? QIcon(decoration.value<QPixmap>()) : QIcon(QPixmap::fromImage(decoration.value<QImage>())),
        Qt::DecorationRole);
    return item;
}

// What one would write without the dialog: group by indexA, make the items, sort once.
void fillByHand(QStandardItemModel *model, const QList<Match> &matches)
{
    QHash<QPersistentModelIndex, QStandardItem *> groups;
    QList<QStandardItem *> rows;
    for (const Match &match : matches) {
        // operator[] inserts a null pointer for a group not met before, and the reference lets the
        // new item be stored without a second lookup. It is used only within this pass, since a
        // later insertion may move the hash's entries.
        QStandardItem *&group = groups[match.indexA];
        if (!group) {
            group = itemByHand(match.indexA);
            rows.append(group);
        }
        QStandardItem *child = itemByHand(match.indexB);
        child->setData(QVariant::fromValue(match), MergeDialog::MergeReasonRole);
        group->appendRow(child);
    }
    // The groups already have their children here, so the model takes complete trees in one
    // insertion and is sorted once, not after each row.
    model->invisibleRootItem()->appendRows(rows);
    model->sort(0);
}

double fillFigure(double *ratio)
{
    // Every five persons give three matches, so 20,000 matches take 6,667 groups or 33,335
    // persons; 40,000 leave room to spare.
    const QVector<ZelvoBench::Person> people = ZelvoBench::AddressBook::generate(2 * s_matches);
    auto *source = new FakeDataSource;
    source->addFakeContactsSilently(ZelvoBench::AddressBook::fakeContacts(people));
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
    PersonsModel persons;
    QElapsedTimer loading;
    loading.start();
    // Events are processed until all the rows are there, for at most a minute. The pairing loop
    // below bounds itself by rowCount(), so it cannot index past a model that is still short.
    while (persons.rowCount() < 2 * s_matches && loading.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    const auto match = [&persons](int later, int earlier) {
        return Match({Match::NameMatch, Match::EmailMatch}, QPersistentModelIndex(persons.index(later, 0)), QPersistentModelIndex(persons.index(earlier, 0)));
    };
    // Groups of two duplicates and of one, as a search gives them: in each five persons the
    // last leads the first two, the fourth the third.
    QList<Match> matches;
    // For k = 1 this pairs person 9 with 5 and 6, and person 8 with 7. Whole groups are added, so
    // the list ends at 20,001 matches and mid() cuts it to 20,000.
    for (int k = 0; 5 * k + 4 < persons.rowCount() && matches.size() < s_matches; ++k) {
        matches << match(5 * k + 4, 5 * k) << match(5 * k + 4, 5 * k + 1) << match(5 * k + 3, 5 * k + 2);
    }
    matches = matches.mid(0, s_matches);

    QVector<double> dialogTimes;
    QVector<double> handTimes;
    for (int run = 0; run < s_runs; ++run) {
        {
            // The dialog is built before the clock starts and destroyed after it is read, so only
            // feed() is timed.
            MergeDialog dialog;
            QElapsedTimer clock;
            clock.start();
            MergeDialogPrivate::get(&dialog)->feed(matches);
            dialogTimes.append(clock.nsecsElapsed() / 1e6);
        }
        {
            QStandardItemModel model;
            // A view is attached so that the model's signals have a listener during the fill,
            // although it is never shown.
            QListView view;
            view.setModel(&model);
            QElapsedTimer clock;
            clock.start();
            fillByHand(&model, matches);
            handTimes.append(clock.nsecsElapsed() / 1e6);
        }
    }
    const double dialog = median(dialogTimes);
    const double hand = median(handTimes);
    *ratio = dialog / hand;
    std::printf("fill from %d matches: dialog %.1f ms, by hand %.1f ms, ratio %.2f (limit 2.00)\n", matches.size(), dialog, hand, *ratio);
    return *ratio;
}

// Returns the milliseconds from start to exit, or -1 when the program cannot be started, runs over
// five minutes or exits with a non-zero code.
double runProgram(const QString &program, const QStringList &arguments, const QString &dirs)
{
    // A new data directory for each run keeps what one run stores there from helping the next.
    QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZELVO_VCARD_DIRS"), dirs);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(300000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), qPrintable(process.errorString()));
        return -1;
    }
    const double elapsed = clock.nsecsElapsed() / 1e6;
    // The output is discarded only after the time is taken.
    process.readAllStandardOutput();
    return elapsed;
}

bool programFigure(double *ratio)
{
    QTemporaryDir root;
    QString error;
    // The 14 must stay equal to the default seed generate() uses here, because writeFolders() is
    // told the seed separately from the people.
    const QStringList folders = ZelvoBench::AddressBook::writeFolders(ZelvoBench::AddressBook::generate(s_contacts), 14, root.path(), &error);
    if (folders.isEmpty()) {
        std::fprintf(stderr, "cannot write the address book: %s\n", qPrintable(error));
        return false;
    }
    const QString dirs = ZelvoBench::AddressBook::vcardDirs(folders);
    // The programs are found relative to this executable, so the working directory does not
    // matter.
    const QString bin = QCoreApplication::applicationDirPath();
    QVector<double> dialogTimes;
    QVector<double> listTimes;
    for (int run = 0; run < 3; ++run) {
        // Both programs read the same folders, and one failed run gives up the whole figure
        // instead of taking a median of fewer samples.
        const double list = runProgram(bin + QStringLiteral("/../duplicates"), {}, dirs);
        const double dialog = runProgram(bin + QStringLiteral("/bench_dupedialog_shown"), {}, dirs);
        if (list < 0 || dialog < 0) {
            return false;
        }
        listTimes.append(list);
        dialogTimes.append(dialog);
    }
    const double list = median(listTimes);
    const double dialog = median(dialogTimes);
    *ratio = dialog / list;
    std::printf("%d contacts in vCard files: dupedialog shown after %.0f ms, duplicates listed after %.0f ms, ratio %.2f (limit 1.50)\n", s_contacts, dialog,
        list, *ratio);
    return true;
}
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir store;
    PersonManager::instance(store.filePath(QStringLiteral("persondb")));
    std::printf("CPUs: %d\n", QThread::idealThreadCount());
    double fillRatio = 0;
    fillFigure(&fillRatio);
    double programRatio = 0;
    const bool programs = programFigure(&programRatio);
    // A failed program run leaves programRatio at 0, which would pass the limit, so programs has
    // to be tested as well.
    return fillRatio <= 2.0 && programs && programRatio <= 1.5 ? 0 : 1;
}
