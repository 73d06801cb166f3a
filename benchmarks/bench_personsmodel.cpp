// Persons model at scale, over the benchmark address books, each figure measured against its
// plain baseline in the same run:
// - a merge notice that removes a top-level row, against a two-level QVector model making the
//   same row changes (the contact's row, its person's row, the new person's row or contact row
//   and its dataChanged) when told the rows, at 1,000, 10,000 and 100,000 rows; also printed:
//   against a QVector model removing one row, and that model with a QPersistentModelIndex on
//   every row;
// - sorting 100,000 persons by name in the sort/filter proxy, against std::sort of a
//   QStringList of the same names with the same collation (the proxy's default one, and the
//   locale's);
// - building the model from 100,000 contacts with 10,000 merged persons, against building the
//   same QVector<MetaContact> from the same source and store without any model.
// Exits non-zero when a ratio is over its goal.
#include <QAbstractListModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QSet>

#include <algorithm>

#include "addressbook.h"
#include "fakedatasource.h"
#include "metacontact.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"
#include "personssortfilterproxymodel.h"
#include "plaintree.h"

using namespace Zelvo;
using ZelvoBench::PlainTree;

namespace
{
const int s_rows = 100000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The contacts of the first `rows` people of the benchmark book, and their URIs in order.
struct Book
{
    QMap<QString, QVariantMap> contacts;
    QStringList uris;
};

Book book(int rows)
{
    Book result;
    result.contacts = ZelvoBench::AddressBook::fakeContacts(ZelvoBench::AddressBook::generate(rows));
    result.uris = result.contacts.keys();
    return result;
}

class PlainModel : public QAbstractListModel
{
public:
    explicit PlainModel(const QStringList &uris)
        : m_rows(uris.toVector())
    {
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_rows.size();
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(m_rows.at(index.row())) : QVariant();
    }
    void removeOne(int row)
    {
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.remove(row);
        endRemoveRows();
    }

private:
    QVector<QString> m_rows;
};


double plainMergeMicroseconds(const QStringList &uris, int notices)
{
    PlainTree model(uris);
    QRandomGenerator random(7);
    QVector<int> rows;
    QStringList personUris;
    for (int i = 0; i < notices; ++i) {
        rows.append(int(random.bounded(1u << 30)));
        personUris.append(QStringLiteral("zelvo://") + QString::number(1 + i / 2));
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < notices; ++i) {
        // Lone contacts keep the first rows; every new person is appended after them.
        const int lone = uris.size() - i;
        model.move(rows.at(i) % lone, i % 2 == 0 ? -1 : model.rowCount() - 1, personUris.at(i));
    }
    return timer.nsecsElapsed() / 1000.0 / notices;
}

double plainRemovalMicroseconds(const QStringList &uris, int removals, bool persistentIndexPerRow)
{
    PlainModel model(uris);
    QVector<QPersistentModelIndex> persistent;
    if (persistentIndexPerRow) {
        persistent.reserve(uris.size());
        for (int row = 0; row < uris.size(); ++row) {
            persistent.append(QPersistentModelIndex(model.index(row)));
        }
    }
    QRandomGenerator random(7);
    QVector<int> rows;
    for (int i = 0; i < removals; ++i) {
        rows.append(random.bounded(uris.size() - i));
    }
    QElapsedTimer timer;
    timer.start();
    for (int row : qAsConst(rows)) {
        model.removeOne(row);
    }
    return timer.nsecsElapsed() / 1000.0 / removals;
}

double mergeNoticeMicroseconds(FakeDataSource *source, const Book &contacts, int notices)
{
    source->addFakeContactsSilently(contacts.contacts);
    PersonsModel model;
    const int rows = contacts.uris.size();

    // Pairs of lone contacts, spread over the whole model, each joined into a new person:
    // every notice removes the contact's top-level row. The strings are made beforehand, as
    // the plain model's rows are.
    QVector<QPair<QString, QString>> moves;
    QSet<int> picked;
    QRandomGenerator random(11);
    while (moves.size() < notices) {
        const int n = random.bounded(rows);
        if (!picked.contains(n)) {
            picked.insert(n);
            moves.append({contacts.uris.at(n), QStringLiteral("zelvo://") + QString::number(1 + moves.size() / 2)});
        }
    }
    PersonManager *store = PersonManager::instance();
    QElapsedTimer timer;
    timer.start();
    for (const auto &move : qAsConst(moves)) {
        Q_EMIT store->contactAddedToPerson(move.first, move.second);
    }
    const double perNotice = timer.nsecsElapsed() / 1000.0 / notices;
    if (model.rowCount() != rows - notices / 2) {
        out() << "unexpected row count " << model.rowCount() << Qt::endl;
    }
    return perNotice;
}

void storeMerges(const QStringList &uris, int persons)
{
    // Written straight into the table in one transaction: the merge path itself is not what
    // is measured here.
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("zelvoPersonsManager"));
    db.transaction();
    QSqlQuery clear(db);
    clear.exec(QStringLiteral("DELETE FROM persons"));
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO persons VALUES (?, ?)"));
    for (int person = 0; person < persons; ++person) {
        for (int k = 0; k < 2; ++k) {
            // Contacts spread over the source: person p holds contacts 10p and 10p + 5.
            insert.addBindValue(uris.at(person * 10 + k * 5));
            insert.addBindValue(person + 1);
            insert.exec();
        }
    }
    db.commit();
}

