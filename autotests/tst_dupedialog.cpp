/*
 * Runs the duplicates dialog over a copied vCard address book, over a fake contact source and as a
 * separate process, and checks what it lists, when it opens and what it stores. Paths for the
 * store and the address book go into the environment once, before any app object exists. The merge
 * test reads the groups from the dialog's model, works out which persons they should give, accepts
 * the dialog and compares that with the SQLite file read directly. The fake-source tests register
 * their source before they construct the app, so they decide when contacts arrive and when the
 * load ends.
 */
#include <QAbstractItemModelTester>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include "dupedialogapp.h"
#include "fakedatasource.h"
#include "mergedialog.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

using Persons = QSet<QSet<QString>>; // each person as the set of its contact URIs

namespace
{
// Persons with more than one contact, as the store file holds them.
Persons storedPersons(const QString &path)
{
    Persons persons;
    {
        // The inner block destroys the query and the connection object before removeDatabase()
        // runs; Qt warns about a connection that is still in use when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(path);
        // A store that cannot be opened, or that has no such table, gives an empty set, and the
        // caller's comparison reports the difference.
        if (db.open()) {
            // Rows (c1, p1), (c2, p1), (c3, p2), (c4, p2) become {c1, c2} and {c3, c4}. The person
            // ID only groups the rows and is then dropped, so that the sets can be compared with
            // ones computed from the list.
            QHash<QString, QSet<QString>> byPerson;
            QSqlQuery query(QStringLiteral("SELECT contactID, personID FROM persons"), db);
            while (query.next()) {
                byPerson[query.value(1).toString()].insert(query.value(0).toString());
            }
            for (const QSet<QString> &contacts : qAsConst(byPerson)) {
                persons.insert(contacts);
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return persons;
}

// What merging every group of the list must give: groups that share a person become one.
Persons expectedPersons(const QStandardItemModel *tree)
{
    // A forest of links between URIs: one that has no entry, or that points to itself, is the root
    // of its component.
    QHash<QString, QString> parent;
    // A std::function, because the lambda calls itself by name. The recursion ends because links
    // are added only between two different roots, so no cycle can form.
    const std::function<QString(const QString &)> root = [&](const QString &uri) {
        const QString up = parent.value(uri, uri);
        return up == uri ? uri : root(up);
    };
    for (int i = 0; i < tree->rowCount(); ++i) {
        const QStandardItem *group = tree->item(i);
        const QString lead = group->data(MergeDialog::UriRole).toString();
        for (int j = 0; j < group->rowCount(); ++j) {
            // Looked up again for each child, since the previous child may have linked the lead.
            // With groups B:[A] and C:[A, B], B is linked to A, then C to A; for the last child
            // both roots are already A and nothing is added.
            const QString a = root(lead);
            const QString b = root(group->child(j)->data(MergeDialog::UriRole).toString());
            if (a != b) {
                parent.insert(a, b);
            }
        }
        // Keeps a link made above, or enters the lead as its own root, so that a group without
        // children still appears in the map.
        parent.insert(lead, parent.value(lead, lead));
    }
    QHash<QString, QSet<QString>> components;
    for (auto it = parent.cbegin(); it != parent.cend(); ++it) {
        components[root(it.key())].insert(it.key());
    }
    // The pass over the keys misses a child that ended up as a root without an entry, such as A in
    // the example above. This pass adds it, and the sets absorb the repeats.
    for (int i = 0; i < tree->rowCount(); ++i) {
        for (int j = 0; j < tree->item(i)->rowCount(); ++j) {
            const QString uri = tree->item(i)->child(j)->data(MergeDialog::UriRole).toString();
            components[root(uri)].insert(uri);
        }
    }
    Persons persons;
    for (const QSet<QString> &component : qAsConst(components)) {
        persons.insert(component);
    }
    return persons;
}
}

// Qt Test runs the slots in the order of declaration. The sample test comes before the ones that
// replace the registered sources, because nothing here puts the earlier sources back.
class DupeDialogTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    // Holds the copied address book. Like m_data, which becomes XDG_DATA_HOME, it is deleted with
    // its content when the test object goes.
    QTemporaryDir m_books;

    static QString originalSamples()
    {
        return qEnvironmentVariable("ZELVO_TEST_SOURCE_DIR") + QStringLiteral("/examples/sample-contacts");
    }
    // A copy: the vCard source writes UIDs into the cards that have none.
    QString samples() const
    {
        return m_books.filePath(QStringLiteral("sample-contacts"));
    }

    // Rebuilds the subdirectories from each file's relative path: from/work/a.vcf goes to
    // to/work/a.vcf. Empty directories are not created. QFile::copy() does not overwrite, so the
    // target must not hold these files yet.
    static bool copyTree(const QString &from, const QString &to)
    {
        QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
            if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target)) {
                return false;
            }
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        QVERIFY(m_books.isValid());
        // Missing samples are no failure here: the fake-source tests do not need them, and the
        // sample test skips itself.
        if (QFileInfo(originalSamples()).isDir()) {
            QVERIFY(copyTree(originalSamples(), samples()));
        }
        // Before the first use of the store and of the registry, which read them once.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(samples() + QStringLiteral("/personal:") + samples() + QStringLiteral("/work")));
    }

