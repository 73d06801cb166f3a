// The person store against the same work done with the plain SQLite C API and plain libdbus,
// measured side by side in one run; prints the ratios.
//
//   delivered:  the headline: one mergeContacts() of 1,000 fresh contacts, timed until a third
//               bus connection has received all 1,000 "ContactAddedToPerson" signals, against
//               BEGIN IMMEDIATE, the maximum query, 1,000 bound INSERTs and COMMIT through
//               sqlite3 plus the same signals sent with libdbus, timed the same way
//   returned:   the same two, timed until the call returns; for comparison only, since the
//               store's call returns once QtDBus has queued the signals while the baseline's
//               flush waits for the socket
//   allPersons: allPersons() over 100,000 rows, against the same SELECT through sqlite3 into a
//               QMultiHash of person URI to contact URI

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QMultiHash>
#include <QTemporaryDir>

#include <dbus/dbus.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "personmanager.h"

namespace
{
const int s_mergeSize = 1000;
const int s_rows = 100000;

qint64 medianNs(std::vector<qint64> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.at(samples.size() / 2);
}

qint64 timeNs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed();
}

bool exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite3: %s: %s\n", sql, error);
        sqlite3_free(error);
        return false;
    }
    return true;
}

sqlite3 *openDatabase(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_busy_timeout(db, 10000);
    exec(db, "CREATE TABLE IF NOT EXISTS persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL)");
    exec(db, "CREATE INDEX IF NOT EXISTS contactIdIndex ON persons (contactId)");
    exec(db, "CREATE INDEX IF NOT EXISTS personIdIndex ON persons (personId)");
    return db;
}

QStringList contacts(int round)
{
    QStringList ids;
    ids.reserve(s_mergeSize);
    for (int i = 0; i < s_mergeSize; ++i) {
        ids.append(QStringLiteral("bench://%1/%2").arg(round).arg(i));
    }
    return ids;
}

/** The store's merge of fresh contacts, written by hand. */
bool plainMerge(sqlite3 *db, DBusConnection *bus, const QStringList &ids)
{
    if (!exec(db, "BEGIN IMMEDIATE")) {
        return false;
    }
    sqlite3_stmt *max = nullptr;
    sqlite3_prepare_v2(db, "SELECT MAX(personID) FROM persons", -1, &max, nullptr);
    qint64 number = 0;
    if (sqlite3_step(max) == SQLITE_ROW) {
        number = sqlite3_column_int64(max, 0) + 1;
    }
    sqlite3_finalize(max);
    const QByteArray person = "zelvo://" + QByteArray::number(number);

    std::vector<QByteArray> utf8;
    utf8.reserve(ids.size());
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO persons VALUES (?, ?)", -1, &insert, nullptr);
    bool ok = true;
    for (const QString &id : ids) {
        utf8.push_back(id.toUtf8());
        sqlite3_bind_text(insert, 1, utf8.back().constData(), utf8.back().size(), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 2, number);
        ok = ok && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (!ok || !exec(db, "COMMIT")) {
        exec(db, "ROLLBACK");
        return false;
    }

    const char *personData = person.constData();
    for (const QByteArray &contact : utf8) {
        DBusMessage *message = dbus_message_new_signal("/Zelvo", "org.vantle.Zelvo", "ContactAddedToPerson");
        const char *contactData = contact.constData();
        dbus_message_append_args(message, DBUS_TYPE_STRING, &contactData, DBUS_TYPE_STRING, &personData, DBUS_TYPE_INVALID);
        dbus_connection_send(bus, message, nullptr);
        dbus_message_unref(message);
    }
    dbus_connection_flush(bus);
    return true;
}

QMultiHash<QString, QString> plainAllPersons(sqlite3 *db)
{
    QMultiHash<QString, QString> persons;
    sqlite3_stmt *select = nullptr;
    sqlite3_prepare_v2(db, "SELECT personID, contactID FROM persons", -1, &select, nullptr);
    // The same reuse of a person's URI for its consecutive rows as the store, so that the
    // baseline is as good as hand-written code gets.
    qint64 lastNumber = -1;
    QString person;
    while (sqlite3_step(select) == SQLITE_ROW) {
        const qint64 number = sqlite3_column_int64(select, 0);
        if (number != lastNumber || person.isNull()) {
            lastNumber = number;
            person = QStringLiteral("zelvo://") + QString::number(number);
        }
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(select, 1));
        persons.insert(person, QString::fromUtf8(text, sqlite3_column_bytes(select, 1)));
    }
    sqlite3_finalize(select);
    return persons;
}

/** Counts the additions announced on the bus, as another process sees them. */
class Observer : public QObject
{
    Q_OBJECT
public:
    Observer()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("observer")))
    {
        m_bus.connect(QString(), QStringLiteral("/Zelvo"), QStringLiteral("org.vantle.Zelvo"), QStringLiteral("ContactAddedToPerson"), this, SLOT(onAdded()));
    }
    void waitFor(int count)
    {
        while (m_count < count) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    }
    int m_count = 0;

