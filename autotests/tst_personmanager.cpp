/*
 * Checks a person store from three sides: the rows in its SQLite file, the bus messages as a
 * separate connection receives them, and the store's own Qt signals. The in-process tests share
 * one store on a temporary file, whose table is emptied before each test function, so person
 * numbers start at 1 again. Bus messages arrive asynchronously, so a test flushes the observer
 * before it compares or clears what was recorded. Tests that need a fresh process, another file or
 * environment, or several writers at once start the storeworker program and compare the lines it
 * prints with the file it leaves behind.
 */
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QAbstractItemModelTester>
#include <QTest>

#include <csignal>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

#include "fakedatasource.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

namespace
{
// The observer subscribes with these four strings and the forging tests send with them, so they
// must match what the store uses. A mismatch would not make flush() fail, because the sentinel has
// its own path and interface; the recorded messages would just be empty.
const QString s_busPath = QStringLiteral("/Zelvo");
const QString s_busInterface = QStringLiteral("org.vantle.Zelvo");
const QString s_added = QStringLiteral("ContactAddedToPerson");
const QString s_removed = QStringLiteral("ContactRemovedFromPerson");

QString workerPath()
{
    // With the variable unset this becomes the absolute path /bin/autotests/storeworker.
    // initTestCase() checks that the program exists, so a wrong environment stops the run at the
    // start and not in the middle of a process test.
    return QString::fromLocal8Bit(qgetenv("ZELVO_BUILD_DIR")) + QStringLiteral("/bin/autotests/storeworker");
}

// Bytes the process holds on its heap now, freed blocks not counted.
size_t heapInUse()
{
    // glibc counts blocks served from its arenas in uordblks and blocks it mapped separately in
    // hblkhd. Large strings, like the megabyte URIs of forgedNoticesChangeNothing(), can be in the
    // second group, so both are needed for the sum.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

QByteArray fileHash(const QString &path)
{
    // A path that can't be opened as a file, such as a directory or a missing file, gives an empty
    // array. Comparing two hashes of such a path then says only that it still can't be read, not
    // that something in it stayed the same.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

/** A plain SQLite connection of the test's own to a store's file. */
class Direct
{
public:
    // The name is the key in Qt's list of connections, and adding a second connection under a name
    // in use replaces the first. m_direct holds the default name for the whole run, so a test that
    // opens another file has to pass a name of its own.
    explicit Direct(const QString &path, const QString &name = QStringLiteral("direct"))
        : m_name(name)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        // The timeout is in milliseconds. A statement waits up to ten seconds for a lock held by
        // the store or a worker before it fails, so short overlaps with another writer don't break
        // a test.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        db.open();
    }
    ~Direct()
    {
        // Qt wants no copy of the connection left when it is removed. The temporary here is gone
        // at the end of its statement, and a query a test declares after its Direct is destroyed
        // before it. A query that outlived the Direct would be left without a working connection.
        QSqlDatabase::database(m_name).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const
    {
        // The connection is looked up by name at each call and not kept in a member, because a
        // member would still hold a copy when the destructor removes the connection.
        return QSqlDatabase::database(m_name);
    }
    bool exec(const QString &statement)
    {
        // The query is destroyed on return, so no statement stays active and holds a read lock on
        // the file. A test that wants to keep such a lock needs a QSqlQuery of its own, as
        // failedCommitAnnouncesNothing() has.
        QSqlQuery query(db());
        return query.exec(statement);
    }
    /** "contact person" for every row. */
    QStringList rows() const
    {
        QStringList result;
        QSqlQuery query(db());
        query.exec(QStringLiteral("SELECT contactID, personID FROM persons"));
        while (query.next()) {
            result.append(query.value(0).toString() + QLatin1Char(' ') + QStringLiteral("zelvo://") + query.value(1).toString());
        }
        // SELECT without ORDER BY promises no order, so the list is sorted to make two snapshots
        // comparable. A failed query also gives an empty list, so an empty result alone does not
        // prove that the table exists.
        result.sort();
        return result;
    }

private:
    QString m_name;
};

/** Records the store's bus signals from a connection of its own, as another process sees them. */
class BusObserver : public QObject
{
    Q_OBJECT
public:
    // connectToBus() under a name of its own opens a second connection beside sessionBus(). What
    // the store sends has to travel through the bus daemon to get here, as it would to another
    // program.
    explicit BusObserver(QObject *parent = nullptr)
        : QObject(parent)
        , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("observer")))
    {
        // The empty service name accepts a signal from any sender. Both members go to one slot, so
        // m_messages keeps the order in which additions and removals came, and a slot taking the
        // whole QDBusMessage gets them whatever their arguments are.
        m_bus.connect(QString(), s_busPath, s_busInterface, s_added, this, SLOT(onMessage(QDBusMessage)));
        m_bus.connect(QString(), s_busPath, s_busInterface, s_removed, this, SLOT(onMessage(QDBusMessage)));
        m_bus.connect(QString(), QStringLiteral("/ZelvoTest"), QStringLiteral("org.vantle.ZelvoTest"), QStringLiteral("Sentinel"), this, SLOT(onSentinel()));
    }

    QDBusConnection bus() const
    {
        return m_bus;
    }

    /**
     * Waits until everything the store sent so far has arrived: a sentinel sent after it on the
     * store's connection comes after it. Also lets the store deliver its queued signals.
     */
    bool flush()
    {
        // The count is read before the sentinel is sent, so a sentinel from an earlier call can't
        // end this wait: with 3 counted so far, it ends at 4. The wait runs the event loop and
        // gives false when the time is up, so callers must check the result.
        const int before = m_sentinels;
        QDBusConnection::sessionBus().send(
            QDBusMessage::createSignal(QStringLiteral("/ZelvoTest"), QStringLiteral("org.vantle.ZelvoTest"), QStringLiteral("Sentinel")));
        return QTest::qWaitFor([&]() { return m_sentinels > before; });
    }

    QStringList m_messages;

private Q_SLOTS:
    void onMessage(const QDBusMessage &message)
    {
        QStringList parts{message.member() == s_added ? QStringLiteral("added") : QStringLiteral("removed")};
        for (const QVariant &arg : message.arguments()) {
            parts.append(arg.toString());
        }
        m_messages.append(parts.join(QLatin1Char(' ')));
    }
    void onSentinel()
    {
        ++m_sentinels;
    }

private:
    QDBusConnection m_bus;
    int m_sentinels = 0;
};

/** The store's two signals, in one list, in the order they came. */
class StoreSignals : public QObject
{
public:
    explicit StoreSignals(PersonManager *store)
    {
        // The lambdas run directly inside the store's emit. A list that is still empty when a call
        // returns thus proves that the signal was put off to the event loop, and a filled one that
        // it came within the call. Create the object after the setup merges are flushed, or their
        // late signals end up in it.
        connect(store, &PersonManager::contactAddedToPerson, this,
            [this](const QString &contact, const QString &person) { m_signals.append(QStringLiteral("added ") + contact + QLatin1Char(' ') + person); });
        connect(
            store, &PersonManager::contactRemovedFromPerson, this, [this](const QString &contact) { m_signals.append(QStringLiteral("removed ") + contact); });
    }
    QStringList m_signals;
};

// The exit code stays -1 for a worker that did not start, ran too long or crashed, so comparing it
// with 0 catches these cases as well as an error the worker reports itself.
struct WorkerRun
{
    int exitCode = -1;
    QStringList out;
    QString err;
};

// Blocks until the worker ends and does not run this process's event loop meanwhile, so it suits
// only workers that need no input from the test. QProcess collects the output while it waits, so a
// worker that prints much is not held up by a full pipe.
WorkerRun runWorker(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(workerPath(), args);
    WorkerRun run;
    // After the kill a second wait lets the process end before the QProcess object is destroyed.
    // The output of such a run is dropped, and the caller sees -1 with empty lists.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Empty lines are skipped, but a line like "merge=" with nothing behind the sign stays. The
    // tests rely on that to see a merge that gave no person.
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
}

class PersonManagerTest : public QObject
{
    Q_OBJECT

private:
    // The instance is shared by the test functions of this process and is not deleted here. A test
    // that needs a store on another file must start a worker, because later calls of instance()
    // keep returning this one.
    PersonManager *m_store = nullptr;
    QTemporaryDir m_dir;
    QString m_path;
    BusObserver *m_observer = nullptr;
    Direct *m_direct = nullptr;