QVector<MetaContact> buildVector(FakeDataSource *source)
{
    const AllContactsMonitorPtr monitor = source->allContactsMonitor();
    QMap<QString, AbstractContact::Ptr> remaining = monitor->contacts();
    const QMultiHash<QString, QString> persons = PersonManager::instance()->allPersons();
    QVector<MetaContact> metacontacts;
    for (auto it = persons.constBegin(); it != persons.constEnd();) {
        const QString &personUri = it.key();
        QMap<QString, AbstractContact::Ptr> personContacts;
        for (; it != persons.constEnd() && it.key() == personUri; ++it) {
            const AbstractContact::Ptr contact = remaining.take(it.value());
            if (contact) {
                personContacts.insert(it.value(), contact);
            }
        }
        if (!personContacts.isEmpty()) {
            metacontacts.append(MetaContact(personUri, personContacts));
        }
    }
    metacontacts.reserve(metacontacts.size() + remaining.size());
    for (auto it = remaining.constBegin(); it != remaining.constEnd(); ++it) {
        metacontacts.append(MetaContact(it.key(), it.value()));
    }
    return metacontacts;
}

template<typename Build>
double bestOfMilliseconds(int runs, Build build)
{
    double best = 1e18;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        auto result = build();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
        Q_UNUSED(result)
    }
    return best;
}

struct Collation
{
    const char *label;
    Qt::CaseSensitivity caseSensitivity;
    bool localeAware;
};

