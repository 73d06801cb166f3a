/*
 * Tests the record of contacts that the user says are different people, from storing it to its
 * effect on searching and merging. KeptApart writes pairs of contacts to the database that
 * PersonManager also uses and announces changes by signals. A helper program changes the same
 * database from another process, and a second bus connection sends notices that the table does not
 * support. DuplicatesFinder must leave recorded pairs out of its results, and MatchesSolver must
 * not join them, even through a third contact. The store is shared by all tests, so each run works
 * with contact URIs of its own.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "duplicatesfinder.h"
#include "fakedatasource.h"
#include "keptapart.h"
#include "matchessolver.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

using Pairs = QVector<QPair<QString, QString>>;
using RowPairs = QVector<QPair<int, int>>;

namespace
{
// Path and interface of the change notices, used by otherProcess() to send signals in the same
// form.
const QString s_busPath = QStringLiteral("/Zelvo");
const QString s_busInterface = QStringLiteral("org.vantle.Zelvo");

QString helperPath()
{
    // With ZELVO_BUILD_DIR unset the path starts at /bin, and the existence check in
    // initTestCase() stops the run unless a helper is there.
    return qEnvironmentVariable("ZELVO_BUILD_DIR") + QStringLiteral("/bin/autotests/zelvo_aparthelper");
}

// Turns each caught signal into "first second", in the order of emission, so a test can compare
// the signals and their order with a plain list.
QStringList signalLog(const QSignalSpy &spy)
{
    QStringList log;
    for (const QList<QVariant> &arguments : spy) {
        log.append(arguments.at(0).toString() + QLatin1Char(' ') + arguments.at(1).toString());
    }
    return log;
}

// Makes results comparable: the two URIs are sorted within a pair and the pairs among themselves,
// so neither the order of rows in the model nor the order in which the finder reports them
// matters.
QStringList resultPairs(const QList<Match> &matches)
{
    QStringList pairs;
    for (const Match &match : matches) {
        QStringList uris{match.indexA.data(PersonsModel::PersonUriRole).toString(), match.indexB.data(PersonsModel::PersonUriRole).toString()};
        uris.sort();
        pairs.append(uris.join(QLatin1Char(' ')));
    }
    pairs.sort();
    return pairs;
}
}

class KeptApartTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    int m_run = 0;
    QString m_prefix;

    // Reads the persons table through a connection of its own, bypassing PersonManager, so the
    // test sees what is really in the file. The rowid is part of each line, so a row that was
    // deleted and inserted again under a new rowid would show as well. If the file can't be opened
    // the list is empty.
    QStringList persons() const
    {
        QStringList rows;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(m_path);
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT rowid, contactID, personID FROM persons ORDER BY rowid"), db);
            while (query.next()) {
                rows.append(query.value(0).toString() + QLatin1Char(' ') + query.value(1).toString() + QLatin1Char(' ') + query.value(2).toString());
            }
        }
        // Qt wants no handle left on a connection when it is removed. The query went out of scope
        // with the block above, and this drops the last copy of the database object.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        return rows;
    }

    // Runs the helper program on the same database file and blocks until it ends. The path goes
    // first, then the arguments, such as "keep" and two URIs. A failed start, a crash, a non-zero
    // exit code or more than 30 seconds all count as failure, with the helper's error output in
    // the log.
    bool helper(const QStringList &arguments)
    {
        QProcess process;
        process.start(helperPath(), QStringList{m_path} + arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            qWarning() << "helper" << arguments << "failed:" << process.readAllStandardError();
            return false;
        }
        return true;
    }

    QString uri(const QString &name) const
    {
        return m_prefix + name;
    }

    // A fake source with a contact per name, all called "Ann Lee" unless given otherwise.
    FakeDataSource *makeSource(const QStringList &names, const QString &fullName = QStringLiteral("Ann Lee"))
    {
        auto *source = new FakeDataSource;
        // Sets a plugin map holding just this source. Tests call makeSource() before they create a
        // PersonsModel, so that the model loads these contacts.
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
        for (const QString &name : names) {
            source->addFakeContact(uri(name), {{AbstractContact::NameProperty, fullName}});
        }
        return source;
    }

    // Runs one search and waits up to ten seconds for it. The results are copied in the finished
    // handler while the job is certainly alive, not read from the finder after the wait. With an
    // empty URI the search covers all persons, otherwise the pairs of that one person. A search
    // that runs into the time limit also gives an empty list.
    QList<Match> find(PersonsModel *model, const QString &specific = QString())
    {
        auto *finder = new DuplicatesFinder(model, this);
        finder->setSpecificPerson(specific);
        QList<Match> results;
        connect(finder, &VJob::finished, this, [&results](VJob *job) { results = static_cast<DuplicatesFinder *>(job)->results(); });
        QSignalSpy finished(finder, &VJob::finished);
        finder->start();
        finished.wait(10000);
        return results;
    }

    // Runs the solver on the given matches and returns whether its finished signal came within ten
    // seconds. It does not tell which matches were applied, so callers look at the store
    // afterwards.
    bool solve(const QList<Match> &matches, PersonsModel *model)
    {
        auto *solver = new MatchesSolver(matches, model, this);
        QSignalSpy finished(solver, &VJob::finished);
        solver->start();
        return finished.wait(10000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("persondb"));
        PersonManager::instance(m_path);
        QVERIFY(QFile::exists(helperPath()));
    }

    void init()
    {
        // The store keeps what earlier tests did, so each test has contacts of its own.
        m_prefix = QStringLiteral("t%1://").arg(++m_run);
    }

    void recordForgetAsk()
    {
        KeptApart *apart = KeptApart::instance();
        QSignalSpy kept(apart, &KeptApart::contactsKeptApart);
        QSignalSpy forgotten(apart, &KeptApart::contactsNoLongerKeptApart);
        // Contacts a and b become one person, which the test then keeps apart from the single
        // contact c.
        const QString person = PersonManager::instance()->mergeContacts({uri(QStringLiteral("a")), uri(QStringLiteral("b"))});
        QVERIFY(!person.isEmpty());
        const QStringList rowsBefore = persons();

        QVERIFY(apart->keepApart({person, uri(QStringLiteral("c"))}));
        // The person stands for both of its contacts, so one call records two pairs, a with c and
        // b with c. Nothing is recorded between a and b, as they belong to the same person.
        const Pairs expected{{uri(QStringLiteral("a")), uri(QStringLiteral("c"))}, {uri(QStringLiteral("b")), uri(QStringLiteral("c"))}};
        Pairs pairs = apart->pairs();
        std::sort(pairs.begin(), pairs.end());
        QCOMPARE(pairs, expected);
        QVERIFY(apart->areKeptApart(person, uri(QStringLiteral("c"))));
        // The question is symmetric, and it may name a person or one of its contacts.
        QVERIFY(apart->areKeptApart(uri(QStringLiteral("c")), person));
        QVERIFY(apart->areKeptApart(uri(QStringLiteral("a")), uri(QStringLiteral("c"))));
        QVERIFY(!apart->areKeptApart(uri(QStringLiteral("a")), uri(QStringLiteral("b"))));
        QVERIFY(!apart->areKeptApart(person, uri(QStringLiteral("d"))));
        // Recording pairs must leave the persons table untouched, down to its row ids.
        QCOMPARE(persons(), rowsBefore);

        // Announced from the event loop, once each, although the bus echoes them too.
        QVERIFY(kept.isEmpty());
        QTRY_COMPARE(kept.count(), 2);
        // The count is already right here. The extra wait gives a late echo from the bus time to
        // arrive and show up as a third signal.
        QTest::qWait(300);
        QCOMPARE(signalLog(kept),
            (QStringList{uri(QStringLiteral("a")) + QLatin1Char(' ') + uri(QStringLiteral("c")),
                uri(QStringLiteral("b")) + QLatin1Char(' ') + uri(QStringLiteral("c"))}));

        // Recording it again changes nothing and says nothing.
        QVERIFY(apart->keepApart({uri(QStringLiteral("c")), person}));
        QTest::qWait(300);
        QCOMPARE(kept.count(), 2);

        QVERIFY(apart->forget({uri(QStringLiteral("c")), person}));
        QVERIFY(!apart->areKeptApart(person, uri(QStringLiteral("c"))));
        // Expects the whole table to be empty, not just this test's pairs. It holds because no
        // test before this one leaves a record behind, so tests that do must stay below it.
        QVERIFY(apart->pairs().isEmpty());
        QTRY_COMPARE(forgotten.count(), 2);
        QTest::qWait(300);
        QCOMPARE(forgotten.count(), 2);
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("uris");
        // Tells whether an entry stands for no contact at all, in which case a second warning is
        // expected besides the refusal.
        QTest::addColumn<bool>("namesNothing");
        QTest::newRow("one person") << QStringList{QStringLiteral("a")} << false;
        QTest::newRow("the same person twice") << QStringList{QStringLiteral("a"), QStringLiteral("a")} << false;
        // Well formed, but no person has this number, so there is no contact to record.
        QTest::newRow("a person without contacts") << QStringList{QStringLiteral("zelvo://999"), QStringLiteral("a")} << true;
        QTest::newRow("an empty URI") << QStringList{QString(), QStringLiteral("a")} << true;
        // The leading zero makes this an invalid person URI; it must not be read as person 1.
        QTest::newRow("no valid person URI") << QStringList{QStringLiteral("zelvo://01"), QStringLiteral("a")} << true;
    }

    void refused()
    {
        QFETCH(QStringList, uris);
        QFETCH(bool, namesNothing);
        for (QString &entry : uris) {
            if (!entry.isEmpty() && !entry.startsWith(QLatin1String("zelvo://"))) {
                entry = uri(entry);
            }
        }
        KeptApart *apart = KeptApart::instance();
        QSignalSpy kept(apart, &KeptApart::contactsKeptApart);
        const Pairs before = apart->pairs();
        // QtTest fails the test if an announced message does not come, so this also checks that
        // the warning is given.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Couldn't keep apart")));
        if (namesNothing) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Not counting")));
        }
        QVERIFY(!apart->keepApart(uris));
        // Compared with the earlier state instead of with an empty list, since the store is shared
        // between tests.
        QCOMPARE(apart->pairs(), before);
        QTest::qWait(100);
        QVERIFY(kept.isEmpty());
    }

    // Another process's record reaches this one's signals; notices the table does not bear out do not.
    void otherProcess()
    {
        KeptApart *apart = KeptApart::instance();
        QSignalSpy kept(apart, &KeptApart::contactsKeptApart);
        QSignalSpy forgotten(apart, &KeptApart::contactsNoLongerKeptApart);
        const QString a = uri(QStringLiteral("a"));
        const QString b = uri(QStringLiteral("b"));
        // The helper is given b before a, yet the signal below is expected as a, then b: the order
        // in which a pair is named does not carry over.
        QVERIFY(helper({QStringLiteral("keep"), b, a}));
        // Asked before the event loop has run again, so the answer has to come from the table and
        // not from a notice that is still waiting.
        QVERIFY(apart->areKeptApart(a, b));
        QTRY_COMPARE(signalLog(kept), QStringList{a + QLatin1Char(' ') + b});

        // A separate, named connection, so that the notices come from a different bus client than
        // this process's default connection.
        QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("peer"));
        auto notice = [&peer](const QString &name, const QString &first, const QString &second) {
            QDBusMessage message = QDBusMessage::createSignal(s_busPath, s_busInterface, name);
            message << first << second;
            return peer.send(message);
        };
        // None of these four may lead to a signal. The first names a pair that is not in the
        // table, the second claims that a recorded pair is gone, the third has a person's URI
        // where a contact belongs, and the fourth names one contact twice.
        QVERIFY(notice(QStringLiteral("ContactsKeptApart"), a, uri(QStringLiteral("stranger"))));
        QVERIFY(notice(QStringLiteral("ContactsNoLongerKeptApart"), a, b));
        QVERIFY(notice(QStringLiteral("ContactsKeptApart"), QStringLiteral("zelvo://1"), b));
        QVERIFY(notice(QStringLiteral("ContactsKeptApart"), a, a));
        // Each call covers one message, so the repeated line means that two warnings are expected.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring \"ContactsKeptApart\"")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Ignoring \"ContactsKeptApart\"")));
        QTest::qWait(500);
        // Still the one signal from the helper's real record; the four notices added none.
        QCOMPARE(kept.count(), 1);
        QVERIFY(forgotten.isEmpty());

        QVERIFY(helper({QStringLiteral("forget"), a, b}));
        QVERIFY(!apart->areKeptApart(a, b));
        QTRY_COMPARE(signalLog(forgotten), QStringList{a + QLatin1Char(' ') + b});
        QDBusConnection::disconnectFromBus(QStringLiteral("peer"));
    }

    // Another process says two persons differ: the next search, without a restart, leaves them out.
    void finderLeavesOut()
    {
        makeSource({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        PersonsModel model;
        QTRY_VERIFY(model.isInitialized());
        const QString a = uri(QStringLiteral("a"));
        const QString b = uri(QStringLiteral("b"));
        const QString c = uri(QStringLiteral("c"));
        // Three persons with the same name give three pairs, which is the starting point for the
        // exclusions below.
        QCOMPARE(resultPairs(find(&model)), (QStringList{a + QLatin1Char(' ') + b, a + QLatin1Char(' ') + c, b + QLatin1Char(' ') + c}));

        QVERIFY(helper({QStringLiteral("keep"), a, b}));
        QCOMPARE(resultPairs(find(&model)), (QStringList{a + QLatin1Char(' ') + c, b + QLatin1Char(' ') + c}));
        // A search for one person must respect the record too: a has two namesakes, and b is left
        // out.
        QCOMPARE(resultPairs(find(&model, a)), QStringList{a + QLatin1Char(' ') + c});

        // A merged person stands for all of its contacts.
        QVERIFY(!PersonManager::instance()->mergeContacts({c, uri(QStringLiteral("x"))}).isEmpty());
        // The merge reaches the model a little later. The search has to wait until c no longer has
        // a row of its own, or it would still compare the single contact.
        QTRY_VERIFY(model.indexForPersonUri(c) == QModelIndex());
        // Contact x is not in the fake source, it is merely merged with c. Keeping x apart from b
        // must therefore rule out the merged person and b, which leaves a with the merged person.
        QVERIFY(helper({QStringLiteral("keep"), uri(QStringLiteral("x")), b}));
        // The expected string puts a first because resultPairs() sorts, and "t" comes before the
        // "z" of a person URI.
        QCOMPARE(resultPairs(find(&model)), QStringList{a + QLatin1Char(' ') + PersonManager::instance()->personUriForContact(c)});
    }

    // A and B are kept apart; C (and D) match both. No chain of matches may join A and B.
    void solverChain_data()
    {
        QTest::addColumn<RowPairs>("pairs");
        QTest::addColumn<QStringList>("expected");
        // Rows: a 0, b 1, c 2, d 3.
        QTest::newRow("c joins a, then b is kept out")
            << RowPairs{{2, 0}, {2, 1}} << QStringList{QStringLiteral("a c"), QStringLiteral("b"), QStringLiteral("d")};
        // First c joins a and d joins b. The last match, d with c, would then put a and b into one
        // person, so it must be skipped although c and d themselves are not kept apart.
        QTest::newRow("two groups that would meet") << RowPairs{{2, 0}, {3, 1}, {3, 2}} << QStringList{QStringLiteral("a c"), QStringLiteral("b d")};
        // The match of a and b is refused, and the solver must still go on to the next one, c with
        // d.
        QTest::newRow("the pair itself") << RowPairs{{1, 0}, {3, 2}} << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c d")};
    }

    void solverChain()
    {
        QFETCH(RowPairs, pairs);
        QFETCH(QStringList, expected);
        makeSource({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
        PersonsModel model;
        QTRY_VERIFY(model.isInitialized());
        // The matches are built by hand below, because the finder would already leave out a with b
        // and the solver would not be put to the test.
        QVERIFY(KeptApart::instance()->keepApart({uri(QStringLiteral("a")), uri(QStringLiteral("b"))}));
        QList<Match> matches;
        for (const auto &pair : qAsConst(pairs)) {
            // A number in the row becomes a letter: 2 gives 'a' + 2, which is "c", so the pair {2,
            // 0} means c with a.
            const QModelIndex first = model.indexForPersonUri(uri(QString(QLatin1Char('a' + pair.first))));
            const QModelIndex second = model.indexForPersonUri(uri(QString(QLatin1Char('a' + pair.second))));
            // Persistent indexes follow their rows when the model changes, which it does while
            // persons are being merged.
            matches.append(Match({Match::NameMatch}, QPersistentModelIndex(first), QPersistentModelIndex(second)));
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Skipping the match of .* which are kept apart")));
        QVERIFY(solve(matches, &model));

        QStringList groups;
        for (const QChar letter : QStringLiteral("abcd")) {
            // Rebuilds the groups from the store. A contact that belongs to no person has an empty
            // person URI and counts as a group of its own, under its letter.
            const QString person = PersonManager::instance()->personUriForContact(uri(letter));
            QStringList members;
            for (const QString &contact : PersonManager::instance()->contactsForPersonUri(person)) {
                members.append(contact.mid(m_prefix.size()));
            }
            members.sort();
            const QString group = person.isEmpty() ? QString(letter) : members.join(QLatin1Char(' '));
            // A group is met once for each of its members: both a and c lead to "a c", which is
            // listed once.
            if (!groups.contains(group)) {
                groups.append(group);
            }
        }
        groups.sort();
        QCOMPARE(groups, expected);
    }

    // The user changed their mind: merging the persons forgets the record between them, and
    // a merge that fails keeps it.
    void mergeForgets()
    {
        KeptApart *apart = KeptApart::instance();
        PersonManager *store = PersonManager::instance();
        const QString a = uri(QStringLiteral("a"));
        const QString b = uri(QStringLiteral("b"));
        const QString c = uri(QStringLiteral("c"));
        // Puts b into a person of its own, which makes the first merge below fail.
        QVERIFY(!store->mergeContacts({b, uri(QStringLiteral("elsewhere"))}).isEmpty());
        QVERIFY(apart->keepApart({a, b, c}));
        QSignalSpy forgotten(apart, &KeptApart::contactsNoLongerKeptApart);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Couldn't add")));
        // Contact b already belongs to a person and is named here as a single contact, so it can't
        // be added to a new one. The record between a and b has to survive this failure.
        QVERIFY(store->mergeContacts({a, b}).isEmpty());
        QVERIFY(apart->areKeptApart(a, b));

        const QString person = store->mergeContacts({a, c});
        QVERIFY(!person.isEmpty());
        QVERIFY(!apart->areKeptApart(a, c));
        // Merging a with c forgets the pair a and c alone. The record between a and b stays, and
        // through a it now holds for the whole new person.
        QVERIFY(apart->areKeptApart(a, b));
        QVERIFY(apart->areKeptApart(person, b));
        QTRY_COMPARE(signalLog(forgotten), QStringList{a + QLatin1Char(' ') + c});
    }

    // Programs that only know the persons table find it as it was.
    void tableOfItsOwn()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("schema"));
        db.setDatabaseName(m_path);
        QVERIFY(db.open());
        QSqlQuery query(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'persons'"), db);
        QVERIFY(query.next());
        // SQLite keeps the text of the CREATE statement, so this compares it character by
        // character. Even a change of spacing in the statement would fail here.
        QCOMPARE(query.value(0).toString(), QStringLiteral("CREATE TABLE persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL)"));
        // The pairs are in a separate table; the query succeeds if that table exists, whatever it
        // holds.
        QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM keptApart")));
        // Both the query and the database handle have to be released before the connection is
        // removed.
        query = QSqlQuery();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("schema"));
    }
};

// Signals, timers and jobs need an event loop but no windows, so a core application is enough.
QTEST_GUILESS_MAIN(KeptApartTest)

#include "tst_keptapart.moc"