    QString merge(const QStringList &ids)
    {
        return m_store->mergeContacts(ids);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QFileInfo::exists(workerPath()));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // The store gets the path first, so the table is there before m_direct is used. init()
        // deletes from that table through m_direct and would fail without it. The observer is also
        // connected before the first merge, so none of the messages is missed.
        m_path = m_dir.filePath(QStringLiteral("persondb"));
        m_store = PersonManager::instance(m_path);
        QVERIFY(m_store);
        m_observer = new BusObserver(this);
        m_direct = new Direct(m_path);
        QVERIFY(m_direct->db().isOpen());
    }

    void cleanupTestCase()
    {
        // Direct has no QObject parent and must be deleted by hand, which also removes its
        // connection from Qt's list. The observer is a child of this test object and goes with it.
        delete m_direct;
    }

    void init()
    {
        // Runs before each test function and before each row of its data. Deleting through the
        // second connection bypasses the store, so this announces nothing. Messages still on their
        // way from the test before are first awaited and then thrown away; clearing without the
        // flush would let them arrive in the next test's list.
        QVERIFY(m_direct->exec(QStringLiteral("DELETE FROM persons")));
        QVERIFY(m_observer->flush());
        m_observer->m_messages.clear();
    }

    void schemaAndConnection()
    {
        QVERIFY(QSqlDatabase::contains(QStringLiteral("zelvoPersonsManager")));
        QSqlQuery query(m_direct->db());
        // The list in sqlite_master also holds the index SQLite makes by itself for a UNIQUE
        // column, so the names are looked up one by one and not compared with a fixed list.
        QVERIFY(query.exec(QStringLiteral("SELECT name FROM sqlite_master ORDER BY name")));
        QStringList names;
        while (query.next()) {
            names.append(query.value(0).toString());
        }
        QVERIFY(names.contains(QStringLiteral("persons")));
        QVERIFY(names.contains(QStringLiteral("contactIdIndex")));
        QVERIFY(names.contains(QStringLiteral("personIdIndex")));
    }