    void mergesTheSampleDuplicates()
    {
        if (!QFileInfo(samples()).isDir()) {
            QSKIP("the sample address book is missing");
        }
        QObject owner;
        DupeDialogApp app(&owner);
        QSignalSpy opened(&app, &DupeDialogApp::dialogOpened);
        QVERIFY(opened.wait(20000));
        MergeDialog *dialog = app.dialog();
        QVERIFY(dialog->isVisible());
        // Relies on the list view showing the QStandardItemModel directly; with a proxy model in
        // between, the cast would give null.
        auto *tree = qobject_cast<QStandardItemModel *>(dialog->findChild<QListView *>()->model());
        QAbstractItemModelTester tester(tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QTRY_VERIFY_WITH_TIMEOUT(tree->rowCount() > 5, 10000);

        // The book's planted pairs are among the groups.
        QHash<QString, QString> nameOf;
        // Collects leads and children alike, since a contact may appear in only one of these
        // places. The map is used again at the end to turn stored URIs back into names.
        for (int i = 0; i < tree->rowCount(); ++i) {
            const QStandardItem *group = tree->item(i);
            nameOf.insert(group->data(MergeDialog::UriRole).toString(), group->text());
            for (int j = 0; j < group->rowCount(); ++j) {
                nameOf.insert(group->child(j)->data(MergeDialog::UriRole).toString(), group->child(j)->text());
            }
        }
        const QStringList names = nameOf.values();
        for (const char *name : {"Jürgen Müller", "Jurgen Muller", "Anna Schmidt", "Schmidt, Anna", "GRETA BERG", "Greta Berg"}) {
            QVERIFY2(names.contains(QString::fromUtf8(name)), name);
        }

        // Computed before the dialog is accepted, while the list still shows the unmerged groups.
        const Persons expected = expectedPersons(tree);
        for (int i = 0; i < tree->rowCount(); ++i) {
            tree->item(i)->setCheckState(Qt::Checked);
        }
        QSignalSpy accepted(dialog, &QDialog::accepted);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        // wait() counts only signals that arrive while it runs, so accepted() must come after
        // click() has returned, from the event loop.
        QVERIFY(accepted.wait(20000));

        const Persons stored = storedPersons(m_data.filePath(QStringLiteral("zelvo/persondb")));
        // The sizes are compared first because a failed comparison of nested sets does not print
        // their contents.
        QCOMPARE(stored.size(), expected.size());
        QCOMPARE(stored, expected);
        // Spelled differently, one person now.
        bool together = false;
        for (const QSet<QString> &person : stored) {
            QStringList personNames;
            for (const QString &uri : person) {
                personNames.append(nameOf.value(uri));
            }
            together = together || (personNames.contains(QString::fromUtf8("Jürgen Müller")) && personNames.contains(QStringLiteral("Jurgen Muller")));
        }
        QVERIFY(together);
    }

    void opensOnceAfterTheLastBurst()
    {
        auto *source = new FakeDataSource;
        source->m_fetchMode = FakeDataSource::FetchMode::Manual;
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
        QObject owner;
        QElapsedTimer clock;
        clock.start();
        DupeDialogApp app(&owner);
        QSignalSpy opened(&app, &DupeDialogApp::dialogOpened);
        // The app must have asked the source for contacts before the test ends the fetch and adds
        // any.
        QTRY_VERIFY(source->liveMonitor());
        source->finishInitialFetch();
        qint64 lastBurst = 0;
        for (int burst = 0; burst < 4; ++burst) {
            // The pause has to stay shorter than s_settleMilliseconds, otherwise the dialog would
            // open between two bursts and the count below would not be 0.
            QTest::qWait(200);
            for (int i = 0; i < 3; ++i) {
                source->addFakeContact(QStringLiteral("fake://burst%1-%2").arg(burst).arg(i), {{AbstractContact::NameProperty, QStringLiteral("Same Name")}});
            }
            lastBurst = clock.elapsed();
            QCOMPARE(opened.count(), 0);
        }
        QVERIFY(opened.wait(5000));
        // A coarse timer may fire up to 5% early.
        QVERIFY(clock.elapsed() >= lastBurst + DupeDialogApp::s_settleMilliseconds * 95 / 100);
        // Twelve persons alike: each later one leads a group of all before it, eleven groups.
        QTRY_COMPARE(app.dialog()->findChild<QListView *>()->model()->rowCount(), 11);

        // More contacts later change nothing: the dialog has its model and searched once.
        source->addFakeContact(QStringLiteral("fake://late"), {{AbstractContact::NameProperty, QStringLiteral("Same Name")}});
        // Longer than one full settle time, so a second opening set off by the late contact would
        // have happened by now.
        QTest::qWait(DupeDialogApp::s_settleMilliseconds + 200);
        QCOMPARE(opened.count(), 1);
    }

    void waitsForTheWholeFirstLoad()
    {
        auto *source = new FakeDataSource;
        source->m_fetchMode = FakeDataSource::FetchMode::Manual;
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
        QObject owner;
        DupeDialogApp app(&owner);
        QSignalSpy opened(&app, &DupeDialogApp::dialogOpened);
        QTRY_VERIFY(source->liveMonitor());
        for (int i = 0; i < 3; ++i) {
            source->addFakeContact(QStringLiteral("fake://early%1").arg(i), {{AbstractContact::NameProperty, QStringLiteral("Same Name")}});
        }
        // The load pauses for three times the wait: no dialog over a part of the contacts.
        QTest::qWait(DupeDialogApp::s_settleMilliseconds * 3);
        QCOMPARE(opened.count(), 0);
        for (int i = 0; i < 2; ++i) {
            source->addFakeContact(QStringLiteral("fake://late%1").arg(i), {{AbstractContact::NameProperty, QStringLiteral("Same Name")}});
        }
        // Ends the load only after the last two contacts were added, so the search has to see all
        // five.
        source->finishInitialFetch();
        QVERIFY(opened.wait(5000));
        // Five persons alike: each later one leads a group of all before it, four groups.
        QTRY_COMPARE(app.dialog()->findChild<QListView *>()->model()->rowCount(), 4);
    }

    void withoutSourcesTheDialogStillOpens()
    {
        // The real program, with no plug-in to find.
        QTemporaryDir plugins;
        // Includes what initTestCase() put into this process's environment; the entries below
        // replace only the three they name.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), plugins.path());
        // First in the lookup, and it leaves out the installed places.
        env.insert(QStringLiteral("ZELVO_PLUGIN_PATH"), plugins.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("ZELVO_BUILD_DIR") + QStringLiteral("/bin/dupedialog"), QStringList());
        QVERIFY(process.waitForStarted());
        QString errors;
        QElapsedTimer clock;
        clock.start();
        // The dialog gets the (empty) model, and says it cannot search, half a second after start.
        while (!errors.contains(QLatin1String("MergeDialog failed to launch the duplicates research")) && clock.elapsed() < 10000) {
            // Returns after at most 200 ms, so the time limit is checked even if the program
            // prints nothing. The result is ignored because it speaks for standard output, the
            // default channel, while the text is read from standard error.
            process.waitForReadyRead(200);
            errors += QString::fromLocal8Bit(process.readAllStandardError());
        }
        QVERIFY2(errors.contains(QLatin1String("dupedialog: no contact source was found")), qPrintable(errors));
        QVERIFY2(errors.contains(QLatin1String("MergeDialog failed to launch the duplicates research")), qPrintable(errors));
        // Finding no source is reported but must not end the program.
        QCOMPARE(process.state(), QProcess::Running);
        process.kill();
        // Reaps the killed process, since destroying a QProcess that still runs gives a warning.
        process.waitForFinished();
    }
};

QTEST_MAIN(DupeDialogTest)

#include "tst_dupedialog.moc"
