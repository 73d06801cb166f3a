/*
 * Checks the duplicate search against plain comparisons of all pairs, over generated persons whose
 * names, addresses and numbers often collide, and against small lists written by hand. Before each
 * test function, and each of its data rows, init() registers a new fake source; the test fills it,
 * builds a PersonsModel on it and passes a finder to run(), which starts the job and waits for its
 * end. Matches are turned into short text lines, so comparisons cover their order as well as their
 * content. The person store is shared by all tests, so the one that merges contacts takes the
 * merge apart again.
 */
#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "duplicatesfinder.h"
#include "duplicatesreference.h"
#include "fakedatasource.h"
#include "heldtocpus.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"


using namespace Zelvo;

namespace
{
// The expected result of a search for one person: its record is compared with each other row in
// row order, and the person is on side A of every match. The finder has to give the same order,
// because the callers compare lists and not sets.
QList<Match> specificReference(const PersonsModel &model, const QString &personUri)
{
    QList<Match> matches;
    const QModelIndex person = model.indexForPersonUri(personUri);
    const auto record = person.data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i, 0);
        // Leaves out the person's own row, which would otherwise be compared with itself.
        if (index.data(PersonsModel::PersonUriRole) == QVariant(personUri)) {
            continue;
        }
        const QList<Match::MatchReason> reasons = Match::matchAt(record, index.data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>());
        if (!reasons.isEmpty()) {
            matches.append(Match(reasons, QPersistentModelIndex(person), QPersistentModelIndex(index)));
        }
    }
    return matches;
}

// Readable form of a result list, so that a failed comparison shows where the lists part.
QStringList describe(const QList<Match> &matches)
{
    QStringList lines;
    for (const Match &match : matches) {
        QStringList reasons;
        for (Match::MatchReason reason : match.reasons) {
            reasons.append(QString::number(reason));
        }
        // One line per match: row of side A, row of side B, then the reasons as numbers joined by
        // commas. "2 0 0" is row 2 matched with row 0 for reason 0, the one the name-only tests
        // expect. An index whose row has been removed would show as -1.
        lines.append(
            QString::number(match.indexA.row()) + QLatin1Char(' ') + QString::number(match.indexB.row()) + QLatin1Char(' ') + reasons.join(QLatin1Char(',')));
    }
    return lines;
}

// The pool must not be empty. The upper limit of bounded() is exclusive, so the position is always
// within the list.
QString pick(QRandomGenerator &random, const QStringList &pool)
{
    return pool.at(random.bounded(pool.size()));
}

