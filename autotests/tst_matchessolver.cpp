/*
 * Runs a merge job against a real store in a temporary directory and compares the persons it
 * leaves with the expected groups. Before every test, init() installs a new source with six
 * contacts; the test then builds a persons model, turns row pairs into matches and passes them to
 * solve(), which runs the job and copies its report into members. storedGroups() reads the store
 * back as letters. The store is opened once and shared by the tests, so the URI prefix of each run
 * is what keeps them apart. Matches hold persistent indexes, so the model must exist before them.
 */
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "fakedatasource.h"
#include "matchessolver.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

using Pairs = QVector<QPair<int, int>>; // rows (indexA, indexB) of the matches
using Groups = QList<QStringList>; // expected persons, by the letters of their contacts

namespace
{
// The row numbers in the tests and the count of 6 in groups() depend on the order and number of
// these letters.
const QString s_letters = QStringLiteral("abcdef");

// The persons of the store that hold contacts of this test run, as sorted lists of letters.
Groups storedGroups(const QString &prefix)
{
    const QMultiHash<QString, QString> persons = PersonManager::instance()->allPersons();
    Groups groups;
    // A multi-hash lists a person once per contact; the unique keys make each person yield a
    // single group.
    const QStringList keys = persons.uniqueKeys();
    for (const QString &person : keys) {
        QStringList letters;
        const QStringList contacts = persons.values(person);
        for (const QString &contact : contacts) {
            if (contact.startsWith(prefix)) {
                letters.append(contact.mid(prefix.size()));
            }
        }
        // Persons merged by other runs have no contact with this prefix and are left out. A person
        // with a single contact of this run still counts as a group.
        if (!letters.isEmpty()) {
            letters.sort();
            groups.append(letters);
        }
    }
    // Hash order is unspecified, so letters and groups are both sorted; expected values must be
    // written in that order.
    std::sort(groups.begin(), groups.end());
    return groups;
}
}

class MatchesSolverTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeDataSource *m_source = nullptr;
    QString m_prefix;
    int m_run = 0;

    // The report of the last run, read in the finished handler as a job's users must.
    int m_error = -1;
    QString m_errorText;
    QList<QStringList> m_failedGroups;
    QStringList m_merged;

    // Returns true only if the job waits for the event loop, finishes within ten seconds, emits
    // its result once and ends with the expected error. It warns and returns false otherwise,
    // because QVERIFY returns without a value and cannot be used in a bool function.
    bool solve(const QList<Match> &matches, PersonsModel *model, int expectedError = VJob::NoError)
    {
        auto *solver = new MatchesSolver(matches, model, this);
        connect(solver, &VJob::finished, this, [this](VJob *job) {
            auto *done = static_cast<MatchesSolver *>(job);
            m_error = done->error();
            m_errorText = done->errorText();
            m_failedGroups = done->failedGroups();
            m_merged = done->mergedPersonUris();
        });
        // Both spies are attached before start(), so that even a signal emitted from within
        // start() is recorded.
        QSignalSpy finished(solver, &VJob::finished);
        QSignalSpy result(solver, &VJob::result);
        solver->start();
        // This has to be checked before wait(), which only reacts to signals that arrive from then
        // on.
        if (!finished.isEmpty()) {
            qWarning("the solver did not wait for the event loop");
            return false;
        }
        if (!finished.wait(10000) || result.count() != 1) {
            qWarning("the solver did not report its result once");
            return false;
        }
        // Only the address of the job is compared; its state comes from the members that the
        // handler filled.
        if (finished.first().first().value<VJob *>() != solver || m_error != expectedError) {
            qWarning("the solver reported another outcome or another job");
            return false;
        }
        return true;
    }

    // The pair {1, 0} becomes a match with b as indexA and a as indexB. The reason is set by hand
    // although the names differ, so a test can join contacts that a comparison would not.
    QList<Match> matchesOf(const PersonsModel &model, const Pairs &pairs)
    {
        QList<Match> matches;
        for (const auto &pair : pairs) {
            matches.append(Match({Match::NameMatch}, QPersistentModelIndex(model.index(pair.first, 0)), QPersistentModelIndex(model.index(pair.second, 0))));
        }
        return matches;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // refusedGroupDoesNotStopTheOthers() opens the same file directly, so the path there must
        // stay equal to this one.
        PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
    }

    void init()
    {
        // Contacts of every test get their own URIs, as the store keeps what earlier tests merged.
        m_prefix = QStringLiteral("fake://run%1-").arg(++m_run);
        m_source = new FakeDataSource;
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});
        // Contacts go in alphabetically before a test creates its model; the row numbers in the
        // tables rely on this.
        for (const QChar letter : s_letters) {
            m_source->addFakeContact(m_prefix + letter, {{AbstractContact::NameProperty, QString(letter)}});
        }
    }

    void groups_data()
    {
        QTest::addColumn<Pairs>("pairs");
        QTest::addColumn<Groups>("expected");

        // Rows 0 to 5 hold the contacts a to f.
        QTest::newRow("nothing") << Pairs{} << Groups{};
        QTest::newRow("one pair") << Pairs{{1, 0}} << Groups{{QStringLiteral("a"), QStringLiteral("b")}};
        QTest::newRow("two with one") << Pairs{{1, 0}, {2, 0}} << Groups{{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}};
        QTest::newRow("two pairs") << Pairs{{1, 0}, {3, 2}} << Groups{{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c"), QStringLiteral("d")}};
        // Contacts a and c have no match of their own and end up together only through b.
        QTest::newRow("chain") << Pairs{{1, 0}, {2, 1}} << Groups{{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}};
        QTest::newRow("three alike") << Pairs{{1, 0}, {2, 0}, {2, 1}} << Groups{{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}};
        // The first three pairs give ab, cd and ef; the match of c with b then joins the first
        // two, leaving abcd and ef.
        QTest::newRow("a match joins two groups") << Pairs{{1, 0}, {3, 2}, {5, 4},
            {2, 1}} << Groups{{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}, {QStringLiteral("e"), QStringLiteral("f")}};
        // After d and a join ab with cd, e arrives through b and f through c, so members of both
        // former groups must lead to the joined one.
        QTest::newRow("joined groups grow on") << Pairs{{1, 0}, {3, 2}, {3, 0}, {4, 1},
            {5, 2}} << Groups{{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f")}};
        // The reversed pair must yield neither a second person nor a second merge.
        QTest::newRow("the same pair twice") << Pairs{{1, 0}, {0, 1}} << Groups{{QStringLiteral("a"), QStringLiteral("b")}};
    }

    void groups()
    {
        QFETCH(Pairs, pairs);
        QFETCH(Groups, expected);
        PersonsModel model;
        QVERIFY(solve(matchesOf(model, pairs), &model));
        QCOMPARE(storedGroups(m_prefix), expected);
        QCOMPARE(m_merged.size(), expected.size());
        QVERIFY(m_failedGroups.isEmpty());
        QVERIFY(m_errorText.isEmpty());
        // The model follows once the store's announcements arrive.
        int persons = 6;
        // A group of n contacts takes n - 1 rows away: abcd and ef leave 6 - 3 - 1 = 2.
        for (const QStringList &group : expected) {
            persons -= group.size() - 1;
        }
        QTRY_COMPARE(model.rowCount(), persons);
    }

    void groupWithMergedPerson()
    {
        // A match between an already merged person and a contact adds the contact to that person.
        PersonsModel model;
        const QString person = PersonManager::instance()->mergeContacts({m_prefix + QLatin1Char('a'), m_prefix + QLatin1Char('b')});
        QVERIFY(!person.isEmpty());
        // Six contacts with two merged make five rows. The wait is needed because the new person's
        // row is looked up next.
        QTRY_COMPARE(model.rowCount(), 5);
        const QModelIndex personRow = model.indexForPersonUri(person);
        const QModelIndex contactRow = model.indexForPersonUri(m_prefix + QLatin1Char('c'));
        QVERIFY(personRow.isValid() && contactRow.isValid());
        QVERIFY(solve({Match({Match::NameMatch}, QPersistentModelIndex(personRow), QPersistentModelIndex(contactRow))}, &model));
        // The person keeps its URI when it grows, instead of being replaced by a new one.
        QCOMPARE(PersonManager::instance()->personUriForContact(m_prefix + QLatin1Char('c')), person);
        QCOMPARE(storedGroups(m_prefix), (Groups{{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}}));
    }

    void removedRowsAreSkipped()
    {
        PersonsModel model;
        const QList<Match> matches = matchesOf(model, {{1, 0}, {3, 2}});
        // Contact a is indexB of the first match, which becomes invalid. The persistent indexes of
        // the second match still point at c and d after the rows move up.
        m_source->removeFakeContact(m_prefix + QLatin1Char('a'));
        QVERIFY(!matches.first().indexB.isValid());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no longer in the model")));
        QVERIFY(solve(matches, &model));
        QCOMPARE(storedGroups(m_prefix), (Groups{{QStringLiteral("c"), QStringLiteral("d")}}));
        // An invalid index must not reach the store as an empty contact URI.
        QVERIFY(!PersonManager::instance()->allPersons().values().contains(QString()));
    }

    void refusedGroupDoesNotStopTheOthers()
    {
        PersonsModel model;
        const QList<Match> matches = matchesOf(model, {{1, 0}, {3, 2}});
        {
            // Another process merged b into a person and its announcement has not arrived:
            // the store refuses the group of a and b.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(m_dir.filePath(QStringLiteral("persondb")));
            QVERIFY(other.open());
            QSqlQuery insert(other);
            QVERIFY(insert.exec(QStringLiteral("INSERT INTO persons (contactID, personID) VALUES ('%1b', 999)").arg(m_prefix)));
        }
        // The block above ends the lifetime of the query and the handle first, as Qt requires
        // before a connection is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^error: failing to merge contacts: .*run\\d+-a.*run\\d+-b")));
        QVERIFY(solve(matches, &model, MatchesSolver::MergeFailedError));
        // Contact b stays alone in the person inserted above and a is in none, while c and d are
        // merged despite the refusal.
        QCOMPARE(storedGroups(m_prefix), (Groups{{QStringLiteral("b")}, {QStringLiteral("c"), QStringLiteral("d")}}));
        // The report names the refused group as it was handed to the store, and only it.
        QCOMPARE(m_failedGroups, (QList<QStringList>{{m_prefix + QLatin1Char('a'), m_prefix + QLatin1Char('b')}}));
        QCOMPARE(m_merged.size(), 1);
        QCOMPARE(PersonManager::instance()->contactsForPersonUri(m_merged.first()).size(), 2);
        // Two groups were handed over and one was refused, hence "1 of 2".
        QVERIFY2(m_errorText.startsWith(QStringLiteral("1 of 2 merges failed: (") + m_prefix + QLatin1Char('a')), qPrintable(m_errorText));
    }
};

// The job and the waits need an event loop but no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(MatchesSolverTest)

#include "tst_matchessolver.moc"