// The proxy's sort of a fresh model's rows against std::sort of the same names, compared as the
// proxy compares them. Best of a few runs each, alternating.
bool sortRatio(PersonsModel &model, const Collation &collation)
{
    QStringList names;
    names.reserve(model.rowCount());
    for (int row = 0; row < model.rowCount(); ++row) {
        names.append(model.index(row, 0).data(Qt::DisplayRole).toString());
    }
    double plain = 1e18;
    double proxy = 1e18;
    double background = 1e18;
    for (int run = 0; run < 5; ++run) {
        QStringList copy = names;
        copy.detach();
        QElapsedTimer timer;
        timer.start();
        if (collation.localeAware) {
            std::sort(copy.begin(), copy.end(), [&](const QString &a, const QString &b) {
                return a.localeAwareCompare(b) < 0;
            });
        } else {
            std::sort(copy.begin(), copy.end(), [&](const QString &a, const QString &b) {
                return a.compare(b, collation.caseSensitivity) < 0;
            });
        }
        plain = std::min(plain, timer.nsecsElapsed() / 1e6);

        PersonsSortFilterProxyModel sorter;
        sorter.setSortCaseSensitivity(collation.caseSensitivity);
        sorter.setSortLocaleAware(collation.localeAware);
        sorter.setSourceModel(&model);
        timer.restart();
        sorter.sort(0);
        proxy = std::min(proxy, timer.nsecsElapsed() / 1e6);
        if (run == 0 && (sorter.rowCount() != names.size() || sorter.index(0, 0).data().toString() != copy.first()
                            || sorter.index(names.size() - 1, 0).data().toString() != copy.last())) {
            out() << "  the proxy and std::sort disagree" << Qt::endl;
            return false;
        }

        // What a window that sorts in the background blocks for: the base class's sort by the
        // ranks made on a thread, from the source's order.
        PersonsSortFilterProxyModel ranked;
        ranked.setSortCaseSensitivity(collation.caseSensitivity);
        ranked.setSortLocaleAware(collation.localeAware);
        ranked.setSourceModel(&model);
        QEventLoop loop;
        QObject::connect(&ranked, &QAbstractItemModel::layoutAboutToBeChanged, &loop, [&] {
            timer.restart();
        });
        QObject::connect(&ranked, &QAbstractItemModel::layoutChanged, &loop, [&] {
            background = std::min(background, timer.nsecsElapsed() / 1e6);
            loop.quit();
        });
        ranked.sortInBackground(0);
        loop.exec();
        if (run == 0 && ranked.index(names.size() - 1, 0).data().toString() != copy.last()) {
            out() << "  the proxy's background sort and std::sort disagree" << Qt::endl;
            return false;
        }
    }
    const double ratio = proxy / plain;
    out() << QStringLiteral("  %1: std::sort %2 ms, proxy %3 ms, ratio %4 (goal <= 2); sorted in the background: the last step %5 ms (%6)")
                 .arg(QLatin1String(collation.label))
                 .arg(plain, 0, 'f', 1)
                 .arg(proxy, 0, 'f', 1)
                 .arg(ratio, 0, 'f', 2)
                 .arg(background, 0, 'f', 1)
                 .arg(background / plain, 0, 'f', 2)
          << Qt::endl;
    return ratio <= 2.0;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    PersonManager::instance(dir.filePath(QStringLiteral("persondb")));
    bool ok = true;
    // "notices", "sort" or "build" runs only that part (the source is filled all the same).
    const QString only = app.arguments().value(1);
    const auto runs = [&](const char *part) {
        return only.isEmpty() || only == QLatin1String(part);
    };

    FakeDataSource *source = nullptr;
    Book contacts;
    for (const int rows : {1000, 10000, s_rows}) {
        contacts = book(rows);
        source = new FakeDataSource;
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
        if (!runs("notices")) {
            if (rows == s_rows) {
                source->addFakeContactsSilently(contacts.contacts);
            }
            continue;
        }
        const int notices = qMin(2000, rows / 5);
        out() << "Row removal at " << rows << " rows" << Qt::endl;
        // Best of several, each on a fresh model, the three in turn: a run at 1,000 rows lasts
        // less than a millisecond, so one noisy neighbour decides a single run.
        double plain = 1e18;
        double plainMerge = 1e18;
        double notice = 1e18;
        for (int run = 0; run < (rows <= 10000 ? 21 : 3); ++run) {
            plain = std::min(plain, plainRemovalMicroseconds(contacts.uris, notices, false));
            plainMerge = std::min(plainMerge, plainMergeMicroseconds(contacts.uris, notices));
            notice = std::min(notice, mergeNoticeMicroseconds(source, contacts, notices));
            PersonManager::instance(); // keep the store's state out of the timing
        }
        const double persistent = plainRemovalMicroseconds(contacts.uris, qMin(notices, 20), true);
        out() << QStringLiteral("  plain model, one row removed:               %1 us").arg(plain, 0, 'f', 2) << Qt::endl;
        out() << QStringLiteral("  plain tree, the same row changes:           %1 us").arg(plainMerge, 0, 'f', 2) << Qt::endl;
        out() << QStringLiteral("  persons model, merge notice:                %1 us  ratio %2 to the same changes (goal <= 3), %3 to one removal")
                     .arg(notice, 0, 'f', 2)
                     .arg(notice / plainMerge, 0, 'f', 2)
                     .arg(notice / plain, 0, 'f', 2)
              << Qt::endl;
        out() << QStringLiteral("  plain model, persistent index on every row: %1 us  ratio %2").arg(persistent, 0, 'f', 1).arg(persistent / plain, 0, 'f', 0)
              << Qt::endl;
        ok = ok && notice / plainMerge <= 3.0;
    }

    // The source now holds the 100,000 people.
    if (runs("sort")) {
        PersonsModel model;
        out() << "Sorting " << model.rowCount() << " persons by name" << Qt::endl;
        ok = sortRatio(model, {"default collation (case-sensitive)", Qt::CaseSensitive, false}) && ok;
        // Locale-aware comparison ignores the case setting, in the proxy as in QString.
        ok = sortRatio(model, {"the locale's collation", Qt::CaseInsensitive, true}) && ok;
    }

    if (!runs("build")) {
        return ok ? 0 : 1;
    }
    storeMerges(contacts.uris, 10000);
    const double vector = bestOfMilliseconds(5, [&] { return buildVector(source).size(); });
    const double model = bestOfMilliseconds(5, [&] {
        PersonsModel personsModel;
        return personsModel.rowCount();
    });
    out() << "Building from " << source->fakeContacts().size() << " contacts, 10000 merged persons" << Qt::endl;
    out() << QStringLiteral("  QVector<MetaContact> alone:                 %1 ms").arg(vector, 0, 'f', 1) << Qt::endl;
    out() << QStringLiteral("  persons model:                              %1 ms  ratio %2 (goal <= 3)").arg(model, 0, 'f', 1).arg(model / vector, 0, 'f', 3)
          << Qt::endl;
    ok = ok && model / vector <= 3.0;
    return ok ? 0 : 1;
}