// Persons drawn from small pools, written in the many ways people write the same thing, so
// that names, addresses and numbers collide often and in every combination.
QMap<QString, QVariantMap> collidingPersons(quint32 seed, int count)
{
    // One seed always gives the same persons, so a failing row can be repeated. An extra draw
    // anywhere below changes every person generated after it.
    QRandomGenerator random(seed);
    const QStringList firstNames{QStringLiteral("José"), QStringLiteral("Ann"), QStringLiteral("Zoë"), QStringLiteral("Øyvind"), QStringLiteral("Li"),
        QStringLiteral("Jean-Luc"), QStringLiteral("Bob"), QStringLiteral("Ana")};
    const QStringList lastNames{QStringLiteral("Müller"), QStringLiteral("Lee"), QStringLiteral("O'Brien"), QStringLiteral("Nakamura"), QStringLiteral("Smith"),
        QStringLiteral("Dubois"), QStringLiteral("Ng"), QStringLiteral("Weiß"), QStringLiteral("Kowalski"), QStringLiteral("García")};
    QMap<QString, QVariantMap> persons;
    for (int n = 0; n < count; ++n) {
        QVariantMap properties;
        // Of ten values, 0 gives no name, 1 to 3 the plain form, 4 and 5 "LAST, First", 6 and 7 a
        // decomposed lower-case form, and 8 and 9 a suffix.
        const int nameKind = random.bounded(10);
        const QString first = pick(random, firstNames);
        const QString last = pick(random, lastNames);
        const QString plain = first + QLatin1Char(' ') + last;
        if (nameKind == 0) {
            // no name
        } else if (nameKind < 4) {
            properties.insert(AbstractContact::NameProperty, plain);
        } else if (nameKind < 6) {
            // Upper-casing turns Weiß into WEISS, so this form can differ from the plain one in
            // length as well as in case. The explicit QString keeps the sum convertible to
            // QVariant even when Qt's string builder is enabled.
            properties.insert(AbstractContact::NameProperty, QString(last.toUpper() + QStringLiteral(", ") + first));
        } else if (nameKind < 8) {
            // Form D splits é into e and a combining accent: the same name to a reader, but other
            // code points.
            properties.insert(AbstractContact::NameProperty, plain.normalized(QString::NormalizationForm_D).toLower());
        } else {
            properties.insert(AbstractContact::NameProperty, QString(plain + QStringLiteral(" Jr.")));
        }

        QStringList emails;
        // Draws none, one or two addresses; the limit is drawn once, at the start of the loop.
        // With 2000 persons and one address each on average, every one of the 120 addresses is
        // drawn about 17 times, in four spellings.
        for (int e = random.bounded(3); e > 0; --e) {
            const QString address = QStringLiteral("user%1@example.org").arg(random.bounded(120));
            switch (random.bounded(4)) {
            case 0:
                emails.append(address);
                break;
            case 1:
                emails.append(address.toUpper());
                break;
            case 2:
                emails.append(QStringLiteral("mailto:") + address);
                break;
            default:
                emails.append(QStringLiteral("  ") + address + QStringLiteral(" "));
            }
        }
        if (!emails.isEmpty()) {
            // One time in three only the first address is stored, under the single-valued
            // property, and a second one is dropped. Otherwise the whole list goes under the other
            // property, so the search has to read both.
            if (random.bounded(3) == 0) {
                properties.insert(AbstractContact::EmailProperty, emails.first());
            } else {
                properties.insert(AbstractContact::AllEmailsProperty, emails);
            }
        }

        QStringList phones;
        for (int p = random.bounded(3); p > 0; --p) {
            // Padded to four digits, so 7 becomes 0007. Only 100 endings exist, which makes equal
            // numbers frequent.
            const QString tail = QStringLiteral("%1").arg(random.bounded(100), 4, 10, QLatin1Char('0'));
            switch (random.bounded(7)) {
            case 0:
                // This and the next two cases write one and the same number when read with a
                // British locale: +44 20 7946 0007, 020 7946 0007 and (020) 7946-0007.
                phones.append(QStringLiteral("+44 20 7946 ") + tail);
                break;
            case 1:
                phones.append(QStringLiteral("020 7946 ") + tail);
                break;
            case 2:
                phones.append(QStringLiteral("(020) 7946-") + tail);
                break;
            case 3:
                phones.append(QStringLiteral("+1 207 946 ") + tail); // same digits at the end, another country
                break;
            case 4:
                phones.append(QStringLiteral("12345678901234") + tail); // too long to parse
                break;
            case 5:
                // The same 18 digits as in the case above for an equal tail, differing only in the
                // hyphens.
                phones.append(QStringLiteral("1234-5678-9012-34") + tail);
                break;
            default:
                phones.append(QStringLiteral("n/a"));
            }
        }
        if (!phones.isEmpty()) {
            if (random.bounded(3) == 0) {
                properties.insert(AbstractContact::PhoneNumberProperty, phones.first());
            } else {
                properties.insert(AbstractContact::AllPhoneNumbersProperty, phones);
            }
        }
        persons.insert(QStringLiteral("fake://%1").arg(n, 5, 10, QLatin1Char('0')), properties);
    }
    return persons;
}
}

