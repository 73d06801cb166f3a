// Persons model at scale, each figure measured against its plain baseline in the same run:
// - a merge notice that removes a top-level row, against a QAbstractItemModel over a QVector
//   removing one row, at 100,000 rows (and, for scale, the same plain model when every row
//   has a QPersistentModelIndex);
// - building the model from 100,000 contacts with 10,000 merged persons, against building the
//   same QVector<MetaContact> from the same source and store without any model.
#include <QAbstractListModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

#include "fakedatasource.h"
#include "metacontact.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

namespace
{
const int s_rows = 100000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString contactUri(int n)
{
    return QStringLiteral("fake://") + QString::number(n);
}

class PlainModel : public QAbstractListModel
{
public:
    explicit PlainModel(int rows)
    {
        m_rows.reserve(rows);
        for (int row = 0; row < rows; ++row) {
            m_rows.append(contactUri(row));
        }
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

double plainRemovalMicroseconds(int rows, int removals, bool persistentIndexPerRow)
{
    PlainModel model(rows);
    QVector<QPersistentModelIndex> persistent;
    if (persistentIndexPerRow) {
        persistent.reserve(rows);
        for (int row = 0; row < rows; ++row) {
            persistent.append(QPersistentModelIndex(model.index(row)));
        }
    }
    QRandomGenerator random(7);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < removals; ++i) {
        model.removeOne(random.bounded(model.rowCount()));
    }
    return timer.nsecsElapsed() / 1000.0 / removals;
}

double mergeNoticeMicroseconds(FakeDataSource *source, int rows, int notices)
{
    QMap<QString, QVariantMap> contacts;
    for (int n = 0; n < rows; ++n) {
        contacts.insert(contactUri(n), {{AbstractContact::NameProperty, QString::number(n)}});
    }
    source->addFakeContactsSilently(contacts);
    PersonsModel model;

    // Pairs of lone contacts, spread over the whole model, each joined into a new person:
    // every notice removes the contact's top-level row.
    QVector<int> picks;
    QRandomGenerator random(11);
    while (picks.size() < notices) {
        const int n = random.bounded(rows);
        if (!picks.contains(n)) {
            picks.append(n);
        }
    }
    PersonManager *store = PersonManager::instance();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < notices; ++i) {
        Q_EMIT store->contactAddedToPerson(contactUri(picks.at(i)), QStringLiteral("zelvo://") + QString::number(1 + i / 2));
    }
    const double perNotice = timer.nsecsElapsed() / 1000.0 / notices;
    if (model.rowCount() != rows - notices / 2) {
        out() << "unexpected row count " << model.rowCount() << Qt::endl;
    }
    return perNotice;
}

void storeMerges(int persons)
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
            insert.addBindValue(contactUri(person * 10 + k * 5));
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
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    PersonManager::instance(dir.filePath(QStringLiteral("persondb")));

    FakeDataSource *source = nullptr;
    for (const int rows : {1000, 10000, s_rows}) {
        source = new FakeDataSource;
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
        const int notices = qMin(2000, rows / 5);
        out() << "Row removal at " << rows << " rows" << Qt::endl;
        const double plain = plainRemovalMicroseconds(rows, notices, false);
        const double notice = mergeNoticeMicroseconds(source, rows, notices);
        const double persistent = plainRemovalMicroseconds(rows, qMin(notices, 20), true);
        out() << QStringLiteral("  plain model, one row removed:               %1 us").arg(plain, 0, 'f', 2) << Qt::endl;
        out() << QStringLiteral("  persons model, merge notice:                %1 us  ratio %2 (goal at 100000: <= 5)")
                     .arg(notice, 0, 'f', 2)
                     .arg(notice / plain, 0, 'f', 3)
              << Qt::endl;
        out() << QStringLiteral("  plain model, persistent index on every row: %1 us  ratio %2").arg(persistent, 0, 'f', 1).arg(persistent / plain, 0, 'f', 0)
              << Qt::endl;
    }

    // The source now holds 100,000 contacts; merge 10,000 pairs of them.
    storeMerges(10000);
    const double vector = bestOfMilliseconds(5, [&] { return buildVector(source).size(); });
    const double model = bestOfMilliseconds(5, [&] {
        PersonsModel personsModel;
        return personsModel.rowCount();
    });
    out() << "Building from " << source->fakeContacts().size() << " contacts, 10000 merged persons" << Qt::endl;
    out() << QStringLiteral("  QVector<MetaContact> alone:                 %1 ms").arg(vector, 0, 'f', 1) << Qt::endl;
    out() << QStringLiteral("  persons model:                              %1 ms  ratio %2 (goal <= 3)").arg(model, 0, 'f', 1).arg(model / vector, 0, 'f', 3)
          << Qt::endl;
    return 0;
}
