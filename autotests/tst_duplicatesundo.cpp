/*
 * Checks that refusals can be remembered between runs of the duplicates program and that --undo
 * restores the store exactly as it was before --apply. Runs that share a data folder share a
 * store, which is how one run sees what an earlier one left behind. The store is compared through
 * dumpPersons, row by row, and through a Watcher, a second process that holds the same store open
 * while the program changes it. The large test depends on its order: fill the store, record it,
 * start the watcher, apply, undo, compare.
 */
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// The duplicates program's --remember and --undo, with the fake source plug-in filled from a
// file and a store of its own in a temporary data folder.
namespace
{
// These lines belong to the contacts in sixContacts. The positions count all contacts, so "3 2"
// and "5 4" stay the same after the first match has been refused for good.
const QString s_match1 = QStringLiteral("\t- Name, E-mail: 1 0 because: Lee, Ann, ANN@x.org, al@y.org // Ann Lee, ann@x.org.\n");
const QString s_match2 = QStringLiteral("\t- Phone number: 3 2 because: +44 20 7946 0958 // 020 7946 0958.\n");
const QString s_match3 = QStringLiteral("\t- E-mail: 5 4 because: mailto:CAROL@y.org // carol@y.org.\n");
const QString s_prompt = QStringLiteral("apply? (y/n) ");

// An unset variable gives a path from the root folder, and the check in initTestCase then looks
// there.
QString buildPath(const QString &relative)
{
    return qEnvironmentVariable("ZELVO_BUILD_DIR") + relative;
}

/** Every row of persons as stored: row number, contact, person number and its type. */
QString dumpPersons(const QString &path)
{
    // Stays empty when the store cannot be opened, so the dump is then an empty string.
    QStringList rows;
    {
        // The inner braces end the life of the query and the handle before removeDatabase, as Qt
        // requires.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dump"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT rowid, contactID, personID, typeof(personID) FROM persons ORDER BY rowid"), db);
            while (query.next()) {
                rows.append(QStringList{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(), query.value(3).toString()}.join(
                    QLatin1Char('|')));
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("dump"));
    return rows.join(QLatin1Char('\n'));
}
}

class DuplicatesUndoTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // Shared by runTool and the watcher, so that both processes see the same contacts and the same
    // data folder.
    QProcessEnvironment environment(const QString &dataHome, const QString &contacts) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("ZELVO_FAKE_CONTACTS"), contacts);
        env.insert(QStringLiteral("ZELVO_VCARD_DIRS"), m_dir.filePath(QStringLiteral("no-vcards")));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_GB.UTF-8"));
        return env;
    }

    // Returns standard output. A run that fails to start or to end in time gives a text that
    // matches no expected output, and exitCode is then left as it was, which is why callers start
    // it at -1.
    QString runTool(const QStringList &arguments, const QByteArray &input, const QString &dataHome, const QString &contacts, int *exitCode = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment(dataHome, contacts));
        process.start(buildPath(QStringLiteral("/bin/duplicates")), arguments);
        // The input is buffered until the process runs, so there is no need to wait for the start.
        // Closing the channel then marks the end of the input.
        process.write(input);
        process.closeWriteChannel();
        // The limit of three minutes also has to cover the runs over 10,000 contacts.
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
            return QStringLiteral("(did not finish)");
        }
        if (exitCode) {
            *exitCode = process.exitCode();
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    QString writeFile(const QString &name, const QByteArray &data)
    {
        QFile file(m_dir.filePath(name));
        // The path is returned only if every byte was accepted. The file is closed when the
        // function returns, before a child process reads it.
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() ? file.fileName() : QString();
    }

    QString sixContacts()
    {
        return writeFile(QStringLiteral("six.json"),
            "{"
            "\"fake://1\": {\"name\": \"Ann Lee\", \"all-email\": [\"ann@x.org\"]},"
            "\"fake://2\": {\"name\": \"Lee, Ann\", \"all-email\": [\"ANN@x.org\", \"al@y.org\"]},"
            "\"fake://3\": {\"name\": \"Bob\", \"phoneNumber\": \"020 7946 0958\"},"
            "\"fake://4\": {\"name\": \"Robert\", \"all-phoneNumber\": [\"+44 20 7946 0958\"]},"
            "\"fake://5\": {\"name\": \"Carol\", \"email\": \"carol@y.org\"},"
            "\"fake://6\": {\"name\": \"Caroline\", \"email\": \"mailto:CAROL@y.org\"}"
            "}");
    }

    /** A process with a persons model of its own; asked, it prints its merged persons. */
    class Watcher
    {
    public:
        // Starts the helper without waiting for it. Call ready() once before persons(): otherwise
        // the helper's "ready" line would be read as the answer to the first question.
        Watcher(const QProcessEnvironment &env, const QString &database)
        {
            m_process.setProcessEnvironment(env);
            m_process.start(buildPath(QStringLiteral("/bin/autotests/zelvo_aparthelper")), {database, QStringLiteral("watch")});
        }
        ~Watcher()
        {
            // Closing its input asks the helper to end. If it does not within five seconds it is
            // killed, so no process outlives the test, even after a failed check.
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
        bool ready()
        {
            return line(60000) == QLatin1String("ready");
        }
        QString persons()
        {
            // Each request is answered by one line, so questions and answers stay in step as long
            // as no answer times out.
            m_process.write("dump\n");
            const QString answer = line(30000);
            // mid(8) cuts off the eight characters of "persons ". Any other answer, including
            // none, becomes a text that cannot equal a real list.
            return answer.startsWith(QLatin1String("persons ")) ? answer.mid(8) : QStringLiteral("(no answer)");
        }

    private:
        QString line(int timeout)
        {
            // Output may arrive in parts, so this waits until a full line is there. The timeout
            // applies to each wait, not to the sum. On a timeout, or when the process has ended,
            // the loop stops and whatever is there is returned, possibly nothing.
            while (!m_process.canReadLine() && m_process.waitForReadyRead(timeout)) { }
            return QString::fromUtf8(m_process.readLine()).trimmed();
        }
        QProcess m_process;
    };

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("no-vcards")));
        QVERIFY(QFile::exists(buildPath(QStringLiteral("/bin/duplicates"))));
    }

    // An 'n' with --remember is never asked again, in any later run; without it, it is.
    void remember_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("secondList");
        // The second list lacks the refused match but keeps the other two: their questions were
        // ended by the end of the input, which must not be remembered as a refusal.
        QTest::newRow("remember") << QStringList{QStringLiteral("--ask"), QStringLiteral("--remember")}
                                  << QString(QStringLiteral("Results: 2\n") + s_match2 + s_match3);
        QTest::newRow("ask only") << QStringList{QStringLiteral("--ask")} << QString(QStringLiteral("Results: 3\n") + s_match1 + s_match2 + s_match3);
    }

    void remember()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, secondList);
        const QString contacts = sixContacts();
        QTemporaryDir dataHome;
        // 'n' to the first question; the input then ends, which answers the others without an 'n'.
        const QString first = runTool(arguments, QByteArray("n\n"), dataHome.path(), contacts);
        // Both rows expect the same first output, since --remember changes what is stored and not
        // what is printed.
        QCOMPARE(first,
            QString(QStringLiteral("Results: 3\n") + s_match1 + s_prompt + s_match2 + s_prompt + QLatin1Char('\n') + s_match3 + s_prompt + QLatin1Char('\n')));
        // The second run gets no options but the same data folder, so anything it leaves out must
        // have been remembered there.
        QCOMPARE(runTool({}, QByteArray(), dataHome.path(), contacts), secondList);
    }

    void undoWithoutMerges()
    {
        QTemporaryDir dataHome;
        int exitCode = -1;
        // Having nothing to undo is not an error, hence the exit code 0.
        QCOMPARE(runTool({QStringLiteral("--undo")}, QByteArray(), dataHome.path(), sixContacts(), &exitCode), QStringLiteral("Nothing to undo\n"));
        QCOMPARE(exitCode, 0);
    }

    // --apply over a large book, then --undo: the table is what it was, to the byte, and a
    // persons model in another process shows the persons of before.
    void applyThenUndo()
    {
        // 7,900 people, 2,000 of them twice, and 100 contacts that only join merged persons.
        const int people = 7900;
        const int duplicates = 2000;
        const int extras = 100;
        QJsonObject book;
        const auto contact = [](int i) { return QStringLiteral("fake://c%1").arg(i, 5, 10, QLatin1Char('0')); };
        const auto extra = [](int i) { return QStringLiteral("fake://z%1").arg(i, 5, 10, QLatin1Char('0')); };
        for (int i = 0; i < people; ++i) {
            book.insert(contact(i),
                QJsonObject{{QStringLiteral("name"), QStringLiteral("N%1").arg(i)}, {QStringLiteral("email"), QStringLiteral("p%1@example.org").arg(i)}});
        }
        // Contact 7900 + k repeats person k. The address differs just in letter case and the names
        // differ altogether, so the e-mail is the one reason for the match.
        for (int k = 0; k < duplicates; ++k) {
            book.insert(contact(people + k),
                QJsonObject{{QStringLiteral("name"), QStringLiteral("M%1").arg(k)}, {QStringLiteral("email"), QStringLiteral("P%1@Example.org").arg(k)}});
        }
        // These addresses belong to nobody else, so the extras take part in no match of their own.
        for (int k = 0; k < extras; ++k) {
            book.insert(extra(k),
                QJsonObject{{QStringLiteral("name"), QStringLiteral("Z%1").arg(k)}, {QStringLiteral("email"), QStringLiteral("z%1@example.org").arg(k)}});
        }
        // Inserting a key twice would replace the first entry, so the size also proves that all
        // the URIs are distinct.
        QCOMPARE(book.size(), 10000);
        const QString contacts = writeFile(QStringLiteral("book.json"), QJsonDocument(book).toJson(QJsonDocument::Compact));
        QVERIFY(!contacts.isEmpty());

        // Merges made before: some the run adds to, some it moves into others.
        QTemporaryDir dataHome;
        QVERIFY(QDir(dataHome.path()).mkpath(QStringLiteral("zelvo")));
        const QString database = dataHome.filePath(QStringLiteral("zelvo/persondb"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("maker"));
            db.setDatabaseName(database);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL)")));
            // One transaction covers the 800 inserts, which saves a separate write to disk for
            // each.
            QVERIFY(db.transaction());
            query.prepare(QStringLiteral("INSERT INTO persons VALUES (?, ?)"));
            // Persons 1 to 300 hold contact k and contact 4000 + k. The second one has no
            // duplicate and must simply stay with the first through all the merging.
            for (int k = 0; k < 300; ++k) {
                for (const QString &member : {contact(k), contact(4000 + k)}) {
                    query.addBindValue(member);
                    query.addBindValue(k + 1);
                    QVERIFY(query.exec());
                }
            }
            // Persons 301 to 400 hold the duplicates of contacts 0 to 99, each with an extra. As
            // contact k is already in person k + 1, the run has to join two existing persons,
            // which moves both members of one of them.
            for (int k = 0; k < 100; ++k) {
                for (const QString &member : {contact(people + k), extra(k)}) {
                    query.addBindValue(member);
                    query.addBindValue(301 + k);
                    QVERIFY(query.exec());
                }
            }
            QVERIFY(db.commit());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("maker"));
        const QString before = dumpPersons(database);

        // Started after the store is filled and before the merge, so that its later answers show
        // whether it follows changes made by another process.
        Watcher watcher(environment(dataHome.path(), contacts), database);
        QVERIFY(watcher.ready());
        const QString personsBefore = watcher.persons();
        // The persons are separated by semicolons, so 300 + 100 persons give 399 of them.
        QCOMPARE(personsBefore.count(QLatin1Char(';')), 399);

        int exitCode = -1;
        const QString applied = runTool({QStringLiteral("--apply")}, QByteArray(), dataHome.path(), contacts, &exitCode);
        QCOMPARE(exitCode, 0);
        QVERIFY2(applied.startsWith(QStringLiteral("Results: %1\n").arg(duplicates)), qPrintable(applied.left(200)));
        QVERIFY(applied.endsWith(QLatin1String("Matching successfully finished\n")));
        // Without this, an --apply that changed nothing would let the later comparison with the
        // old table succeed for no reason.
        QVERIFY(dumpPersons(database) != before);
        // The watcher learns of the changes with a delay, so it is asked again until it agrees.
        // 100 joined, 200 grown and 1,700 new persons make 2,000, with 1,999 separators.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.persons().count(QLatin1Char(';')), duplicates - 1, 60000);

        const QString undone = runTool({QStringLiteral("--undo")}, QByteArray(), dataHome.path(), contacts, &exitCode);
        QCOMPARE(exitCode, 0);
        QStringList lines = undone.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Two contacts for each new person, one for each grown one, and the hundred moved twice over.
        const int restored = 2 * (duplicates - 300) + 200 + 2 * 100;
        QVERIFY2(lines.value(0).endsWith(QStringLiteral(": %1 contacts restored").arg(restored)), qPrintable(lines.value(0)));
        // One line for each restored contact, plus the summary line at the top.
        QCOMPARE(lines.size(), restored + 1);
        // Contact 1999 was in no person before the run, while extra 0 was in person 301. The two
        // lines stand for the two ways a contact can be restored.
        QVERIFY(lines.contains(QStringLiteral("\t- %1 on its own again").arg(contact(1999))));
        QVERIFY(lines.contains(QStringLiteral("\t- %1 back in zelvo://301").arg(extra(0))));
        // The dump holds row numbers and types too, so this demands the original rows and not
        // merely the same grouping.
        QCOMPARE(dumpPersons(database), before);
        QTRY_COMPARE_WITH_TIMEOUT(watcher.persons(), personsBefore, 60000);

        // That batch is gone; nothing else of duplicates is left to undo.
        QCOMPARE(runTool({QStringLiteral("--undo")}, QByteArray(), dataHome.path(), contacts, &exitCode), QStringLiteral("Nothing to undo\n"));
    }
};

QTEST_GUILESS_MAIN(DuplicatesUndoTest)

#include "tst_duplicatesundo.moc"