private Q_SLOTS:
    void onAdded()
    {
        ++m_count;
    }

private:
    QDBusConnection m_bus;
};

void drainEvents()
{
    // The relayed and echoed signals of the last round, outside the timing.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

bool report(const char *what, qint64 storeNs, qint64 plainNs, double target)
{
    const double ratio = double(storeNs) / double(plainNs);
    std::printf("%-11s store %9.3f ms   plain %9.3f ms   ratio %.2fx (target <= %.1fx) %s\n", what, storeNs / 1e6, plainNs / 1e6, ratio, target,
        ratio <= target ? "ok" : "OVER");
    return ratio <= target;
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    PersonManager *store = PersonManager::instance(dir.filePath(QStringLiteral("store.db")));
    sqlite3 *plainDb = openDatabase(dir.filePath(QStringLiteral("plain.db")));

    DBusError error;
    dbus_error_init(&error);
    DBusConnection *bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error.message);
        return 1;
    }
    dbus_connection_set_exit_on_disconnect(bus, false);

    // Merges: alternate the two, so that both see the same machine state.
    const int rounds = 21;
    std::vector<qint64> storeMerge;
    std::vector<qint64> plainMergeNs;
    for (int round = 0; round < rounds; ++round) {
        const QStringList storeIds = contacts(2 * round);
        const QStringList plainIds = contacts(2 * round + 1);
        QString person;
        storeMerge.push_back(timeNs([&]() { person = store->mergeContacts(storeIds); }));
        drainEvents();
        bool ok = false;
        plainMergeNs.push_back(timeNs([&]() { ok = plainMerge(plainDb, bus, plainIds); }));
        drainEvents();
        if (person.isEmpty() || !ok) {
            std::fprintf(stderr, "a merge failed\n");
            return 1;
        }
    }

    // The same, until the signals have arrived elsewhere.
    Observer observer;
    std::vector<qint64> storeDelivered;
    std::vector<qint64> plainDelivered;
    for (int round = 0; round < rounds; ++round) {
        const QStringList storeIds = contacts(1000 + 2 * round);
        const QStringList plainIds = contacts(1000 + 2 * round + 1);
        int target = observer.m_count + s_mergeSize;
        storeDelivered.push_back(timeNs([&]() {
            store->mergeContacts(storeIds);
            observer.waitFor(target);
        }));
        drainEvents();
        target = observer.m_count + s_mergeSize;
        plainDelivered.push_back(timeNs([&]() {
            plainMerge(plainDb, bus, plainIds);
            observer.waitFor(target);
        }));
        drainEvents();
    }

    // allPersons: both read the store's file, filled to 100,000 rows.
    sqlite3 *storeDb = openDatabase(dir.filePath(QStringLiteral("store.db")));
    exec(storeDb, "BEGIN");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(storeDb, "INSERT INTO persons VALUES (?, ?)", -1, &insert, nullptr);
    for (int i = store->allPersons().size(); i < s_rows; ++i) {
        const QByteArray contact = "fill://" + QByteArray::number(i);
        sqlite3_bind_text(insert, 1, contact.constData(), contact.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, 1000 + i / 3);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec(storeDb, "COMMIT");

    std::vector<qint64> storeRead;
    std::vector<qint64> plainRead;
    int storeSize = 0;
    int plainSize = 0;
    for (int round = 0; round < 11; ++round) {
        storeRead.push_back(timeNs([&]() { storeSize = store->allPersons().size(); }));
        plainRead.push_back(timeNs([&]() { plainSize = plainAllPersons(storeDb).size(); }));
    }
    if (storeSize != s_rows || plainSize != s_rows) {
        std::fprintf(stderr, "read %d and %d rows, wanted %d\n", storeSize, plainSize, s_rows);
        return 1;
    }

    std::printf("medians of %d and %zu rounds\n", rounds, storeRead.size());
    bool ok = report("delivered", medianNs(storeDelivered), medianNs(plainDelivered), 1.5);
    const double returned = double(medianNs(storeMerge)) / double(medianNs(plainMergeNs));
    std::printf("%-11s store %9.3f ms   plain %9.3f ms   ratio %.2fx (queued against flushed, for comparison)\n", "returned", medianNs(storeMerge) / 1e6,
        medianNs(plainMergeNs) / 1e6, returned);
    ok = report("allPersons", medianNs(storeRead), medianNs(plainRead), 2.5) && ok;

    sqlite3_close(storeDb);
    sqlite3_close(plainDb);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    // Non-zero when a ratio is over its target, so that a regression shows in the run.
    return ok ? 0 : 2;
}

#include "bench_personmanager.moc"
