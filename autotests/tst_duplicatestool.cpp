/*
 * Runs the built duplicates program as a child process and checks what it prints, how it exits,
 * what it stores and what it announces on the session bus. A test writes its contacts to a JSON
 * file, hands the path to runTool through the environment, and gets back a Run with both output
 * streams and the exit code. Where merges matter, storedGroups then opens the SQLite store that
 * the child left in its data folder. Tests make a fresh data folder for their runs, so merges from
 * one row cannot change the matches of the next. The ZELVO_BUILD_DIR variable must point to the
 * build tree.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using Groups = QList<QStringList>; // merged persons, each as its sorted contact URIs

namespace
{
// The initial values describe a run that never started: not finished, exit code -1. Tests check
// finished before the exit code, so a program that is missing or hangs is told apart from one that
// ended with an error.
struct Run
{
    QString output;
    QString errors;
    int exitCode = -1;
    bool finished = false;
};

const QString s_header = QStringLiteral("Results: 3\n");
const QString s_match1 = QStringLiteral("\t- Name, E-mail: 1 0 because: Lee, Ann, ANN@x.org, al@y.org // Ann Lee, ann@x.org.\n");
const QString s_match2 = QStringLiteral("\t- Phone number: 3 2 because: +44 20 7946 0958 // 020 7946 0958.\n");
const QString s_match3 = QStringLiteral("\t- E-mail: 5 4 because: mailto:CAROL@y.org // carol@y.org.\n");
// There is no newline at the end. The answer comes through a pipe and is not echoed, so the next
// match line follows directly after the prompt in the captured output.
const QString s_prompt = QStringLiteral("apply? (y/n) ");
// Expected where at least one merge was applied. A run in which every question was refused, or in
// which nothing matched, ends without it.
const QString s_done = QStringLiteral("Matching successfully finished\n");
// Each pair matches in its own way: the first by name and e-mail despite word order and letter
// case, the second by a phone number in national and international form, the third by an e-mail
// address despite the mailto: prefix and capitals. The keys also mix single values with "all-"
// lists. A change here must be carried over to the three match lines above.
const char s_threePairs[] = "{"
                            "\"fake://1\": {\"name\": \"Ann Lee\", \"all-email\": [\"ann@x.org\"]},"
                            "\"fake://2\": {\"name\": \"Lee, Ann\", \"all-email\": [\"ANN@x.org\", \"al@y.org\"]},"
                            "\"fake://3\": {\"name\": \"Bob\", \"phoneNumber\": \"020 7946 0958\"},"
                            "\"fake://4\": {\"name\": \"Robert\", \"all-phoneNumber\": [\"+44 20 7946 0958\"]},"
                            "\"fake://5\": {\"name\": \"Carol\", \"email\": \"carol@y.org\"},"
                            "\"fake://6\": {\"name\": \"Caroline\", \"email\": \"mailto:CAROL@y.org\"}"
                            "}";
// Two matches through one shared contact: one person of three.
const char s_chain[] = "{"
                       "\"fake://1\": {\"name\": \"Ann Lee\", \"email\": \"ann@x.org\"},"
                       "\"fake://2\": {\"name\": \"Ann Lee\", \"phoneNumber\": \"020 7946 0958\"},"
                       "\"fake://3\": {\"name\": \"Annie\", \"phoneNumber\": \"+44 20 7946 0958\"}"
                       "}";
}

// Collects the contacts that "ContactAddedToPerson" announces on the bus.
class Announcements : public QObject
{
    Q_OBJECT
public:
    // Grows in order of arrival, and only while the test's event loop runs.
    QStringList contacts;

public Q_SLOTS:
    // Taking the whole QDBusMessage lets the slot accept the signal whatever its argument types
    // are.
    void onAdded(const QDBusMessage &message)
    {
        // value(0) gives an invalid variant when there are no arguments, so such a signal is
        // recorded as an empty string and spoils the comparison instead of crashing the test.
        contacts.append(message.arguments().value(0).toString());
    }
};

// Runs the duplicates program with the fake source plug-in, filled from a file, and a store
// of its own in a temporary data folder.
class DuplicatesToolTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Returns the path of the written file, or an empty string on failure, which callers can check
    // before they start the program. Writing the same name again replaces the old content, so data
    // rows can share a name.
    QString writeContacts(const QString &name, const char *json)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(json) < 0) {
            return QString();
        }
        // The QFile is destroyed on return, which flushes and closes it, so the child process
        // finds the complete file.
        return path;
    }

    // Starts the program, feeds it the whole input at once, waits for its end and collects both
    // streams. It blocks without running the event loop, so bus signals sent meanwhile are
    // delivered later, when a test waits for them.
    Run runTool(const QStringList &arguments, const QByteArray &input, const QString &dataHome, const QString &contacts,
        const QHash<QString, QString> &extraEnvironment = {})
    {
        // The child starts from the test's own environment because it still needs things like the
        // address of the session bus. The entries below then replace what would tie the result to
        // the machine.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("ZELVO_FAKE_CONTACTS"), contacts);
        // Any other source installed next to the fake one finds nothing.
        env.insert(QStringLiteral("ZELVO_VCARD_DIRS"), m_dir.filePath(QStringLiteral("no-vcards")));
        // LC_ALL overrides the other locale variables, so the expected English texts do not depend
        // on the settings of whoever runs the test.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_GB.UTF-8"));
        // These entries go in last so that they win over the defaults above. realWorldCards relies
        // on this to replace the empty vCard folder.
        for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it) {
            env.insert(it.key(), it.value());
        }

        QProcess process;
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("ZELVO_BUILD_DIR") + QStringLiteral("/bin/duplicates"), arguments);
        Run run;
        // A program that cannot be started yields the default Run, with finished still false.
        if (!process.waitForStarted()) {
            return run;
        }
        process.write(input);
        // Closing the channel gives the child an end of input once the written bytes are through.
        // Without it, a question left unanswered would wait until the time limit.
        process.closeWriteChannel();
        run.finished = process.waitForFinished(30000);
        // After a timeout the process is killed and waited for, so that the output it had produced
        // can still be read and shown in the failure message.
        if (!run.finished) {
            process.kill();
            process.waitForFinished();
        }
        run.output = QString::fromUtf8(process.readAllStandardOutput());
        run.errors = QString::fromUtf8(process.readAllStandardError());
        run.exitCode = process.exitCode();
        return run;
    }

    // Reads the store directly with SQL, independent of the program's own code. Rows with the same
    // personID form one group. The numbers themselves are dropped and the contacts and groups are
    // sorted, so the result does not depend on how persons were numbered or in what order rows
    // were written.
    static Groups storedGroups(const QString &dataHome)
    {
        Groups groups;
        const QString path = dataHome + QStringLiteral("/zelvo/persondb");
        // Opening a missing SQLite file would create it, so absence is tested first and counts as
        // no merges.
        if (!QFile::exists(path)) {
            return groups;
        }
        {
            // The named connection leaves the default one alone. The extra braces make the query
            // and the database handle go out of scope before removeDatabase, which must not be
            // called while either is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            db.setDatabaseName(path);
            if (db.open()) {
                QMap<int, QStringList> persons;
                QSqlQuery query(QStringLiteral("SELECT contactID, personID FROM persons"), db);
                while (query.next()) {
                    persons[query.value(1).toInt()].append(query.value(0).toString());
                }
                // The loop variable is a copy on purpose: it is sorted here, while the map stays
                // const.
                for (QStringList contacts : qAsConst(persons)) {
                    contacts.sort();
                    groups.append(contacts);
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        std::sort(groups.begin(), groups.end());
        return groups;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // When a check fails here, Qt Test skips the test functions, so a missing program shows up
        // as one clear failure.
        QVERIFY(m_dir.isValid());
        // The folder stays empty. It serves as the vCard folder without cards and, in
        // noSourceSaysWhy, as a plug-in folder without plug-ins.
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("no-vcards")));
        QVERIFY(QFile::exists(qEnvironmentVariable("ZELVO_BUILD_DIR") + QStringLiteral("/bin/duplicates")));
    }

    void modes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expectedOutput");
        QTest::addColumn<Groups>("expectedGroups");

        const QString list = s_header + s_match1 + s_match2 + s_match3;
        // Groups and their members must be listed in sorted order, since storedGroups returns them
        // that way.
        const Groups all{{QStringLiteral("fake://1"), QStringLiteral("fake://2")}, {QStringLiteral("fake://3"), QStringLiteral("fake://4")},
            {QStringLiteral("fake://5"), QStringLiteral("fake://6")}};
        const Groups firstAndThird{all.at(0), all.at(2)};

        // The answers are offered although no question is asked: without an option the program
        // must neither prompt nor merge.
        QTest::newRow("list only") << QStringList() << QByteArray("y\ny\ny\n") << list << Groups();
        // The QString(...) around a sum matters because a data column accepts exactly its declared
        // type, and + on strings can yield a string builder type instead.
        QTest::newRow("apply") << QStringList{QStringLiteral("--apply")} << QByteArray() << QString(list + s_done) << all;
        QTest::newRow("apply wins over ask") << QStringList{QStringLiteral("--ask"), QStringLiteral("--apply")} << QByteArray() << QString(list + s_done)
                                             << all;
        // Refusing everything leaves the store without groups, and the closing success line is
        // absent.
        QTest::newRow("ask, all no") << QStringList{QStringLiteral("--ask")} << QByteArray("n\nn\nn\n")
                                     << QString(s_header + s_match1 + s_prompt + s_match2 + s_prompt + s_match3 + s_prompt) << Groups();
        QTest::newRow("ask, yes no yes") << QStringList{QStringLiteral("--ask")} << QByteArray("y\nn\ny\n")
                                         << QString(s_header + s_match1 + s_prompt + s_match2 + s_prompt + s_match3 + s_prompt + s_done) << firstAndThird;
        // Answers are read character by character with white space skipped: "  y n\ty" gives y, n,
        // y, even without a newline at the end.
        QTest::newRow("answers on one line") << QStringList{QStringLiteral("--ask")} << QByteArray("  y n\ty")
                                             << QString(s_header + s_match1 + s_prompt + s_match2 + s_prompt + s_match3 + s_prompt + s_done) << firstAndThird;
        // A capital Y does not count as consent. x and Y repeat the first question, which y then
        // answers, making three prompts. q repeats the second and n refuses it, making two. The
        // last n refuses the third.
        QTest::newRow("other letters ask again") << QStringList{QStringLiteral("--ask")} << QByteArray("x\nY\ny\nq n n\n")
                                                 << QString(s_header + s_match1 + s_prompt + s_prompt + s_prompt + s_match2 + s_prompt + s_prompt + s_match3
                                                        + s_prompt + s_done)
                                                 << Groups{all.at(0)};
        // 'y' answers the first question, 'e' and 's' only repeat the second, then the input ends.
        QTest::newRow("a word, then the end") << QStringList{QStringLiteral("--ask")} << QByteArray("yes\n")
                                              << QString(s_header + s_match1 + s_prompt + s_match2 + s_prompt + s_prompt + s_prompt + QLatin1Char('\n')
                                                     + s_match3 + s_prompt + QLatin1Char('\n') + s_done)
                                              << Groups{all.at(0)};
        // The end of the input counts as a refusal. The program then ends the prompt's line
        // itself, which is why a newline follows each prompt here.
        QTest::newRow("no input at all") << QStringList{QStringLiteral("--ask")} << QByteArray()
                                         << QString(s_header + s_match1 + s_prompt + QLatin1Char('\n') + s_match2 + s_prompt + QLatin1Char('\n') + s_match3
                                                + s_prompt + QLatin1Char('\n'))
                                         << Groups();
    }

    void modes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, expectedOutput);
        QFETCH(Groups, expectedGroups);

        const QString contacts = writeContacts(QStringLiteral("contacts.json"), s_threePairs);
        QVERIFY(!contacts.isEmpty());
        // A store kept from an earlier row would already hold merges, and those pairs would no
        // longer be listed as duplicates.
        QTemporaryDir dataHome;
        const Run run = runTool(arguments, input, dataHome.path(), contacts);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output, expectedOutput);
        // The output alone does not prove a merge, so the store is compared as well.
        QCOMPARE(storedGroups(dataHome.path()), expectedGroups);
    }

    // Standard output is as above in every mode; only standard error tells what was merged.
    void summaryOnStandardError_data()
    {
        QTest::addColumn<QByteArray>("contacts");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("summary");

        // An empty summary stands for no "merged" line at all, as expected when nothing was asked
        // or applied.
        QTest::newRow("list only") << QByteArray(s_threePairs) << QStringList() << QByteArray() << QString();
        QTest::newRow("apply") << QByteArray(s_threePairs) << QStringList{QStringLiteral("--apply")} << QByteArray()
                               << "merged 3 of 3 matches into 3 persons";
        QTest::newRow("ask, yes no yes") << QByteArray(s_threePairs) << QStringList{QStringLiteral("--ask")} << QByteArray("y\nn\ny\n")
                                         << "merged 2 of 3 matches into 2 persons";
        QTest::newRow("ask, all no") << QByteArray(s_threePairs) << QStringList{QStringLiteral("--ask")} << QByteArray("n\nn\nn\n")
                                     << "merged 0 of 3 matches into 0 persons";
        QTest::newRow("two matches, one person") << QByteArray(s_chain) << QStringList{QStringLiteral("--apply")} << QByteArray()
                                                 << "merged 2 of 2 matches into 1 person";
    }

    void summaryOnStandardError()
    {
        QFETCH(QByteArray, contacts);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, summary);

        const QString file = writeContacts(QStringLiteral("summary.json"), contacts.constData());
        QVERIFY(!file.isEmpty());
        QTemporaryDir dataHome;
        const Run run = runTool(arguments, input, dataHome.path(), file);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(!run.output.contains(QLatin1String("merged ")), qPrintable(run.output));
        // Only lines that begin with "merged " are compared, so other messages on standard error,
        // such as warnings from libraries, do not fail the test. A summary printed twice would.
        const QStringList lines = run.errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QRegularExpression(QStringLiteral("^merged ")));
        QCOMPARE(lines, summary.isEmpty() ? QStringList() : QStringList{summary});
    }

    // A first load that pauses for longer than the quiet period is waited for to its end.
    void waitsForTheWholeFirstLoad()
    {
        // The early file gives positions 0 to 2, the late one adds 3 and 4 after 1500 ms. A
        // program that stopped waiting too soon would report two results and miss the "4 3" line.
        const QString early = writeContacts(QStringLiteral("early.json"), s_chain);
        const QString late = writeContacts(QStringLiteral("late.json"),
            "{\"fake://7\": {\"name\": \"Dora\", \"email\": \"dora@z.org\"}, \"fake://8\": {\"name\": \"Dora Z\", \"email\": \"DORA@z.org\"}}");
        QVERIFY(!early.isEmpty() && !late.isEmpty());
        QTemporaryDir dataHome;
        const Run run = runTool({}, QByteArray(), dataHome.path(), early,
            {{QStringLiteral("ZELVO_FAKE_LATE_CONTACTS"), late}, {QStringLiteral("ZELVO_FAKE_LATE_MS"), QStringLiteral("1500")}});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output,
            QStringLiteral("Results: 3\n"
                           "\t- Name: 1 0 because: Ann Lee // Ann Lee.\n"
                           "\t- Phone number: 2 1 because: +44 20 7946 0958 // 020 7946 0958.\n"
                           "\t- E-mail: 4 3 because: DORA@z.org // dora@z.org.\n"));
    }

    void applyWithoutMatches()
    {
        // With nothing to merge, --apply still exits with 0 but prints just the header.
        const QString contacts = writeContacts(QStringLiteral("distinct.json"), "{\"fake://1\": {\"name\": \"Ann\"}, \"fake://2\": {\"name\": \"Bob\"}}");
        QTemporaryDir dataHome;
        const Run run = runTool({QStringLiteral("--apply")}, QByteArray(), dataHome.path(), contacts);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.output, QStringLiteral("Results: 0\n"));
        QCOMPARE(storedGroups(dataHome.path()), Groups());
    }

    // The program ends without tearing its model down; every merge must still have been
    // announced to the other programs on the bus by then.
    void appliedMergesAreAnnouncedBeforeTheEnd()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        Announcements heard;
        // The empty service name accepts the signal from any sender, because the child's bus name
        // is not known beforehand. The connection must exist before the program starts, or early
        // signals would be lost.
        QVERIFY(bus.connect(QString(), QStringLiteral("/Zelvo"), QStringLiteral("org.vantle.Zelvo"), QStringLiteral("ContactAddedToPerson"), &heard,
            SLOT(onAdded(QDBusMessage))));
        const QString contacts = writeContacts(QStringLiteral("announced.json"), s_threePairs);
        QTemporaryDir dataHome;
        const Run run = runTool({QStringLiteral("--apply")}, QByteArray(), dataHome.path(), contacts);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // Waiting here runs the event loop, which delivers the signals received during runTool.
        // Three pairs of contacts that belonged to no person before make six announcements.
        QTRY_COMPARE(heard.contacts.size(), 6);
        // The order of arrival is not part of what is tested.
        std::sort(heard.contacts.begin(), heard.contacts.end());
        QCOMPARE(heard.contacts,
            (QStringList{QStringLiteral("fake://1"), QStringLiteral("fake://2"), QStringLiteral("fake://3"), QStringLiteral("fake://4"), QStringLiteral("fake://5"),
                QStringLiteral("fake://6")}));
        bus.disconnect(QString(), QStringLiteral("/Zelvo"), QStringLiteral("org.vantle.Zelvo"), QStringLiteral("ContactAddedToPerson"), &heard,
            SLOT(onAdded(QDBusMessage)));
    }

    // A store that refuses every merge must not be reported as a success, to a person or a script.
    void failedMergesAreReported_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("read-only store") << QStringLiteral("readonly");
        QTest::newRow("damaged store") << QStringLiteral("damaged");
    }

    void failedMergesAreReported()
    {
        QFETCH(QString, kind);
        const QString contacts = writeContacts(QStringLiteral("pair.json"),
            "{\"fake://1\": {\"name\": \"Ann Lee\"}, \"fake://2\": {\"name\": \"Ann Lee\"}}");
        QTemporaryDir dataHome;
        QVERIFY(QDir(dataHome.path()).mkpath(QStringLiteral("zelvo")));
        const QString path = dataHome.filePath(QStringLiteral("zelvo/persondb"));
        // The read-only store has a valid, empty table, so it can be read and just the writing is
        // refused.
        if (kind == QLatin1String("readonly")) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
                db.setDatabaseName(path);
                QVERIFY(db.open());
                QSqlQuery query(db);
                QVERIFY(query.exec(QStringLiteral("CREATE TABLE persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL)")));
            }
            // The connection is closed before the permissions change, so the file is complete when
            // the child opens it.
            QSqlDatabase::removeDatabase(QStringLiteral("maker"));
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // These bytes lack the header that SQLite expects at the start of a database file, so
            // the file cannot be used as one.
            file.write(QByteArray(4096, 'x'));
        }

        const Run run = runTool({QStringLiteral("--apply")}, QByteArray(), dataHome.path(), contacts);
        // Write permission is given back before the checks, because a failing check leaves the
        // function at once.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        // The failure line belongs to standard output, in place of the success line. Standard
        // error names the contacts of the failed merge.
        QVERIFY2(run.output.endsWith(QStringLiteral("\nMatching failed with error: 100\n")), qPrintable(run.output));
        QVERIFY(!run.output.contains(QLatin1String("successfully")));
        QVERIFY2(run.errors.contains(QLatin1String("1 of 1 merges failed: (fake://1, fake://2)")), qPrintable(run.errors));
    }

    void realWorldCards()
    {
        // The vCard source on cards that other programs wrote: every match line is well formed.
        const QString samples = qEnvironmentVariable("ZELVO_TEST_SOURCE_DIR") + QStringLiteral("/../shared/vcard-samples");
        // The samples lie outside the source tree and the plug-in may not be built, so either
        // being absent skips the test instead of failing it.
        if (!QFileInfo::exists(samples)) {
            QSKIP("no vCard samples next to the source tree");
        }
        if (!QFileInfo::exists(qEnvironmentVariable("ZELVO_BUILD_DIR") + QStringLiteral("/lib/plugins/zelvo/datasource/zelvo_vcardsource.so"))) {
            QSKIP("the vCard source is not built");
        }
        QTemporaryDir dataHome;
        const Run run = runTool({}, QByteArray(), dataHome.path(), QString(), {{QStringLiteral("ZELVO_VCARD_DIRS"), samples}});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QStringList lines = run.output.split(QLatin1Char('\n'));
        // The output ends with a newline, so splitting it leaves an empty last piece. Removing it
        // here also proves that the final newline was there.
        QCOMPARE(lines.takeLast(), QString());
        const QRegularExpression header(QStringLiteral("^Results: (\\d+)$"));
        const QRegularExpressionMatch count = header.match(lines.takeFirst());
        QVERIFY(count.hasMatch());
        QVERIFY(count.captured(1).toInt() > 0);
        // The number in the header must agree with the match lines that follow it.
        QCOMPARE(lines.size(), count.captured(1).toInt());
        // One or more reasons, two positions, then both sides' values separated by " // " and
        // closed by a full stop. The values may be anything, even empty, since the cards are not
        // under the test's control.
        const QRegularExpression line(QStringLiteral("^\t- (Name|E-mail|Phone number)(, (E-mail|Phone number))*: \\d+ \\d+ because: .* // .*\\.$"));
        for (const QString &text : qAsConst(lines)) {
            QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
        }
    }

    void noSourceSaysWhy()
    {
        // Without any source the model would never settle: the program says why and where it
        // looked, and ends with a failure instead of waiting for ever.
        QTemporaryDir dataHome;
        const QString empty = m_dir.filePath(QStringLiteral("no-vcards"));
        // Both variables name the same folder, and the message must still list it a single time.
        const Run run = runTool({QStringLiteral("--apply")}, QByteArray(), dataHome.path(), QString(),
            {{QStringLiteral("ZELVO_PLUGIN_PATH"), empty}, {QStringLiteral("QT_PLUGIN_PATH"), empty}});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.output.isEmpty());
        // The variables' folder (once), then the program's own folder, which Qt adds.
        QVERIFY2(run.errors.startsWith(QStringLiteral("duplicates: no contact source was found; searched ") + empty + QStringLiteral("/zelvo/datasource")), qPrintable(run.errors));
        // Counting newlines makes sure the whole explanation is one line.
        QVERIFY2(run.errors.endsWith(QStringLiteral("/bin/zelvo/datasource\n")) && run.errors.count(QLatin1Char('\n')) == 1, qPrintable(run.errors));
    }

    void commandLine()
    {
        QTemporaryDir dataHome;
        const Run help = runTool({QStringLiteral("--help")}, QByteArray(), dataHome.path(), QString());
        QVERIFY(help.finished);
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.output.contains(QLatin1String("Ask whether to actually do the merge")));
        QVERIFY(help.output.contains(QLatin1String("Actually apply all merges. (!!!)")));
        QVERIFY(help.output.contains(QLatin1String("Lists the persons of all contact sources that look like duplicates")));
        // indexOf gives -1 for missing text, which would pass this comparison for --ask, but the
        // checks above cover the descriptions of both options.
        QVERIFY(help.output.indexOf(QLatin1String("--ask")) < help.output.indexOf(QLatin1String("--apply")));

        // An unknown option must stop the program before it lists anything, so standard output
        // stays empty and the option is named on standard error.
        const Run unknown = runTool({QStringLiteral("--merge-everything")}, QByteArray(), dataHome.path(), QString());
        QVERIFY(unknown.finished);
        QVERIFY(unknown.exitCode != 0);
        QVERIFY(unknown.errors.contains(QLatin1String("merge-everything")));
        QVERIFY(unknown.output.isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so the test needs no display but still has the
// event loop that D-Bus delivery depends on.
QTEST_GUILESS_MAIN(DuplicatesToolTest)

#include "tst_duplicatestool.moc"