    // String-based connections and QML see exactly this interface.
    void metaObject()
    {
        const QMetaObject &meta = PersonManager::staticMetaObject;
        QStringList methods;
        // Starting at methodOffset() leaves out what QObject brings along. moc lists signals
        // before slots and invokable methods, and within a group in the order of declaration, so
        // reordering the declarations in the class changes this list too.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            methods.append(QString::fromLatin1(meta.method(i).methodSignature()));
        }
        QCOMPARE(methods,
            (QStringList{QStringLiteral("contactRemovedFromPerson(QString)"), QStringLiteral("contactAddedToPerson(QString,QString)"),
                QStringLiteral("mergeContacts(QStringList)"), QStringLiteral("unmergeContact(QString)")}));
        QCOMPARE(meta.method(meta.indexOfMethod("mergeContacts(QStringList)")).access(), QMetaMethod::Public);
        // The count includes inherited properties and the offset is the number of those alone, so
        // equal values mean that the class adds no property.
        QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    }

    void mergeNewPersons()
    {
        StoreSignals local(m_store);
        QCOMPARE(merge({QStringLiteral("a://1"), QStringLiteral("b://1")}), QStringLiteral("zelvo://1"));
        QCOMPARE(merge({QStringLiteral("c://1"), QStringLiteral("d://1")}), QStringLiteral("zelvo://2"));
        // Asynchronous, as for any other process's merge.
        QVERIFY(local.m_signals.isEmpty());

        QVERIFY(m_observer->flush());
        const QStringList expected{
            QStringLiteral("added a://1 zelvo://1"),
            QStringLiteral("added b://1 zelvo://1"),
            QStringLiteral("added c://1 zelvo://2"),
            QStringLiteral("added d://1 zelvo://2"),
        };
        QCOMPARE(m_observer->m_messages, expected);
        QCOMPARE(local.m_signals, expected);

        QMultiHash<QString, QString> persons;
        persons.insert(QStringLiteral("zelvo://1"), QStringLiteral("a://1"));
        persons.insert(QStringLiteral("zelvo://1"), QStringLiteral("b://1"));
        persons.insert(QStringLiteral("zelvo://2"), QStringLiteral("c://1"));
        persons.insert(QStringLiteral("zelvo://2"), QStringLiteral("d://1"));
        QCOMPARE(m_store->allPersons(), persons);

        QCOMPARE(m_store->personUriForContact(QStringLiteral("c://1")), QStringLiteral("zelvo://2"));
        // isNull() is stricter than isEmpty(): an unknown contact has to give a null string. The
        // two lookups at the end show that a contact URI and a person number without rows both
        // give an empty list.
        QVERIFY(m_store->personUriForContact(QStringLiteral("nobody://1")).isNull());
        QStringList contacts = m_store->contactsForPersonUri(QStringLiteral("zelvo://2"));
        contacts.sort();
        QCOMPARE(contacts, (QStringList{QStringLiteral("c://1"), QStringLiteral("d://1")}));
        QVERIFY(m_store->contactsForPersonUri(QStringLiteral("c://1")).isEmpty());
        QVERIFY(m_store->contactsForPersonUri(QStringLiteral("zelvo://99")).isEmpty());
    }

    void mergeNothing_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("empty") << QStringList();
        QTest::newRow("one contact") << QStringList{QStringLiteral("a://1")};
        QTest::newRow("one person") << QStringList{QStringLiteral("zelvo://1")};
    }

    void mergeNothing()
    {
        // One id leaves nothing to join, be it a contact or a person. The result is null, and
        // neither a row nor a message may come of it.
        QFETCH(QStringList, ids);
        QVERIFY(merge(ids).isNull());
        QVERIFY(m_observer->flush());
        QVERIFY(m_observer->m_messages.isEmpty());
        QVERIFY(m_direct->rows().isEmpty());
    }

    void mergeIntoPerson()
    {
        merge({QStringLiteral("a://1"), QStringLiteral("b://1")});
        QVERIFY(m_observer->flush());
        m_observer->m_messages.clear();

        QCOMPARE(merge({QStringLiteral("c://1"), QStringLiteral("zelvo://1"), QStringLiteral("d://1")}), QStringLiteral("zelvo://1"));
        QVERIFY(m_observer->flush());
        QCOMPARE(m_observer->m_messages, (QStringList{QStringLiteral("added c://1 zelvo://1"), QStringLiteral("added d://1 zelvo://1")}));
        QCOMPARE(m_store->contactsForPersonUri(QStringLiteral("zelvo://1")).size(), 4);
    }

    void mergePersons_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("gone");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("targetSize");
        // The person named first keeps its number and takes over the contacts of the other. A move
        // is announced contact by contact, the removal directly before the addition, so a listener
        // never sees one contact in two persons. The size is 2 + 2 = 4.
        QTest::newRow("first wins") << QStringList{QStringLiteral("zelvo://1"), QStringLiteral("zelvo://2")} << QStringLiteral("zelvo://1")
                                    << QStringLiteral("zelvo://2")
                                    << QStringList{QStringLiteral("removed c://1"), QStringLiteral("added c://1 zelvo://1"), QStringLiteral("removed d://1"),
                                           QStringLiteral("added d://1 zelvo://1")}
                                    << 4;
        QTest::newRow("order decides") << QStringList{QStringLiteral("zelvo://2"), QStringLiteral("zelvo://1")} << QStringLiteral("zelvo://2")
                                       << QStringLiteral("zelvo://1")
                                       << QStringList{QStringLiteral("removed a://1"), QStringLiteral("added a://1 zelvo://2"), QStringLiteral("removed b://1"),
                                              QStringLiteral("added b://1 zelvo://2")}
                                       << 4;
        // Naming the target a second time adds no message and doesn't make it a source of moves.
        // New contacts follow after the moves, which gives 2 moved + 1 new + 2 already there = 5.
        QTest::newRow("target twice, and a contact") << QStringList{QStringLiteral("zelvo://1"), QStringLiteral("zelvo://1"), QStringLiteral("zelvo://2"),
            QStringLiteral("e://1")} << QStringLiteral("zelvo://1")
                                                     << QStringLiteral("zelvo://2")
                                                     << QStringList{QStringLiteral("removed c://1"), QStringLiteral("added c://1 zelvo://1"),
                                                            QStringLiteral("removed d://1"), QStringLiteral("added d://1 zelvo://1"),
                                                            QStringLiteral("added e://1 zelvo://1")}
                                                     << 5;
    }

    void mergePersons()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, target);
        QFETCH(QString, gone);
        QFETCH(QStringList, messages);
        QFETCH(int, targetSize);
        merge({QStringLiteral("a://1"), QStringLiteral("b://1")});
        merge({QStringLiteral("c://1"), QStringLiteral("d://1")});
        QVERIFY(m_observer->flush());
        m_observer->m_messages.clear();
        // Created only after the setup has been flushed, so it starts empty and can be compared
        // with the same list as the bus messages. The contents and the order must agree in both.
        StoreSignals local(m_store);

        QCOMPARE(merge(ids), target);
        QVERIFY(m_observer->flush());
        QCOMPARE(m_observer->m_messages, messages);
        QCOMPARE(local.m_signals, messages);
        QVERIFY(m_store->contactsForPersonUri(gone).isEmpty());
        QCOMPARE(m_store->contactsForPersonUri(target).size(), targetSize);
    }

    void mergeFailsAsAWhole_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("contact of another person") << QStringList{QStringLiteral("x://1"), QStringLiteral("a://1")};
        QTest::newRow("same contact twice") << QStringList{QStringLiteral("x://1"), QStringLiteral("x://1")};
        QTest::newRow("person and its own contact") << QStringList{QStringLiteral("zelvo://1"), QStringLiteral("x://1"), QStringLiteral("b://1")};
        // The moves of person 2 ran already when the insertion fails; they must go back too.
        QTest::newRow("moves then a failing insertion") << QStringList{QStringLiteral("zelvo://1"), QStringLiteral("zelvo://2"), QStringLiteral("c://1")};
        QTest::newRow("empty contact URI") << QStringList{QStringLiteral("x://1"), QString()};
        QTest::newRow("person URI without a number") << QStringList{QStringLiteral("zelvo://x"), QStringLiteral("x://1")};
        QTest::newRow("person number with a leading zero") << QStringList{QStringLiteral("zelvo://01"), QStringLiteral("x://1")};
        QTest::newRow("negative person number") << QStringList{QStringLiteral("zelvo://-1"), QStringLiteral("x://1")};
    }

    void mergeFailsAsAWhole()
    {
        QFETCH(QStringList, ids);
        merge({QStringLiteral("a://1"), QStringLiteral("b://1")});
        merge({QStringLiteral("c://1"), QStringLiteral("d://1")});
        QVERIFY(m_observer->flush());
        m_observer->m_messages.clear();
        const QStringList before = m_direct->rows();
        StoreSignals local(m_store);

        // The pattern takes either warning, since the rows fail for different reasons: some at an
        // insertion, others at the check of the URIs. QTest also fails when an expected message
        // does not come, so a silent failure is caught as well.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^(Couldn't add|Not merging)")));
        QVERIFY(merge(ids).isNull());
        QCOMPARE(m_direct->rows(), before);
        QVERIFY(m_observer->flush());
        QVERIFY(m_observer->m_messages.isEmpty());
        QVERIFY(local.m_signals.isEmpty());
    }

    void prefixIsCaseSensitive()
    {
        QCOMPARE(merge({QStringLiteral("ZELVO://7"), QStringLiteral("x://1")}), QStringLiteral("zelvo://1"));
        QCOMPARE(m_store->personUriForContact(QStringLiteral("ZELVO://7")), QStringLiteral("zelvo://1"));
        QVERIFY(m_store->contactsForPersonUri(QStringLiteral("ZELVO://1")).isEmpty());
    }

    void unmergePerson()
    {
        merge({QStringLiteral("a://1"), QStringLiteral("b://1"), QStringLiteral("c://1")});
        merge({QStringLiteral("d://1"), QStringLiteral("e://1")});
        QVERIFY(m_observer->flush());
        m_observer->m_messages.clear();
        // The contacts are read before the person is dissolved, because afterwards there is
        // nothing to read. Their order is kept and not sorted: the removals have to be announced
        // in the order this lookup gives.
        const QStringList contacts = m_store->contactsForPersonUri(QStringLiteral("zelvo://1"));
        StoreSignals local(m_store);

        QVERIFY(m_store->unmergeContact(QStringLiteral("zelvo://1")));
        // Dissolving a person announces its removals later, through the event loop. Removing a
        // single contact does so within the call, as unmergeContact() checks; callers of the two
        // forms can't rely on the same timing.
        QVERIFY(local.m_signals.isEmpty());
        QVERIFY(m_observer->flush());
        QStringList expected;
        for (const QString &contact : contacts) {
            expected.append(QStringLiteral("removed ") + contact);
        }
        QCOMPARE(m_observer->m_messages, expected);
        QCOMPARE(local.m_signals, expected);
        QVERIFY(m_store->contactsForPersonUri(QStringLiteral("zelvo://1")).isEmpty());
        QCOMPARE(m_store->contactsForPersonUri(QStringLiteral("zelvo://2")).size(), 2);
    }

    void unmergeContact_data()
    {
        QTest::addColumn<QString>("contact");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("merged") << QStringLiteral("b://1") << QStringList{QStringLiteral("removed b://1")};
        // A contact without a person counts as success: the call returns true and the local signal
        // still comes, but nothing is sent on the bus, because no row was changed.
        QTest::newRow("of no person") << QStringLiteral("nobody://1") << QStringList();
    }

    void unmergeContact()
    {
        QFETCH(QString, contact);
        QFETCH(QStringList, messages);
        merge({QStringLiteral("a://1"), QStringLiteral("b://1"), QStringLiteral("c://1")});
        QVERIFY(m_observer->flush());
        m_observer->m_messages.clear();
        StoreSignals local(m_store);

        QVERIFY(m_store->unmergeContact(contact));
        // At once, within the call; the bus echo must not make it twice.
        QCOMPARE(local.m_signals, QStringList{QStringLiteral("removed ") + contact});
        QVERIFY(m_observer->flush());
        QCOMPARE(m_observer->m_messages, messages);
        // The list is compared again after the flush. By then the bus message has come back to
        // this process, and relaying it would have made a second entry.
        QCOMPARE(local.m_signals, QStringList{QStringLiteral("removed ") + contact});
        QVERIFY(!m_store->contactsForPersonUri(QStringLiteral("zelvo://1")).contains(contact));
        QCOMPARE(m_store->contactsForPersonUri(QStringLiteral("zelvo://1")).size(), 2 + messages.isEmpty());
    }

    void largestNumberIsHandedOutAgain()
    {
        merge({QStringLiteral("a://1"), QStringLiteral("b://1")});
        QCOMPARE(merge({QStringLiteral("c://1"), QStringLiteral("d://1")}), QStringLiteral("zelvo://2"));
        QVERIFY(m_store->unmergeContact(QStringLiteral("zelvo://2")));
        // No record is kept of a dissolved number. With person 2 gone the largest number in the
        // table is 1, so the next person is 2 again, with other contacts. Code that keeps a person
        // URI across a dissolve may later find different people behind it.
        QCOMPARE(merge({QStringLiteral("e://1"), QStringLiteral("f://1")}), QStringLiteral("zelvo://2"));
    }

    void relayChecksTheSignature_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<bool>("fromOwnConnection");
        // A row is put in by the test before the signal is sent, to set what the store finds when
        // it checks the notice. The empty string in the last column means that the signal must not
        // be relayed.
        QTest::addColumn<int>("tableRow"); // person number of other://1 in the table, or -1
        QTest::addColumn<QString>("relayed");
        const QString c = QStringLiteral("other://1");
        const QString p = QStringLiteral("zelvo://5");
        QTest::newRow("added") << s_added << QVariantList{c, p} << false << 5 << QStringLiteral("added other://1 zelvo://5");
        QTest::newRow("removed") << s_removed << QVariantList{c} << false << -1 << QStringLiteral("removed other://1");
        // The same notice sent from the connection this process shares with the store must be
        // relayed too: what counts is its content and the table, not the sender.
        QTest::newRow("added, from this process") << s_added << QVariantList{c, p} << true << 5 << QStringLiteral("added other://1 zelvo://5");
        QTest::newRow("removed, from this process") << s_removed << QVariantList{c} << true << -1 << QStringLiteral("removed other://1");
        QTest::newRow("added with an extra argument") << s_added << QVariantList{c, p, p} << false << 5 << QString();
        QTest::newRow("added without the person") << s_added << QVariantList{c} << false << 5 << QString();
        QTest::newRow("added with a number") << s_added << QVariantList{c, 5} << false << 5 << QString();
        QTest::newRow("removed with an extra argument") << s_removed << QVariantList{c, p} << false << -1 << QString();
        QTest::newRow("removed with a number") << s_removed << QVariantList{5} << false << -1 << QString();
        QTest::newRow("removed without arguments") << s_removed << QVariantList{} << false << -1 << QString();
        // Well-formed signals whose values no store could have sent.
        QTest::newRow("added with an empty contact") << s_added << QVariantList{QString(), p} << false << 5 << QString();
        QTest::newRow("added to an empty person") << s_added << QVariantList{c, QString()} << false << 5 << QString();
        QTest::newRow("added to a contact URI") << s_added << QVariantList{c, QStringLiteral("other://2")} << false << 5 << QString();
        QTest::newRow("added to a malformed person") << s_added << QVariantList{c, QStringLiteral("zelvo://05")} << false << 5 << QString();
        QTest::newRow("added: a person as contact") << s_added << QVariantList{QStringLiteral("zelvo://1"), p} << false << 5 << QString();
        QTest::newRow("removed an empty contact") << s_removed << QVariantList{QString()} << false << -1 << QString();
        // Well-formed notices that the table does not bear out: forged, or overtaken by a later change.
        QTest::newRow("added to a person that does not exist") << s_added << QVariantList{c, QStringLiteral("zelvo://4242")} << false << -1 << QString();
        // The notice names person 5 while the row says 6. It is well formed and its contact is
        // known, and still it must be dropped, because contact and person have to match the row
        // together.
        QTest::newRow("added to another person") << s_added << QVariantList{c, p} << false << 6 << QString();
        QTest::newRow("added, from this process, not in the table") << s_added << QVariantList{c, p} << true << -1 << QString();
        QTest::newRow("removed, still in a person") << s_removed << QVariantList{c} << false << 5 << QString();
    }

    void relayChecksTheSignature()
    {
        QFETCH(QString, member);
        QFETCH(QVariantList, args);
        QFETCH(bool, fromOwnConnection);
        QFETCH(int, tableRow);
        QFETCH(QString, relayed);
        if (tableRow >= 0) {
            QVERIFY(m_direct->exec(QStringLiteral("INSERT INTO persons (contactID, personID) VALUES ('other://1', %1)").arg(tableRow)));
        }
        // A wrong signature is dropped quietly; values no store could send are reported; a
        // notice the table does not bear out is dropped with a debug line only.
        const bool rightSignature = args.size() == (member == s_added ? 2 : 1)
            && std::all_of(args.cbegin(), args.cend(), [](const QVariant &v) { return v.userType() == QMetaType::QString; });
        const bool malformed = args.value(0).toString() != QLatin1String("other://1")
            || (member == s_added && !QRegularExpression(QStringLiteral("^zelvo://[1-9]\\d*$")).match(args.value(1).toString()).hasMatch());
        if (rightSignature && malformed) {
            // A warning is expected only for the right signature with impossible values. For the
            // other dropped signals none is announced to QTest, so the distinction in the
            // conditions above has to follow the store's own.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring \"%1\"").arg(member)));
        }
        StoreSignals local(m_store);
        QDBusConnection bus = fromOwnConnection ? QDBusConnection::sessionBus() : m_observer->bus();
        QDBusMessage message = QDBusMessage::createSignal(s_busPath, s_busInterface, member);
        message.setArguments(args);
        QVERIFY(bus.send(message));
        // A valid signal after it, on the same connection, marks the end.
        QDBusMessage end = QDBusMessage::createSignal(s_busPath, s_busInterface, s_removed);
        // No row exists for this contact, so its removal agrees with the table and is relayed.
        // That makes it a usable marker.
        end << QStringLiteral("end://1");
        QVERIFY(bus.send(end));
        // Messages of one connection keep their order, so when the marker has arrived, the store
        // has already dealt with the signal before it. A signal relayed wrongly would stand in
        // front of the marker and break the exact comparison; no fixed waiting time is needed to
        // show that something did not come.
        QTRY_VERIFY(local.m_signals.contains(QStringLiteral("removed end://1")));
        QStringList expected;
        if (!relayed.isEmpty()) {
            expected.append(relayed);
        }
        expected.append(QStringLiteral("removed end://1"));
        QCOMPARE(local.m_signals, expected);
    }

    void instanceKeepsTheFirstFile()
    {
        const QString other = m_dir.filePath(QStringLiteral("other"));
        // The path counts only in the first call of a process. Other paths give the same object
        // and no error.
        QCOMPARE(PersonManager::instance(other), m_store);
        QCOMPARE(PersonManager::instance(QString()), m_store);

        // The same in a fresh process, whose first call decides.
        QTemporaryDir dir;
        const QString first = dir.filePath(QStringLiteral("first"));
        const QString second = dir.filePath(QStringLiteral("second"));
        const WorkerRun run = runWorker({QStringLiteral("instance"), first, second});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, (QStringList{QStringLiteral("same=1"), QStringLiteral("zelvo://1")}));
        // The second path must not even be created. The merge the worker made after both calls is
        // found in the first file, which shows that the returned store really works on that one.
        QVERIFY(!QFileInfo::exists(second));
        Direct direct(first, QStringLiteral("first"));
        QCOMPARE(direct.rows(), (QStringList{QStringLiteral("a://1 zelvo://1"), QStringLiteral("b://1 zelvo://1")}));
    }

    void defaultFile()
    {
        QTemporaryDir dir;
        const QString dataHome = dir.filePath(QStringLiteral("not/yet/there"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The environment is changed for the worker alone, which keeps the test out of the user's
        // own data. None of the directories in this path exists, so the store has to create the
        // whole chain before it can open its file.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        const WorkerRun run = runWorker({QStringLiteral("probe"), QString()}, env);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.err.contains(QLatin1String("Couldn't")), qPrintable(run.err));
        const QString file = dataHome + QStringLiteral("/zelvo/persondb");
        QVERIFY(QFileInfo(file).isFile());
        Direct direct(file, QStringLiteral("default"));
        QCOMPARE(direct.rows(), QStringList());
        // rows() is empty for a missing table as well, so this statement is the one that proves
        // that the table was created.
        QVERIFY(direct.exec(QStringLiteral("SELECT contactID, personID FROM persons")));
    }

    // A reader in another process keeps COMMIT from taking the file: the merge must give up
    // after the busy timeout, roll back and report the failure, not a person.
    void failedCommitAnnouncesNothing()
    {
        merge({QStringLiteral("a://1"), QStringLiteral("b://1")});
        QVERIFY(m_observer->flush());
        m_observer->m_messages.clear();
        const QStringList before = m_direct->rows();
        StoreSignals local(m_store);

        // A plain BEGIN takes no lock yet. The read lock comes with the first row fetched below
        // and lasts as long as the transaction. The store can still prepare its changes beside a
        // reader, but needs the file for itself to commit, so it fails at that last step and not
        // at the insertions.
        QVERIFY(m_direct->exec(QStringLiteral("BEGIN")));
        QSqlQuery reader(m_direct->db());
        QVERIFY(reader.exec(QStringLiteral("SELECT * FROM persons")));
        QVERIFY(reader.next());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Couldn't commit the merge")));
        QVERIFY(merge({QStringLiteral("x://1"), QStringLiteral("y://1")}).isNull());

        // The query is reset before COMMIT, because SQLite keeps the read lock as long as a SELECT
        // of the connection is unfinished. The merge at the end would otherwise meet the same lock
        // again.
        reader.finish();
        QVERIFY(m_direct->exec(QStringLiteral("COMMIT")));
        QCOMPARE(m_direct->rows(), before);
        QVERIFY(m_observer->flush());
        QVERIFY(m_observer->m_messages.isEmpty());
        QVERIFY(local.m_signals.isEmpty());
        // The store is fine afterwards.
        QCOMPARE(merge({QStringLiteral("x://1"), QStringLiteral("y://1")}), QStringLiteral("zelvo://2"));
    }

    void unmergeFailsWhileLocked_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("person") << QStringLiteral("zelvo://1");
        QTest::newRow("contact") << QStringLiteral("a://1");
    }

    void unmergeFailsWhileLocked()
    {
        QFETCH(QString, id);
        merge({QStringLiteral("a://1"), QStringLiteral("b://1")});
        QVERIFY(m_observer->flush());
        m_observer->m_messages.clear();
        StoreSignals local(m_store);

        // IMMEDIATE takes the write lock at once, so the store already fails when it tries to
        // delete. The lock must be released before the rows are checked and the next test begins.
        QVERIFY(m_direct->exec(QStringLiteral("BEGIN IMMEDIATE")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Couldn't unmerge")));
        QVERIFY(!m_store->unmergeContact(id));
        QVERIFY(m_direct->exec(QStringLiteral("ROLLBACK")));

        QCOMPARE(m_direct->rows().size(), 2);
        QVERIFY(m_observer->flush());
        QVERIFY(m_observer->m_messages.isEmpty());
        // Matters most for the single contact, whose removal is announced within the call: the
        // signal may come only after the deletion has succeeded.
        QVERIFY(local.m_signals.isEmpty());
    }

    // Opening compares the size the file's header claims with the file's size: a file that
    // another process is growing meanwhile is whole, and must not be taken for a truncated one.
    void opensWhileAnotherProcessWrites()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("persondb"));
        Direct direct(path, QStringLiteral("writer"));
        QVERIFY(direct.exec(QStringLiteral("CREATE TABLE persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL)")));
        // The contact is stored in the row and again in the index of the UNIQUE column, so 2000
        // characters take about 4 KB per insertion. Short contacts would let the file grow too
        // seldom to meet the moment when the worker opens it.
        const QString filler(2000, QLatin1Char('x'));
        int row = 0;
        // Whether the file grows just while it is being opened is a matter of timing, so the
        // worker is started repeatedly against the same growing file.
        for (int attempt = 0; attempt < 20; ++attempt) {
            QProcess process;
            process.start(workerPath(), {QStringLiteral("probe"), path});
            QVERIFY(process.waitForStarted());
            // Every statement its own transaction, so the file grows by a page or so each time;
            // with pauses between them, so that the worker's own writes get their turn.
            while (process.state() != QProcess::NotRunning) {
                QVERIFY(direct.exec(QStringLiteral("INSERT INTO persons VALUES ('grow://%1/%2', %1)").arg(++row).arg(filler)));
                // Serves as the pause between two writes and at the same time notices the end of
                // the worker, which ends the loop.
                process.waitForFinished(1);
            }
            const QString err = QString::fromUtf8(process.readAllStandardError());
            QVERIFY2(!err.contains(QLatin1String("Couldn't open the database")), qPrintable(err));
            QCOMPARE(process.exitCode(), 0);
        }
    }

    void unusableFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("usable");
        QTest::newRow("random bytes") << QStringLiteral("random") << false;
        QTest::newRow("truncated") << QStringLiteral("truncated") << false;
        QTest::newRow("a directory") << QStringLiteral("directory") << false;
        QTest::newRow("read-only file") << QStringLiteral("readonly") << false;
        QTest::newRow("in a read-only directory") << QStringLiteral("readonlydir") << false;
        QTest::newRow("missing directory") << QStringLiteral("missingdir") << false;
        QTest::newRow("zero length") << QStringLiteral("empty") << true;
    }

    void unusableFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, usable);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("persondb"));

        auto makeDatabase = [](const QString &file, int rows) {
            Direct direct(file, QStringLiteral("maker"));
            direct.exec(QStringLiteral("CREATE TABLE persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL)"));
            direct.exec(QStringLiteral("BEGIN"));
            for (int i = 0; i < rows; ++i) {
                // Two contacts share a person: i = 0 and 1 give person 1, i = 2 and 3 give person
                // 2. The insertions run in one transaction, since a commit for each of 5000 rows
                // would be slow. The connection is closed when the lambda returns, before the file
                // is cut or its permissions change.
                direct.exec(QStringLiteral("INSERT INTO persons VALUES ('contact-with-a-long-uri://%1', %2)").arg(i).arg(i / 2 + 1));
            }
            direct.exec(QStringLiteral("COMMIT"));
        };

        if (kind == QLatin1String("random")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray bytes(8192, Qt::Uninitialized);
            for (char &byte : bytes) {
                byte = char(QRandomGenerator::global()->bounded(256));
            }
            file.write(bytes);
        } else if (kind == QLatin1String("truncated")) {
            makeDatabase(path, 5000);
            QFile file(path);
            // The file has to span several pages, so that the half that remains still begins with
            // an intact header. That header goes on claiming the full size, which is the
            // contradiction the store must detect.
            QVERIFY(file.size() > 8192);
            QVERIFY(file.resize(file.size() / 2));
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("readonly")) {
            makeDatabase(path, 0);
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        } else if (kind == QLatin1String("readonlydir")) {
            const QString sub = dir.filePath(QStringLiteral("sub"));
            QVERIFY(QDir().mkpath(sub));
            path = sub + QStringLiteral("/persondb");
            makeDatabase(path, 0);
            // The file itself stays writable, but SQLite needs to create its journal beside it,
            // and that is impossible in a directory without write permission. Such a store could
            // be read but not changed.
            QVERIFY(QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (kind == QLatin1String("missingdir")) {
            path = dir.filePath(QStringLiteral("no/such/dir/persondb"));
        } else if (kind == QLatin1String("empty")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Taken before the worker touches the file. At the end the same hash shows that a file the
        // store could not use was not altered or replaced by an empty one.
        const QByteArray hashBefore = fileHash(path);

        const WorkerRun run = runWorker({QStringLiteral("probe"), path});
        // Has to come before the checks: a failed check leaves the function at once, and
        // QTemporaryDir could not remove the contents of a directory that is still read-only.
        QFile::setPermissions(QFileInfo(path).absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(run.exitCode, 0);

        if (usable) {
            // SQLite takes a file of zero length for a new, empty database, so the store creates
            // its table there and the calls give normal results.
            QVERIFY2(!run.err.contains(QLatin1String("Couldn't open the database at")), qPrintable(run.err));
            QCOMPARE(run.out,
                (QStringList{QStringLiteral("allPersons=0"), QStringLiteral("personUriForContact=null"), QStringLiteral("contactsForPersonUri=0"),
                    QStringLiteral("merge=zelvo://1"), QStringLiteral("unmergePerson=1"), QStringLiteral("unmergeContact=1")}));
            return;
        }
        QVERIFY2(run.err.contains(QStringLiteral("Couldn't open the database at \"") + path + QLatin1Char('"')), qPrintable(run.err));
        // The probe calls the store six times after opening it, but the failure is reported once
        // and not with each call. The calls themselves return empty or false.
        QCOMPARE(run.err.count(QStringLiteral("Couldn't open the database at")), 1);
        // Every message is the store's own, in its category.
        QVERIFY2(!run.err.contains(QLatin1String("QSqlQuery")), qPrintable(run.err));
        QCOMPARE(run.out,
            (QStringList{QStringLiteral("allPersons=0"), QStringLiteral("personUriForContact=null"), QStringLiteral("contactsForPersonUri=0"),
                QStringLiteral("merge="), QStringLiteral("unmergePerson=0"), QStringLiteral("unmergeContact=0")}));
        QCOMPARE(fileHash(path), hashBefore);
    }

    // The store's own signals come in the order of its bus messages, with a bus and without.
    void signalOrder_data()
    {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("with a bus") << true;
        QTest::newRow("without a bus") << false;
    }

    void signalOrder()
    {
        QFETCH(bool, withBus);
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!withBus) {
            // No socket exists at this path, so the connection to the bus fails in the worker
            // while the bus of the test itself stays usable.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
        }
        const WorkerRun run = runWorker({QStringLiteral("signals"), dir.filePath(QStringLiteral("persondb"))}, env);
        QCOMPARE(run.exitCode, 0);
        const QStringList expected{
            QStringLiteral("merge zelvo://1"),
            QStringLiteral("merge zelvo://2"),
            QStringLiteral("merge zelvo://1"),
            QStringLiteral("removed d://1"), // within the unmerge call
            QStringLiteral("unmerge 1"),
            QStringLiteral("unmerge 1"),
            QStringLiteral("added a://1 zelvo://1"),
            QStringLiteral("added b://1 zelvo://1"),
            QStringLiteral("added c://1 zelvo://2"),
            QStringLiteral("added d://1 zelvo://2"),
            QStringLiteral("removed c://1"),
            QStringLiteral("added c://1 zelvo://1"),
            QStringLiteral("removed d://1"),
            QStringLiteral("added d://1 zelvo://1"),
            QStringLiteral("removed a://1"),
            QStringLiteral("removed b://1"),
            QStringLiteral("removed c://1"),
        };
        QCOMPARE(run.out, expected);
        QCOMPARE(run.err.count(QStringLiteral("No session bus")), withBus ? 0 : 1);
    }

    void manyProcessesAtOnce()
    {
        // Each of the 4 workers makes 250 new pairs and adds 50 contacts to shared persons.
        // Without failures that is 4 * 300 = 1200 merges and 4 * (2 * 250 + 50) = 2200 added
        // contacts.
        const int workers = 4;
        const int fresh = 250;
        const int shared = 50;
        const int sharedPersons = 10;

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("persondb"));
        {
            // The inner scope closes the connection before the workers start. The seeds give
            // persons 1 to 10 one contact each, so the workers find persons they can all add to.
            Direct seed(path, QStringLiteral("seed"));
            QVERIFY(seed.exec(QStringLiteral("CREATE TABLE persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL)")));
            for (int k = 1; k <= sharedPersons; ++k) {
                QVERIFY(seed.exec(QStringLiteral("INSERT INTO persons VALUES ('seed-%1', %1)").arg(k)));
            }
        }

        QList<QProcess *> processes;
        for (int i = 0; i < workers; ++i) {
            auto *process = new QProcess(this);
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(workerPath(),
                {QStringLiteral("many"), path, QString::number(i), QString::number(fresh), QString::number(shared), QString::number(sharedPersons)});
            processes.append(process);
        }
        for (QProcess *process : qAsConst(processes)) {
            // The workers wait at this point until all of them are ready, and get their start
            // signal in a second loop. Starting them one by one without this would let the first
            // finish much of its work alone.
            QVERIFY(process->waitForReadyRead(30000));
            QCOMPARE(process->readLine().trimmed(), QByteArray("ready"));
        }
        for (QProcess *process : qAsConst(processes)) {
            process->write("go\n");
        }

        // A merge that fails must say so (an empty result) and announce nothing; one may fail
        // on a loaded machine, where a process can be stopped while it holds the file locked.
        QVector<int> failedOf;
        int expectedAdded = 0;
        for (QProcess *process : qAsConst(processes)) {
            QTRY_VERIFY_WITH_TIMEOUT(process->canReadLine() || process->state() == QProcess::NotRunning, 120000);
            // The line has three parts: the word done, the contacts added and the merges failed.
            // mid(6) and mid(7) skip the text in front of the two numbers.
            const QList<QByteArray> done = process->readLine().trimmed().split(' ');
            QCOMPARE(done.size(), 3);
            QCOMPARE(done.at(0), QByteArray("done"));
            expectedAdded += done.at(1).mid(6).toInt();
            failedOf.append(done.at(2).mid(7).toInt());
        }
        const int failed = std::accumulate(failedOf.cbegin(), failedOf.cend(), 0);
        // One failure in a hundred merges is accepted, here 1200 / 100 = 12. More than that would
        // mean that waiting for the lock does not work as it should.
        QVERIFY2(failed <= workers * (fresh + shared) / 100, qPrintable(QStringLiteral("%1 merges failed").arg(failed)));
        for (QProcess *process : qAsConst(processes)) {
            // A worker knows just its own additions, but has to receive those of the others as
            // well. The total can be given only now, after the last of them has reported, and
            // tells each one how many signals to wait for.
            process->write(QStringLiteral("expect %1\n").arg(expectedAdded).toUtf8());
        }

        // From the event loop, so that every worker's output is read while they all run.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(processes.cbegin(), processes.cend(), [](QProcess *process) { return process->state() == QProcess::NotRunning; }), 120000);

        QSet<QString> allRelayed;
        QStringList merged;
        for (int i = 0; i < workers; ++i) {
            QProcess *process = processes.at(i);
            QCOMPARE(process->exitCode(), 0);
            const QStringList lines = QString::fromUtf8(process->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QSet<QString> relayed;
            QString summary;
            for (const QString &line : lines) {
                if (line.startsWith(QLatin1String("relayed "))) {
                    // What follows the word is "contact person", the same form as an entry of
                    // Direct::rows(). The two sets can therefore be compared directly below.
                    relayed.insert(line.mid(8));
                } else if (line.startsWith(QLatin1String("merged "))) {
                    merged.append(line.mid(7));
                } else if (line.startsWith(QLatin1String("failed="))) {
                    summary = line;
                }
            }
            // The second placeholder appears twice: as many signals received as different ones
            // means that no addition was relayed double, and the number itself that none was lost.
            QCOMPARE(summary, QStringLiteral("failed=%1 received=%2 distinct=%2").arg(failedOf.at(i)).arg(expectedAdded));
            if (i == 0) {
                allRelayed = relayed;
            } else {
                // The order may differ between workers, but the set must not: each process has to
                // learn of the same additions, its own included.
                QCOMPARE(relayed, allRelayed);
            }
            delete process;
        }
        QCOMPARE(merged.size(), workers * (fresh + shared) - failed);

        Direct direct(path, QStringLiteral("check"));
        QHash<QString, QString> personOf;
        QHash<QString, int> size;
        const QStringList rows = direct.rows();
        for (const QString &row : rows) {
            const QStringList parts = row.split(QLatin1Char(' '));
            QVERIFY2(!personOf.contains(parts.at(0)), qPrintable(QStringLiteral("in two persons: ") + parts.at(0)));
            personOf.insert(parts.at(0), parts.at(1));
            ++size[parts.at(1)];
        }
        // The rows are the 10 seeds and the additions the workers counted, so 2210 when no merge
        // failed.
        QCOMPARE(rows.size(), sharedPersons + expectedAdded);

        // Every relayed addition is a row, and every row but the seeds was relayed.
        QSet<QString> rowSet(rows.begin(), rows.end());
        for (int k = 1; k <= sharedPersons; ++k) {
            rowSet.remove(QStringLiteral("seed-%1 zelvo://%1").arg(k));
        }
        QCOMPARE(allRelayed, rowSet);

        QHash<QString, int> sharedAdded;
        for (const QString &entry : qAsConst(merged)) {
            const QStringList parts = entry.split(QLatin1Char(' '));
            const QString person = parts.at(0);
            // An entry holds the result and then the two ids given to the merge. When the first id
            // is a person, the result has to be that same person and the contact has to be in it.
            if (parts.at(1).startsWith(QLatin1String("zelvo://"))) {
                QCOMPARE(person, parts.at(1));
                QCOMPARE(personOf.value(parts.at(2)), person);
                ++sharedAdded[person];
            } else {
                // A fresh pair is a person of exactly its two contacts.
                QCOMPARE(personOf.value(parts.at(1)), person);
                QCOMPARE(personOf.value(parts.at(2)), person);
                // If two processes had taken the same new number at the same time, their pairs
                // would share a person and the size would be 4.
                QCOMPARE(size.value(person), 2);
            }
        }
        for (int k = 1; k <= sharedPersons; ++k) {
            const QString person = QStringLiteral("zelvo://%1").arg(k);
            // A shared person holds its seed and the contacts of the successful merges into it. An
            // addition lost or put under a wrong number changes the size.
            QCOMPARE(size.value(person), 1 + sharedAdded.value(person));
        }
        // With failures the total depends on their kind: a failed pair means two contacts less, a
        // failed addition to a shared person only one. The full sum can be checked only when there
        // were none.
        if (failed == 0) {
            QCOMPARE(expectedAdded, workers * (2 * fresh + shared));
        }
    }

    // Another program's rows at the top of the range and beyond it, and URIs beyond it: a new
    // person always gets a fresh number that fits, and never one above a 64-bit maximum.
    void personNumbersStayInRange()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("zelvo://9223372036854775807\" is no valid person URI")));
        QVERIFY(merge({QStringLiteral("zelvo://9223372036854775807"), QStringLiteral("a://1")}).isNull());
        // This number is one above the largest that is accepted, 9007199254740991, which is used
        // further down as a valid person. The two refused merges must leave the table empty.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("zelvo://9007199254740992\" is no valid person URI")));
        QVERIFY(merge({QStringLiteral("zelvo://9007199254740992"), QStringLiteral("a://1")}).isNull());
        QVERIFY(m_direct->rows().isEmpty());

        // Put in directly, because the store would refuse the number beyond the range. Three rows,
        // of which allPersons() returns the two at the top of the range and reports the third as
        // left out.
        QVERIFY(m_direct->exec(QStringLiteral("INSERT INTO persons (contactID, personID) VALUES ('top://1', 9007199254740991), "
                                              "('top://2', 9007199254740991), ('beyond://1', 9223372036854775807)")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Leaving out 1 rows")));
        const QMultiHash<QString, QString> persons = m_store->allPersons();
        QCOMPARE(persons.size(), 2);
        QCOMPARE(persons.uniqueKeys(), QStringList{QStringLiteral("zelvo://9007199254740991")});
        // One more than the largest valid number would no longer fit, so the store has to find a
        // free number lower down. It takes 1, then 2 and after that 3, while the person at the top
        // stays usable and grows from 2 contacts to 3.
        QCOMPARE(merge({QStringLiteral("a://1"), QStringLiteral("b://1")}), QStringLiteral("zelvo://1"));
        QCOMPARE(merge({QStringLiteral("c://1"), QStringLiteral("d://1")}), QStringLiteral("zelvo://2"));
        QCOMPARE(merge({QStringLiteral("zelvo://9007199254740991"), QStringLiteral("e://1")}), QStringLiteral("zelvo://9007199254740991"));
        QCOMPARE(m_store->contactsForPersonUri(QStringLiteral("zelvo://9007199254740991")).size(), 3);
        QCOMPARE(merge({QStringLiteral("f://1"), QStringLiteral("g://1")}), QStringLiteral("zelvo://3"));
        QVERIFY(m_direct->rows().contains(QStringLiteral("beyond://1 zelvo://9223372036854775807")));
    }

    // Rows another program wrote with a person number that is no integer belong to nobody:
    // before, 'abc' read as person 0, joining strangers, and as the largest number.
    void oddPersonNumbersAreLeftOut()
    {
        // SQLite stores a value that can't be turned into an integer as it is, even in an INT
        // column. Left out are the two text rows, the two with 1.5 and the blob, 5 in all; the two
        // good rows remain as person 1.
        QVERIFY(m_direct->exec(QStringLiteral("INSERT INTO persons (contactID, personID) VALUES ('text://1', 'abc'), ('text://2', 'abc'), "
                                              "('real://1', 1.5), ('real://2', 1.5), ('blob://1', X'01'), ('good://1', 1), ('good://2', 1)")));
        const QStringList before = m_direct->rows();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Leaving out 5 rows of the person store")));
        const QMultiHash<QString, QString> persons = m_store->allPersons();
        QCOMPARE(persons.uniqueKeys(), QStringList{QStringLiteral("zelvo://1")});
        QCOMPARE(persons.size(), 2);
        QVERIFY(m_store->personUriForContact(QStringLiteral("text://1")).isNull());
        QVERIFY(m_store->personUriForContact(QStringLiteral("real://1")).isNull());
        QVERIFY(m_store->contactsForPersonUri(QStringLiteral("zelvo://0")).isEmpty());
        QCOMPARE(m_store->contactsForPersonUri(QStringLiteral("zelvo://1")).size(), 2);

        // Never touched: not unmerged, not merged into, not taken for the largest number.
        QVERIFY(m_store->unmergeContact(QStringLiteral("text://1")));
        QVERIFY(m_store->unmergeContact(QStringLiteral("zelvo://0")));
        QCOMPARE(m_direct->rows(), before);
        // SQLite sorts text and blobs above numbers, so a plain maximum over the column would not
        // give 1. The next number has to come from the integer rows alone, which makes it 2.
        QCOMPARE(merge({QStringLiteral("x://1"), QStringLiteral("y://1")}), QStringLiteral("zelvo://2"));
        QCOMPARE(m_store->contactsForPersonUri(QStringLiteral("zelvo://1")).size(), 2);

        // A table without NOT NULL, in another process: NULL is no person either.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("persondb"));
        {
            // This needs a table made by the test, since NOT NULL in the other tables keeps such
            // rows out. The worker lists the one good contact, leaves out the two with NULL and
            // gives the next person number 2.
            Direct other(path, QStringLiteral("nulls"));
            QVERIFY(other.exec(QStringLiteral("CREATE TABLE persons (contactID VARCHAR UNIQUE NOT NULL, personID INT)")));
            QVERIFY(other.exec(QStringLiteral("INSERT INTO persons VALUES ('null://1', NULL), ('null://2', NULL), ('good://1', 1)")));
        }
        const WorkerRun run = runWorker({QStringLiteral("list"), path});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, (QStringList{QStringLiteral("zelvo://1 good://1"), QStringLiteral("merge=zelvo://2")}));
        QCOMPARE(run.err.count(QStringLiteral("Leaving out 2 rows")), 1);
    }

    // A table with a column of another program's: every statement names its columns.
    void extraColumn()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("persondb"));
        {
            Direct other(path, QStringLiteral("extra"));
            QVERIFY(other.exec(
                QStringLiteral("CREATE TABLE persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL, addedBy TEXT DEFAULT 'someone')")));
        }
        // With three columns in the table, an INSERT that gives two values and names no columns
        // would be refused by SQLite. The worker's results must be the same as on a table of the
        // store's own.
        const WorkerRun run = runWorker({QStringLiteral("probe"), path});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out,
            (QStringList{QStringLiteral("allPersons=0"), QStringLiteral("personUriForContact=null"), QStringLiteral("contactsForPersonUri=0"),
                QStringLiteral("merge=zelvo://1"), QStringLiteral("unmergePerson=1"), QStringLiteral("unmergeContact=1")}));
        // The additional column is mentioned once and is no reason to refuse the file.
        QCOMPARE(run.err.count(QStringLiteral("has the columns (\"contactID\", \"personID\", \"addedBy\")")), 1);
    }

    // Locked by another process for longer than the busy timeout while the store opens: the
    // store opens once the lock is gone, and a model made meanwhile shows the stored merges.
    void lockedAtOpen()
    {
        const int pairs = 300;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("persondb"));
        Direct locker(path, QStringLiteral("locker"));
        QVERIFY(locker.exec(QStringLiteral("CREATE TABLE persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL)")));
        QVERIFY(locker.exec(QStringLiteral("BEGIN")));
        for (int k = 1; k <= pairs; ++k) {
            QVERIFY(locker.exec(QStringLiteral("INSERT INTO persons VALUES ('pair-%1-a', %1), ('pair-%1-b', %1)").arg(k)));
        }
        QVERIFY(locker.exec(QStringLiteral("COMMIT")));
        // An exclusive lock also keeps readers out, so the worker can neither check nor read the
        // file when it opens the store.
        QVERIFY(locker.exec(QStringLiteral("BEGIN EXCLUSIVE")));

        QProcess process;
        process.start(workerPath(), {QStringLiteral("lockedopen"), path, QString::number(pairs)});
        QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 60000);
        // While nothing can be read, the 300 pairs are unknown and their 600 contacts stand alone.
        // The lock is released only after the worker has said it is ready, so that the model
        // certainly exists before the store gets at the file.
        QCOMPARE(process.readLine().trimmed(), QByteArray("persons=600")); // what a locked file allows
        QTRY_VERIFY(process.canReadLine());
        QCOMPARE(process.readLine().trimmed(), QByteArray("ready"));
        QVERIFY(locker.exec(QStringLiteral("ROLLBACK")));
        process.write("go\n");
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QStringList out = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The same model now shows one person for each pair, 300 in all, and the new person gets
        // the number after the largest stored one.
        QCOMPARE(out, (QStringList{QStringLiteral("persons=300"), QStringLiteral("merge=zelvo://301")}));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.contains(QLatin1String("is locked by another program")), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("Couldn't open the database")), qPrintable(err));
    }

    // Notices any bus peer may send reach the models only as far as the table bears them out,
    // and keep nothing: before, 100 forged 1 MB URIs kept 208 MB in a model.
    void forgedNoticesChangeNothing()
    {
        QVERIFY(m_direct->exec(QStringLiteral("INSERT INTO persons (contactID, personID) VALUES ('c0', 1), ('c1', 1)")));
        auto *source = new FakeDataSource;
        source->addFakeContactsSilently({{QStringLiteral("c0"), {}}, {QStringLiteral("c1"), {}}, {QStringLiteral("c7"), {}}});
        Zelvo::PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
        Zelvo::PersonsModel model;
        QAbstractItemModelTester tester(&model);
        // Two rows at the top: person 1 with c0 and c1, and c7 alone. The model fills in over the
        // event loop, so the test waits for this state before it takes it as the basis.
        QTRY_COMPARE(model.rowCount(), 2);
        auto layout = [&model]() {
            QStringList persons;
            for (int row = 0; row < model.rowCount(); ++row) {
                const QModelIndex person = model.index(row, 0);
                // Gives an entry of the form "uri:number of contacts". A contact without a person
                // appears under its own URI with one child, hence "c7:1". Sorting makes the
                // comparison independent of the order of the rows.
                persons.append(person.data(Zelvo::PersonsModel::PersonUriRole).toString() + QLatin1Char(':')
                    + QString::number(model.rowCount(person)));
            }
            persons.sort();
            return persons;
        };
        const QStringList expected{QStringLiteral("c7:1"), QStringLiteral("zelvo://1:2")};
        QCOMPARE(layout(), expected);
        StoreSignals local(m_store);

        auto send = [this](const QString &member, const QStringList &args) {
            QDBusMessage message = QDBusMessage::createSignal(s_busPath, s_busInterface, member);
            for (const QString &arg : args) {
                message << arg;
            }
            // Sent from the observer's connection, so to the store the notices come from a
            // stranger on the bus.
            return m_observer->bus().send(message);
        };
        auto settle = [&]() {
            // The end marker is true (no row), so it is relayed, after everything sent before it.
            local.m_signals.clear();
            return send(s_removed, {QStringLiteral("end://1")}) && QTest::qWaitFor([&]() { return local.m_signals.contains(QStringLiteral("removed end://1")); }, 60000);
        };
        // Three notices against the table: an addition to a person that does not exist, the
        // removal of a contact that still has its row, and an addition to a real person without a
        // row for it.
        QVERIFY(send(s_added, {QStringLiteral("c7"), QStringLiteral("zelvo://4242")}));
        QVERIFY(send(s_removed, {QStringLiteral("c0")}));
        QVERIFY(send(s_added, {QStringLiteral("c7"), QStringLiteral("zelvo://1")}));
        QVERIFY(settle());
        QCOMPARE(local.m_signals, QStringList{QStringLiteral("removed end://1")});
        QCOMPARE(layout(), expected);

        const QString big = QStringLiteral("forged://") + QString(1 << 20, QLatin1Char('x'));
        // One large notice goes through before the first measurement, so that buffers which are
        // allocated once and then reused count as part of the starting value and not as growth.
        QVERIFY(send(s_added, {big + QLatin1Char('0'), QStringLiteral("zelvo://1")}));
        QVERIFY(settle());
        QVERIFY(m_observer->flush());
        // The observer records the forged messages too, with their long URIs. Its list is emptied
        // before both measurements, or the test would measure its own memory.
        m_observer->m_messages.clear();
        const size_t before = heapInUse();
        for (int i = 1; i <= 100; ++i) {
            QVERIFY(send(s_added, {big + QString::number(i), QStringLiteral("zelvo://1")}));
            // Ten megabytes at a time: with more than 63 MB waiting in a connection, libdbus stops
            // reading it, and Qt cannot have it read again from this thread (the connection stood
            // still for good on a loaded machine).
            if (i % 10 == 0) {
                QVERIFY(settle());
            }
        }
        QVERIFY(m_observer->flush());
        m_observer->m_messages.clear(); // the test's own record of the bus
        const size_t after = heapInUse();
        // A hundred URIs of a million characters take about 200 MB as QStrings if they are kept,
        // far above the 16 MB allowed here. The margin leaves room for normal variation of the
        // heap.
        QVERIFY2(after < before + 16 * 1024 * 1024, qPrintable(QStringLiteral("%1 MB kept").arg(double(after - before) / (1 << 20))));
        QCOMPARE(local.m_signals, QStringList{QStringLiteral("removed end://1")});
        QCOMPARE(layout(), expected);

        // A real change still comes through.
        QVERIFY(m_direct->exec(QStringLiteral("INSERT INTO persons (contactID, personID) VALUES ('c7', 1)")));
        // The same notice as the third forged one, but now with a row behind it. It is relayed,
        // and c7 moves into person 1, which then has 2 + 1 = 3 contacts.
        QVERIFY(send(s_added, {QStringLiteral("c7"), QStringLiteral("zelvo://1")}));
        QTRY_COMPARE(layout(), QStringList{QStringLiteral("zelvo://1:3")});
    }

    // A person URI with no rows is absent: a merge with it re-creates nothing under its number.
    void dissolvedPersonIsAbsent()
    {
        QVERIFY(merge({QStringLiteral("zelvo://7"), QStringLiteral("a://1")}).isNull());
        QVERIFY(m_direct->rows().isEmpty());
        // Person 7 has no rows and drops out, so two contacts remain and form a new person. It
        // gets number 1 and not the 7 that was asked for. In the merge before, one contact was
        // left over, which is not enough.
        QCOMPARE(merge({QStringLiteral("zelvo://7"), QStringLiteral("a://1"), QStringLiteral("b://1")}), QStringLiteral("zelvo://1"));
        QVERIFY(merge({QStringLiteral("zelvo://1"), QStringLiteral("zelvo://9")}).isNull());
        // A person named twice counts once, so there is nothing to join.
        QVERIFY(merge({QStringLiteral("zelvo://1"), QStringLiteral("zelvo://1")}).isNull());
        QCOMPARE(m_direct->rows(), (QStringList{QStringLiteral("a://1 zelvo://1"), QStringLiteral("b://1 zelvo://1")}));
        // Person 9 stands first but is absent, so the first person that exists becomes the target
        // and the contact is added to it.
        QCOMPARE(merge({QStringLiteral("zelvo://9"), QStringLiteral("zelvo://1"), QStringLiteral("c://1")}), QStringLiteral("zelvo://1"));
        QCOMPARE(m_direct->rows().size(), 3);

        // The same when another process dissolves the persons while this one joins them.
        const int count = 300;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("persondb"));
        {
            Direct seed(path, QStringLiteral("seed"));
            QVERIFY(seed.exec(QStringLiteral("CREATE TABLE persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL)")));
            QVERIFY(seed.exec(QStringLiteral("BEGIN")));
            for (int k = 1; k <= count; ++k) {
                // Each person has a single contact here, so removing that one row dissolves it.
                // This gives 300 chances for the two workers to meet at the same person.
                QVERIFY(seed.exec(QStringLiteral("INSERT INTO persons VALUES ('seed-%1', %1)").arg(k)));
            }
            QVERIFY(seed.exec(QStringLiteral("COMMIT")));
        }
        QProcess unmerger;
        QProcess joiner;
        unmerger.start(workerPath(), {QStringLiteral("unmergeall"), path, QString::number(count)});
        joiner.start(workerPath(), {QStringLiteral("joinall"), path, QString::number(count)});
        for (QProcess *process : {&unmerger, &joiner}) {
            QVERIFY(process->waitForReadyRead(30000));
            QCOMPARE(process->readLine().trimmed(), QByteArray("ready"));
        }
        unmerger.write("go\n");
        joiner.write("go\n");
        QVERIFY(unmerger.waitForFinished(120000));
        QVERIFY(joiner.waitForFinished(120000));
        QCOMPARE(unmerger.readAll().trimmed(), QByteArray("failed=0"));
        const QString summary = QString::fromUtf8(joiner.readAll().trimmed());
        const QRegularExpressionMatch counts = QRegularExpression(QStringLiteral("^joined=(\\d+) refused=(\\d+)$")).match(summary);
        QVERIFY2(counts.hasMatch(), qPrintable(summary));
        // Each attempt must have ended in one of the two ways. How they divide depends on timing
        // and is not checked.
        QCOMPARE(counts.captured(1).toInt() + counts.captured(2).toInt(), count);
        // Joined before its person went, a contact went with it; after, it was refused.
        Direct check(path, QStringLiteral("check"));
        QCOMPARE(check.rows(), QStringList());
    }

    void killedInTheMiddleOfAMerge()
    {
        const int mergeSize = 1000;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("persondb"));
        // SQLite writes the old contents of changed pages to this file during a transaction and
        // removes it on commit.
        const QString journal = path + QStringLiteral("-journal");
        int killedMidMerge = 0;
        // A kill may also fall between two merges, so the test goes on until three have hit a
        // merge, or twenty attempts are used up. The file is kept from one attempt to the next, so
        // later workers begin on a file that was recovered before.
        for (int attempt = 0; attempt < 20 && killedMidMerge < 3; ++attempt) {
            QProcess process;
            process.start(workerPath(), {QStringLiteral("bigmerges"), path, QString::number(mergeSize)});
            QVERIFY(process.waitForReadyRead(30000));
            // The first output shows that the worker is running; the random 100 to 399 ms after it
            // spread the kills over different stages of a merge.
            QTest::qSleep(100 + QRandomGenerator::global()->bounded(300));
            ::kill(pid_t(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished(10000));
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
            // A journal left behind means the process died inside a write transaction.
            if (QFileInfo(journal).size() > 0) {
                ++killedMidMerge;
            }

            Direct direct(path, QStringLiteral("killcheck"));
            QSqlQuery query(direct.db());
            QVERIFY(query.exec(QStringLiteral("PRAGMA integrity_check")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("ok"));
            QVERIFY(query.exec(QStringLiteral("SELECT personID, COUNT(*) FROM persons GROUP BY personID")));
            while (query.next()) {
                // A merge is there with its 1000 contacts or not at all. A person with fewer would
                // be the trace of one that was half written.
                QCOMPARE(query.value(1).toInt(), mergeSize);
            }
        }
        // Without a kill inside a merge the checks above would pass without having tested the
        // recovery.
        QVERIFY2(killedMidMerge > 0, "no kill landed inside a merge");
    }
};

// Creates a QCoreApplication, which gives the event loop that D-Bus and the queued signals need,
// and no GUI, so the test runs without a display.
QTEST_GUILESS_MAIN(PersonManagerTest)

#include "tst_personmanager.moc"
