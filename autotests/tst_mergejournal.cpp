/*
 * Checks that the merge journal records what each call to the person store changed and that an
 * undo puts it back. Tests merge and unmerge through PersonManager, read the recorded batches, and
 * compare the persons table through a separate SQL connection. Helper programs play the other
 * process, either changing the same store file or being killed in the middle of an undo. Except
 * for the kill test, which makes files of its own, the tests share one store and one journal;
 * contact URIs carry a prefix per run, and batch numbers are read at run time instead of being
 * assumed.
 */
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

#include "matchessolver.h"
#include "mergejournal.h"
#include "personmanager.h"

using namespace Zelvo;

namespace
{
// ZELVO_BUILD_DIR must be set for the tests that start helpers. Without it the path begins at
// "/bin/autotests/" and the helper will not be found there.
QString helperPath(const QString &name)
{
    return qEnvironmentVariable("ZELVO_BUILD_DIR") + QStringLiteral("/bin/autotests/") + name;
}

// Writes each change as "contact before > after" with "-" for no person. A contact newly put into
// person P reads "uri - > P", and one taken out of it "uri P > -".
QString describe(const QList<MergeJournal::Change> &changes)
{
    QStringList parts;
    for (const MergeJournal::Change &change : changes) {
        parts.append(change.contactUri + QLatin1Char(' ') + (change.personBefore.isNull() ? QStringLiteral("-") : change.personBefore) + QStringLiteral(" > ")
            + (change.personAfter.isNull() ? QStringLiteral("-") : change.personAfter));
    }
    return parts.join(QStringLiteral(", "));
}

/** A plain connection of the test's own to the store's file. */
class Direct
{
public:
    // The connection name is fixed, so only one Direct may exist at a time.
    explicit Direct(const QString &path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("direct"));
        db.setDatabaseName(path);
        // Waits up to ten seconds for a lock held by another connection instead of failing at
        // once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        db.open();
    }
    // The handle used for closing is a temporary and is gone by the next line, as removeDatabase()
    // requires.
    ~Direct()
    {
        QSqlDatabase::database(QStringLiteral("direct")).close();
        QSqlDatabase::removeDatabase(QStringLiteral("direct"));
    }
    /** Every row of persons as it is stored: row number, contact, person number and its type. */
    QString dump() const
    {
        // Row numbers are included so that a row deleted and inserted again under another number
        // counts as a difference. The type tells a number from the same digits stored as text.
        QStringList rows;
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("direct")));
        query.exec(QStringLiteral("SELECT rowid, contactID, personID, typeof(personID) FROM persons ORDER BY rowid"));
        while (query.next()) {
            rows.append(
                QStringList{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(), query.value(3).toString()}.join(QLatin1Char('|')));
        }
        return rows.join(QLatin1Char('\n'));
    }
    // Gives -1 if the statement fails or has no row, so an error cannot pass for a count of zero.
    qlonglong count(const QString &statement) const
    {
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("direct")));
        return query.exec(statement) && query.next() ? query.value(0).toLongLong() : -1;
    }
};
}

class MergeJournalTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    int m_run = 0;
    QString m_prefix;

    QString uri(const QString &name) const
    {
        return m_prefix + name;
    }

    // Runs a helper on the store's file, which is always its first argument, and returns the lines
    // it printed. A helper that does not start, takes over 30 seconds or exits with an error
    // yields "failed", so comparing with an empty list checks success and silence together.
    QStringList run(const QString &helper, const QStringList &arguments)
    {
        QProcess process;
        process.start(helperPath(helper), QStringList{m_path} + arguments);
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            qWarning() << helper << arguments << "failed:" << process.readAllStandardError();
            return {QStringLiteral("failed")};
        }
        return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Batches are listed oldest first, so the last one is the newest; -1 stands for an empty
    // journal.
    qint64 latest() const
    {
        const QList<MergeJournal::Batch> batches = MergeJournal::batches();
        return batches.isEmpty() ? -1 : batches.last().id;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("persondb"));
        PersonManager::instance(m_path);
        // A batch opened without an origin of its own is recorded under the application name,
        // which recorded() checks.
        QCoreApplication::setApplicationName(QStringLiteral("journaltest"));
    }

    void init()
    {
        m_prefix = QStringLiteral("j%1://").arg(++m_run);
        // The store's own signals of earlier tests are delivered from the event loop.
        QTest::qWait(100);
    }

    // What each kind of call records, one batch per call.
    void recorded()
    {
        PersonManager *store = PersonManager::instance();
        const QString a = uri(QStringLiteral("a"));
        const QString b = uri(QStringLiteral("b"));
        const QString c = uri(QStringLiteral("c"));
        const QString d = uri(QStringLiteral("d"));
        const QString first = store->mergeContacts({a, b});
        const QString second = store->mergeContacts({c, d});
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        // c and d belonged to nobody before, hence the "-" on the left.
        QCOMPARE(describe(MergeJournal::changes(latest())), QStringLiteral("%1 - > %3, %2 - > %3").arg(c, d, second));

        // The person named first survives and takes over the contacts of the second. Only c and d
        // are recorded, since a and b did not move.
        QVERIFY(!store->mergeContacts({first, second}).isEmpty());
        QCOMPARE(describe(MergeJournal::changes(latest())), QStringLiteral("%1 %3 > %4, %2 %3 > %4").arg(c, d, second, first));
        QVERIFY(store->unmergeContact(a));
        QCOMPARE(describe(MergeJournal::changes(latest())), QStringLiteral("%1 %2 > -").arg(a, first));
        // Given a person instead of a contact, unmergeContact() takes out whoever is left. a went
        // in the call before, so three changes remain: b, c and d.
        QVERIFY(store->unmergeContact(first));
        QCOMPARE(describe(MergeJournal::changes(latest())), QStringLiteral("%1 %4 > -, %2 %4 > -, %3 %4 > -").arg(b, c, d, first));
        QCOMPARE(MergeJournal::batches().last().origin, QStringLiteral("journaltest"));
        QCOMPARE(MergeJournal::batches().last().changeCount, 3);

        // A merge that fails leaves nothing behind.
        const qint64 before = latest();
        QVERIFY(!store->mergeContacts({a, b}).isEmpty());
        const qint64 good = latest();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Couldn't add")));
        // a already belongs to a person, so naming it by its contact URI beside the loose e is
        // refused. The newest batch must still be the one before.
        QVERIFY(store->mergeContacts({uri(QStringLiteral("e")), a}).isEmpty());
        QVERIFY(good > before);
        QCOMPARE(latest(), good);
    }

    void batchOfCalls()
    {
        PersonManager *store = PersonManager::instance();
        MergeJournal::beginBatch(QStringLiteral("run"));
        const QString person = store->mergeContacts({uri(QStringLiteral("a")), uri(QStringLiteral("b"))});
        MergeJournal::beginBatch(); // nested: still the same batch
        QVERIFY(!store->mergeContacts({person, uri(QStringLiteral("c"))}).isEmpty());
        // Ends only the nested level. The unmerge that follows still belongs to the outer batch.
        MergeJournal::endBatch();
        QVERIFY(store->unmergeContact(uri(QStringLiteral("b"))));
        MergeJournal::endBatch();
        const MergeJournal::Batch batch = MergeJournal::batches().last();
        QCOMPARE(batch.origin, QStringLiteral("run"));
        // Four changes: a and b added, c added, b taken out. They are counted as they happened,
        // not by their net effect.
        QCOMPARE(batch.changeCount, 4);

        // Undone as a whole: b was added and taken out again, so it stays on its own.
        const MergeJournal::UndoResult undone = MergeJournal::undo(batch.id);
        QVERIFY(undone.succeeded);
        QCOMPARE(undone.batch, batch.id);
        QCOMPARE(describe(undone.restored), QStringLiteral("%1 - > %3, %2 - > %3").arg(uri(QStringLiteral("a")), uri(QStringLiteral("c")), person));
        QVERIFY(store->contactsForPersonUri(person).isEmpty());
        // An undone batch leaves the journal. The list is not empty here because recorded() runs
        // earlier and leaves batches behind.
        QVERIFY(!MergeJournal::batches().isEmpty() && MergeJournal::batches().last().id != batch.id);
    }

    // Makes 105 batches of two changes each. The oldest five go, leaving numbers first + 5 to
    // first + 104, and their changes go with them: 100 times 2 makes 200 rows.
    void newestHundredKept()
    {
        PersonManager *store = PersonManager::instance();
        qint64 first = -1;
        for (int i = 0; i < 105; ++i) {
            QVERIFY(!store->mergeContacts({uri(QStringLiteral("a%1").arg(i)), uri(QStringLiteral("b%1").arg(i))}).isEmpty());
            if (i == 0) {
                first = latest();
            }
        }
        const QList<MergeJournal::Batch> batches = MergeJournal::batches();
        QCOMPARE(batches.size(), 100);
        QCOMPARE(batches.last().id, first + 104);
        QCOMPARE(batches.first().id, first + 5);
        Direct direct(m_path);
        QCOMPARE(direct.count(QStringLiteral("SELECT count(*) FROM undoChanges")), 200);
    }

    // Undo gives back the very rows, including those an unmerge had deleted, and announces it.
    void undoRestoresTheTable()
    {
        PersonManager *store = PersonManager::instance();
        const QString first = store->mergeContacts({uri(QStringLiteral("a")), uri(QStringLiteral("b")), uri(QStringLiteral("c"))});
        const QString second = store->mergeContacts({uri(QStringLiteral("d")), uri(QStringLiteral("e"))});
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        Direct direct(m_path);
        const QString before = direct.dump();

        // second is named first and so survives: a, b and c move into it from first, and f is
        // added.
        QVERIFY(!store->mergeContacts({second, first, uri(QStringLiteral("f"))}).isEmpty());
        QVERIFY(direct.dump() != before);
        // Lets the signals of the merges arrive before the spies are attached, or they would be
        // counted as signals of the undo.
        QTest::qWait(100);
        QSignalSpy added(store, &PersonManager::contactAddedToPerson);
        QSignalSpy removed(store, &PersonManager::contactRemovedFromPerson);
        QVERIFY(MergeJournal::undoLatest().succeeded);
        QCOMPARE(direct.dump(), before);
        // The undo takes a, b, c and f out of second, four removals, and puts a, b and c back into
        // first, three additions. f goes back to belonging to nobody.
        QTRY_COMPARE(added.count(), 3);
        QCOMPARE(removed.count(), 4);
        QTest::qWait(300); // and the bus echo is not relayed a second time
        QCOMPARE(added.count(), 3);

        // Two batches, undone newest first: d returns to its person, then the whole of first comes
        // back.
        QVERIFY(store->unmergeContact(first));
        QVERIFY(store->unmergeContact(uri(QStringLiteral("d"))));
        QVERIFY(MergeJournal::undoLatest().succeeded);
        QVERIFY(MergeJournal::undoLatest().succeeded);
        QCOMPARE(direct.dump(), before);
    }

    // Another process changed some contacts after the batch: those stay as they are now.
    void changedSince()
    {
        PersonManager *store = PersonManager::instance();
        QStringList contacts;
        for (const QChar letter : QStringLiteral("abcdef")) {
            contacts.append(uri(letter));
        }
        const QString person = store->mergeContacts(contacts);
        QVERIFY(!person.isEmpty());
        const qint64 batch = latest();
        // The second contact, b, is taken out and left loose. Further down, d is taken out and put
        // into the other process's person, so both differ from what the batch left.
        QCOMPARE(run(QStringLiteral("zelvo_mergehelper"), {QStringLiteral("unmerge"), contacts.at(1)}), QStringList());
        QCOMPARE(run(QStringLiteral("zelvo_mergehelper"), {QStringLiteral("merge"), uri(QStringLiteral("x")), uri(QStringLiteral("y"))}), QStringList());
        const QString other = store->personUriForContact(uri(QStringLiteral("x")));
        QCOMPARE(run(QStringLiteral("zelvo_mergehelper"), {QStringLiteral("unmerge"), contacts.at(3)}), QStringList());
        QCOMPARE(run(QStringLiteral("zelvo_mergehelper"), {QStringLiteral("merge"), other, contacts.at(3)}), QStringList());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Undoing batch .* left alone 2 contacts that were changed since")));
        const MergeJournal::UndoResult undone = MergeJournal::undo(batch);
        QVERIFY(undone.succeeded);
        QCOMPARE(undone.leftAlone, (QStringList{contacts.at(1), contacts.at(3)}));
        // Six contacts less the two left alone: a, c, e and f return to belonging to nobody, which
        // empties the person.
        QCOMPARE(undone.restored.size(), 4);
        QVERIFY(store->contactsForPersonUri(person).isEmpty());
        QVERIFY(store->personUriForContact(contacts.at(1)).isNull());
        QCOMPARE(store->personUriForContact(contacts.at(3)), other);
    }

    // A person number the batch emptied and another process handed out again is a stranger's now.
    void numberHandedOutAgain_data()
    {
        QTest::addColumn<bool>("hugeRow");
        QTest::newRow("plain table") << false;
        // Another program's row beyond the store's range must not be where new numbers start.
        QTest::newRow("beside a row numbered 2^63-1") << true;
    }

    void numberHandedOutAgain()
    {
        QFETCH(bool, hugeRow);
        PersonManager *store = PersonManager::instance();
        const QString a = uri(QStringLiteral("a"));
        const QString b = uri(QStringLiteral("b"));
        const QString person = store->mergeContacts({a, b});
        QVERIFY(!person.isEmpty());
        // Empties the person, which frees its number for the next merge. This unmerge is the batch
        // undone below.
        QVERIFY(store->unmergeContact(person));
        const qint64 batch = latest();
        QCOMPARE(run(QStringLiteral("zelvo_mergehelper"), {QStringLiteral("merge"), uri(QStringLiteral("s")), uri(QStringLiteral("t"))}), QStringList());
        // Makes sure of the situation under test: the other process really was given the same
        // number.
        QCOMPARE(store->personUriForContact(uri(QStringLiteral("s"))), person);
        if (hugeRow) {
            // Declared before the query, so the query is destroyed first and the connection is
            // free when Direct removes it.
            Direct direct(m_path);
            QSqlQuery insert(QSqlDatabase::database(QStringLiteral("direct")));
            QVERIFY(insert.exec(QStringLiteral("INSERT INTO persons (contactID, personID) VALUES ('%1', 9223372036854775807)").arg(uri(QStringLiteral("huge")))));
        }

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Undoing batch .* new persons")));
        QVERIFY(MergeJournal::undo(batch).succeeded);
        const QString restored = store->personUriForContact(a);
        QVERIFY(!restored.isEmpty());
        QVERIFY(restored != person);
        bool isNumber = false;
        // The number follows the first eight characters of a person's URI. It has to lie between 1
        // and 2^53 - 1, so a new number counted on from the huge row would be caught here.
        const qlonglong number = restored.mid(8).toLongLong(&isNumber);
        QVERIFY2(isNumber && number >= 1 && number <= (Q_INT64_C(1) << 53) - 1, qPrintable(restored));
        QCOMPARE(store->personUriForContact(b), restored);
        // The other process's s and t keep their person to themselves.
        QCOMPARE(store->contactsForPersonUri(person).size(), 2);
    }

    void nothingToUndo()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No batch")));
        QVERIFY(!MergeJournal::undo(-5).succeeded);
        // Only batches of the given origin are considered, so there is nothing to undo although
        // the journal holds batches of others.
        const MergeJournal::UndoResult none = MergeJournal::undoLatest(QStringLiteral("nobody"));
        QVERIFY(!none.succeeded);
        QCOMPARE(none.batch, -1);
        QVERIFY(!MergeJournal::undo(999999).succeeded);
    }

    // Killed in the middle of an undo of 5,000 contacts, the file holds all of it or none.
    void killedDuringUndo()
    {
        const int size = 5000;
        bool sawHalfWritten = false;
        // Repeats until a kill has landed inside a transaction, twelve times at most, with a new
        // file for each attempt.
        for (int attempt = 0; attempt < 12 && !sawHalfWritten; ++attempt) {
            const QString path = m_dir.filePath(QStringLiteral("killed%1").arg(attempt));
            QProcess process;
            process.start(helperPath(QStringLiteral("zelvo_aparthelper")), {path, QStringLiteral("undoloop"), QString::number(size)});
            QVERIFY(process.waitForStarted());
            int round = -1;
            // Cycles through 1, 2 and 3, so that the kill does not always hit the same round.
            const int wanted = 1 + attempt % 3;
            // The helper announces each undo with a line "undoing N". If it prints nothing for 30
            // seconds the loop ends, and the check below it fails.
            while (round < wanted && process.waitForReadyRead(30000)) {
                while (process.canReadLine()) {
                    const QString line = QString::fromUtf8(process.readLine()).trimmed();
                    if (line.startsWith(QLatin1String("undoing "))) {
                        round = line.mid(8).toInt();
                    }
                }
            }
            QVERIFY(round >= wanted);
            // Into the undo: a few milliseconds after it began, a little later each time.
            QThread::usleep(1000 * (attempt * 3));
            ::kill(process.processId(), SIGKILL);
            // Waits until the process is really gone, and its file locks with it.
            process.waitForFinished();
            // A journal file left beside the database shows that a transaction was open. Look for
            // it before Direct connects, because SQLite rolls the transaction back and removes the
            // file on the next access.
            sawHalfWritten = sawHalfWritten || QFile::exists(path + QStringLiteral("-journal"));

            Direct direct(path);
            // Goes one round past the last announced one, as the helper may have moved on before
            // the kill.
            for (int r = 0; r <= round + 1; ++r) {
                // arg() leaves the double percent sign as it is, and LIKE reads it like a single
                // one. The dash after the number keeps round 1 from also matching round 10.
                const qlonglong rows = direct.count(QStringLiteral("SELECT count(*) FROM persons WHERE contactID LIKE 'loop-%1-%%'").arg(r));
                const qlonglong recorded = direct.count(QStringLiteral("SELECT count(*) FROM undoChanges WHERE contactID LIKE 'loop-%1-%%'").arg(r));
                QVERIFY2(rows == 0 || rows == size, qPrintable(QStringLiteral("round %1: %2 rows").arg(r).arg(rows)));
                // The journal agrees: a batch still there has not been undone.
                QCOMPARE(recorded, rows);
            }
            // Rounds undone completely leave no rows, so at most the person of the interrupted
            // round is present.
            QCOMPARE(direct.count(QStringLiteral("SELECT count(DISTINCT personID) FROM persons")) <= 1, true);
        }
        // Where a kill lands depends on the machine's timing, so missing the transaction each time
        // is only reported and not a failure.
        if (!sawHalfWritten) {
            qWarning("no kill landed inside a transaction; the checks above still held");
        }
    }
};

// Creates a QCoreApplication, which is enough for the store's signals and needs no display.
QTEST_GUILESS_MAIN(MergeJournalTest)

#include "tst_mergejournal.moc"