// Runs with a British locale (see the test's environment).
class DuplicatesFinderTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Replaced by init() before each test function, and valid for the tests only as the source
    // registered at that moment.
    FakeDataSource *m_source = nullptr;

    /** Runs @p finder to its end and returns its results. */
    QList<Match> run(DuplicatesFinder &finder)
    {
        // The caller must have switched off auto-deletion: the finders live on the stack, and
        // their results are read after the job has ended. Both spies are set up before start(), so
        // no signal is missed.
        QSignalSpy finished(&finder, &VJob::finished);
        QSignalSpy result(&finder, &VJob::result);
        finder.start();
        // The search is queued, so nothing is found before the event loop runs.
        if (finished.count() != 0) {
            qWarning("the finder did not wait for the event loop");
            return {};
        }
        if (!finished.wait(60000)) {
            qWarning("the finder did not finish");
            return {};
        }
        // QVERIFY returns without a value and so cannot be used in a function that returns a list.
        // A failure is printed as a warning and gives an empty list instead.
        if (result.count() != 1 || finder.error() != 0) {
            qWarning("the finder did not report its result once and successfully");
            return {};
        }
        return finder.results();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // This first call sets the path of the store; the later calls pass none and get the same
        // instance, so the tests' persons stay in the temporary directory.
        PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
    }

    void init()
    {
        m_source = new FakeDataSource;
        // Has to happen before a test builds its PersonsModel, which takes its contacts from the
        // registered sources.
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});
    }

    void sameAsAllPairs_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("oneCpu");
        for (quint32 seed : {1u, 7u, 2024u, 99991u}) {
            QTest::addRow("seed %u", seed) << seed << false;
        }
        // The search normalises on as many threads as the process may use: also with none.
        QTest::addRow("seed 7, one CPU") << 7u << true;
    }

    void sameAsAllPairs()
    {
        QFETCH(quint32, seed);
        QFETCH(bool, oneCpu);
        // Stays in scope for the whole function, so the searches for single persons run under the
        // same limit as the full one. The argument 0 sets no limit, and isHeld() is then expected
        // to be false.
        const ZelvoTest::HeldToCpus held(oneCpu ? 1 : 0);
        QCOMPARE(held.isHeld(), oneCpu);
        if (!oneCpu && ZelvoTest::usableCpus() < 2) {
            qInfo("one CPU only: the search runs on this thread alone");
        }
        m_source->addFakeContactsSilently(collidingPersons(seed, 2000));
        PersonsModel model;
        // The store holds no merged persons here, so each contact makes a row of its own.
        QCOMPARE(model.rowCount(), 2000);

        DuplicatesFinder finder(&model);
        finder.setAutoDelete(false);
        const QList<Match> found = run(finder);
        const QList<Match> expected = allPairsReference(model);
        QVERIFY2(expected.size() > 2000, "the persons collide too rarely to prove anything");
        // The text comes first because its failure message shows the line that differs; the next
        // comparison covers the match objects themselves.
        QCOMPARE(describe(found), describe(expected));
        QCOMPARE(found, expected);

        // Some persons against all others, the same way.
        QRandomGenerator random(seed);
        for (int n = 0; n < 5; ++n) {
            const QString personUri = model.index(random.bounded(model.rowCount()), 0).data(PersonsModel::PersonUriRole).toString();
            DuplicatesFinder specific(&model);
            specific.setAutoDelete(false);
            specific.setSpecificPerson(personUri);
            const QList<Match> specificFound = run(specific);
            QCOMPARE(describe(specificFound), describe(specificReference(model, personUri)));
            for (const Match &match : specificFound) {
                // The person asked for stays on side A against later rows too, while a full search
                // puts the higher row there, as the lists in smallModels_data() show.
                QCOMPARE(match.indexA, QPersistentModelIndex(model.indexForPersonUri(personUri)));
                QVERIFY(match.indexB != match.indexA);
            }
        }
    }

    // Enough persons that the values read wait in a full queue for the normalising threads,
    // which the reading thread then helps: the same matches on one CPU, two or all of them.
    void sameOnAnyNumberOfThreads()
    {
        const int usable = ZelvoTest::usableCpus();
        if (usable < 2) {
            QSKIP("needs two CPUs");
        }
        // Too many persons for the all-pairs reference: 12000 give 71,994,000 pairs, against
        // 1,999,000 for the 2000 used above. The run on one CPU serves as the yardstick instead.
        m_source->addFakeContactsSilently(collidingPersons(5, 12000));
        PersonsModel model;
        QCOMPARE(model.rowCount(), 12000);
        // Each call makes its own finder and its own limit over the one shared model, so only the
        // number of CPUs varies between the runs.
        const auto searchOn = [&](int cpus) {
            const ZelvoTest::HeldToCpus held(cpus);
            if (!held.isHeld()) {
                // A single line that no real result equals, so the comparison fails and shows the
                // reason in its message.
                return QStringList{QStringLiteral("could not hold to %1 CPUs").arg(cpus)};
            }
            DuplicatesFinder finder(&model);
            finder.setAutoDelete(false);
            return describe(run(finder));
        };
        const QStringList alone = searchOn(1);
        QVERIFY2(alone.size() > 12000, "the persons collide too rarely to prove anything");
        QCOMPARE(searchOn(2), alone);
        QCOMPARE(searchOn(usable), alone);
    }

    void emptyModel()
    {
        PersonsModel model;
        DuplicatesFinder finder(&model);
        finder.setAutoDelete(false);
        // Must be announced before the run. Qt Test also fails the function if the message never
        // arrives, so this checks the warning too.
        QTest::ignoreMessage(QtWarningMsg, "finding duplicates on empty model!");
        QVERIFY(run(finder).isEmpty());
        // With nothing to search, the job must still come to its regular end.
        QVERIFY(finder.isFinished());
    }

    void smallModels_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");

        // The expected lines have the form of describe(), with the higher row first, ordered by
        // that row and then by the lower one. Three persons alike give 3 * 2 / 2 = 3 matches: 1-0,
        // 2-0 and 2-1.
        QTest::newRow("one person") << QStringList{QStringLiteral("Ann")} << QStringList();
        QTest::newRow("three alike") << QStringList{QStringLiteral("Ann Lee"), QStringLiteral("lee, ann"), QStringLiteral("ANN LEE")}
                                     << QStringList{QStringLiteral("1 0 0"), QStringLiteral("2 0 0"), QStringLiteral("2 1 0")};
        QTest::newRow("two pairs") << QStringList{QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("ann"), QStringLiteral("bob")}
                                   << QStringList{QStringLiteral("2 0 0"), QStringLiteral("3 1 0")};
        // The null string gives a contact with an empty name, which must not match anybody.
        QTest::newRow("nobody alike") << QStringList{QStringLiteral("Ann"), QStringLiteral("Bob"), QString()} << QStringList();
    }

    void smallModels()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        for (int i = 0; i < names.size(); ++i) {
            // The URIs are numbered in the order of the list, and the expected row numbers rely on
            // the model keeping that order.
            m_source->addFakeContact(QStringLiteral("fake://%1").arg(i), {{AbstractContact::NameProperty, names.at(i)}});
        }
        PersonsModel model;
        DuplicatesFinder finder(&model);
        finder.setAutoDelete(false);
        QCOMPARE(describe(run(finder)), expected);
    }

    void secondRunReplacesResults()
    {
        m_source->addFakeContact(QStringLiteral("fake://1"), {{AbstractContact::NameProperty, QStringLiteral("Ann")}});
        m_source->addFakeContact(QStringLiteral("fake://2"), {{AbstractContact::NameProperty, QStringLiteral("ann")}});
        PersonsModel model;
        DuplicatesFinder finder(&model);
        // Needed here for the restarts as well: the same finder object is run three times.
        finder.setAutoDelete(false);
        const QStringList first = describe(run(finder));
        QCOMPARE(first, QStringList{QStringLiteral("1 0 0")});
        // Started again, the job reports again, and its list starts from nothing.
        QCOMPARE(describe(run(finder)), first);
        m_source->addFakeContact(QStringLiteral("fake://3"), {{AbstractContact::NameProperty, QStringLiteral("ANN")}});
        // The third run has to read the model anew to see the added contact. Results kept from an
        // earlier run would show up as extra lines.
        QCOMPARE(describe(run(finder)), (QStringList{QStringLiteral("1 0 0"), QStringLiteral("2 0 0"), QStringLiteral("2 1 0")}));
    }

    void specificPerson()
    {
        m_source->addFakeContact(QStringLiteral("fake://a"), {{AbstractContact::NameProperty, QStringLiteral("Ann")}});
        m_source->addFakeContact(QStringLiteral("fake://b"), {{AbstractContact::NameProperty, QStringLiteral("Bob")}});
        m_source->addFakeContact(QStringLiteral("fake://c"), {{AbstractContact::NameProperty, QStringLiteral("ann")}});
        m_source->addFakeContact(QStringLiteral("fake://d"), {{AbstractContact::NameProperty, QStringLiteral("ANN")}});
        PersonsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        DuplicatesFinder finder(&model);
        finder.setAutoDelete(false);
        // This person is row 2. It matches row 0 and row 3, and Bob in row 1 is left out.
        finder.setSpecificPerson(QStringLiteral("fake://c"));
        // The person comes first in every match and is never matched with itself.
        QCOMPARE(describe(run(finder)), (QStringList{QStringLiteral("2 0 0"), QStringLiteral("2 3 0")}));

        DuplicatesFinder unknown(&model);
        unknown.setAutoDelete(false);
        unknown.setSpecificPerson(QStringLiteral("fake://nobody"));
        // The warning has to name the URI that was not found. The job still finishes without an
        // error, since run() checks for one, and its list is empty.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("does not hold.*fake://nobody")));
        QVERIFY(run(unknown).isEmpty());
    }

    void mergedPersonMatchesThroughAnyContact()
    {
        // A merged person is compared by its merged record: every address of every contact.
        const QString email = AbstractContact::AllEmailsProperty;
        m_source->addFakeContact(QStringLiteral("fake://m1"), {{email, QStringList{QStringLiteral("ann@work.org")}}});
        m_source->addFakeContact(QStringLiteral("fake://m2"), {{email, QStringList{QStringLiteral("ann@home.org")}}});
        m_source->addFakeContact(QStringLiteral("fake://m3"), {{email, QStringList{QStringLiteral("ANN@HOME.ORG")}}});
        PersonsModel model;
        const QString person = PersonManager::instance()->mergeContacts({QStringLiteral("fake://m1"), QStringLiteral("fake://m2")});
        QVERIFY(!person.isEmpty());
        // The model follows the merge through the event loop, so the rows are polled: three
        // contacts become two rows, one of them with two children.
        QTRY_COMPARE(model.rowCount(), 2);
        QTRY_COMPARE(model.rowCount(model.indexForPersonUri(person)), 2);

        DuplicatesFinder finder(&model);
        finder.setAutoDelete(false);
        const QList<Match> found = run(finder);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().reasons, QList<Match::MatchReason>{Match::EmailMatch});
        QCOMPARE(found.first().indexA.data(PersonsModel::PersonUriRole).toString(), person);
        QCOMPARE(found.first().indexB.data(PersonsModel::PersonUriRole).toString(), QStringLiteral("fake://m3"));
        // The store outlives this test, and a merge left in it could reach the models of later
        // ones.
        QVERIFY(PersonManager::instance()->unmergeContact(person));
        QVERIFY(PersonManager::instance()->allPersons().isEmpty());
    }

    void resultsFollowTheirRows()
    {
        m_source->addFakeContact(QStringLiteral("fake://1"), {{AbstractContact::NameProperty, QStringLiteral("Ann")}});
        m_source->addFakeContact(QStringLiteral("fake://2"), {{AbstractContact::NameProperty, QStringLiteral("Bob")}});
        m_source->addFakeContact(QStringLiteral("fake://3"), {{AbstractContact::NameProperty, QStringLiteral("ann")}});
        PersonsModel model;
        DuplicatesFinder finder(&model);
        finder.setAutoDelete(false);
        const QList<Match> found = run(finder);
        QCOMPARE(describe(found), QStringList{QStringLiteral("2 0 0")});
        m_source->removeFakeContact(QStringLiteral("fake://2"));
        // Matches hold persistent indexes: with Bob's row 1 gone, the person found in row 2 is now
        // in row 1, and the match follows without a new search.
        QCOMPARE(found.first().indexA.row(), 1);
        m_source->removeFakeContact(QStringLiteral("fake://1"));
        // Removing a matched person makes its index invalid, so whoever keeps results must check
        // isValid() before using them.
        QVERIFY(!found.first().indexB.isValid());
    }
};

// Creates a QCoreApplication, which gives the queued search its event loop without needing a
// display.
QTEST_GUILESS_MAIN(DuplicatesFinderTest)

#include "tst_duplicatesfinder.moc"
