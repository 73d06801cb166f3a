/*
 * Exercises the data source registry: automatic loading, manual registration, replacement and
 * deletion, concurrent and nested calls, and logging. Started normally, the binary is a Qt Test
 * program whose rows each launch the same binary again as a child and judge it by its exit. In the
 * child, main() installs a message handler that records log output, looks the requested function
 * up by name and returns its result as the exit code. Scenarios therefore share nothing with each
 * other, but within one the order of calls matters, because the registry, the recorded messages
 * and the fake source's counters keep their state until the process ends.
 */
#include <QAtomicInt>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <iostream>

#include "fakedatasource.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

// The registry is process-wide and loads at most once, so every scenario runs in a fresh
// process: the test binary started again with "--scenario <name>".

namespace
{
// Grows for the life of the process unless a scenario clears it, so a check may be met by a
// message logged well before the call just made.
QStringList s_messages;
QtMessageHandler s_previousHandler = nullptr;

// Records the text and passes the message on to the handler that was installed before, so the
// output still reaches the child's standard error.
void captureMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    s_messages.append(message);
    s_previousHandler(type, context, message);
}

// Matches any part of a message, case-sensitively, so callers can give just the fixed portion of a
// longer text.
bool sawMessage(const QString &text)
{
    for (const QString &m : qAsConst(s_messages)) {
        if (m.contains(text)) {
            return true;
        }
    }
    return false;
}

// Returns 1 from the enclosing function on failure, so it fits only functions that return int; the
// thread lambda in manyThreadsLoadOnce() cannot use it, and its results are checked after the
// threads have ended.
#define CHECK(cond)                                                                                                                                            \
    do {                                                                                                                                                       \
        if (!(cond)) {                                                                                                                                         \
            std::cerr << "check failed at line " << __LINE__ << ": " #cond << std::endl;                                                                       \
            return 1;                                                                                                                                          \
        }                                                                                                                                                      \
    } while (false)

/** A source that cannot create or delete contacts. */
class PlainSource : public BasePersonsDataSource
{
public:
    explicit PlainSource(const QString &id)
        : m_id(id)
    {
    }
    QString sourcePluginId() const override
    {
        return m_id;
    }

protected:
    AllContactsMonitor *createAllContactsMonitor() override
    {
        return new AllContactsMonitor;
    }

private:
    QString m_id;
};

int countFake(const QList<BasePersonsDataSource *> &sources)
{
    int n = 0;
    for (BasePersonsDataSource *s : sources) {
        // The comparison adds 1 for a match and 0 otherwise.
        n += s->sourcePluginId() == QLatin1String("fake");
    }
    return n;
}

int autoloadLoadsOnce()
{
    const QList<BasePersonsDataSource *> first = PersonPluginManager::dataSourcePlugins();
    CHECK(countFake(first) == 1);
    CHECK(FakeDataSource::s_created == 1);
    CHECK(qobject_cast<FakeDataSource *>(PersonPluginManager::dataSource(QStringLiteral("fake"))));
    // The second request has to return the same pointers in the same order, and the creation count
    // must stay at 1, which shows that nothing was loaded again.
    const QList<BasePersonsDataSource *> second = PersonPluginManager::dataSourcePlugins();
    CHECK(first == second);
    CHECK(FakeDataSource::s_created == 1);
    CHECK(!PersonPluginManager::dataSource(QStringLiteral("nosuchsource")));
    return 0;
}

// Asking while autoload is off returns an empty list but does not use up the single load: once
// autoload is switched on, the next request still loads the plug-ins and keeps the source added by
// hand.
int autoloadOffThenOn()
{
    PersonPluginManager::setAutoloadDataSourcePlugins(false);
    CHECK(PersonPluginManager::dataSourcePlugins().isEmpty());
    auto *hand = new FakeDataSource(nullptr, {QStringLiteral("hand")});
    PersonPluginManager::addDataSource(QStringLiteral("hand"), hand);
    CHECK(PersonPluginManager::dataSourcePlugins() == QList<BasePersonsDataSource *>{hand});
    CHECK(!PersonPluginManager::dataSource(QStringLiteral("fake")));
    CHECK(FakeDataSource::s_created == 1);

    PersonPluginManager::setAutoloadDataSourcePlugins(true);
    CHECK(PersonPluginManager::dataSource(QStringLiteral("fake")));
    CHECK(PersonPluginManager::dataSource(QStringLiteral("hand")) == hand);
    // One source made by hand plus one from the plug-in gives 2; it was 1 before autoload was
    // switched on.
    CHECK(FakeDataSource::s_created == 2);
    return 0;
}

// After the whole table has been set, switching autoload on no longer brings in plug-ins. The
// creation count shows it: "first" and "given" make 2, and a loaded plug-in would make it 3.
int setDataSourcePluginsFreezes()
{
    auto *first = new FakeDataSource(nullptr, {QStringLiteral("first")});
    PersonPluginManager::addDataSource(QStringLiteral("first"), first);
    // A QPointer turns null when its object is destroyed, so the deletion can be observed without
    // touching freed memory.
    QPointer<FakeDataSource> watchFirst(first);
    auto *given = new FakeDataSource(nullptr, {QStringLiteral("given")});
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("given"), given}});
    // Replaced sources go at once, not from the event loop.
    CHECK(!watchFirst);
    PersonPluginManager::setAutoloadDataSourcePlugins(true);
    CHECK(PersonPluginManager::dataSourcePlugins() == QList<BasePersonsDataSource *>{given});
    CHECK(!PersonPluginManager::dataSource(QStringLiteral("fake")));
    CHECK(FakeDataSource::s_created == 2);
    return 0;
}

// Autoload still creates the plug-in's own "fake" source, hence a count of 2, but the one
// registered by hand keeps the identifier and the newcomer is discarded.
int handRegisteredIdWins()
{
    auto *mine = new FakeDataSource;
    PersonPluginManager::addDataSource(QStringLiteral("fake"), mine);
    const int destroyedBefore = FakeDataSource::s_destroyed;
    CHECK(PersonPluginManager::dataSource(QStringLiteral("fake")) == mine);
    CHECK(FakeDataSource::s_created == 2);
    CHECK(sawMessage(QStringLiteral("Plugin \"fake\" was already loaded manually, ignoring...")));
    // No event loop runs in a scenario, so objects queued with deleteLater() stay alive until
    // their deferred deletes are sent explicitly. Without this line the destroyed count would not
    // have moved yet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CHECK(FakeDataSource::s_destroyed == destroyedBefore + 1);
    CHECK(PersonPluginManager::dataSource(QStringLiteral("fake")) == mine);
    return 0;
}

int addDataSourceReplaces()
{
    // Keeps plug-ins out, so the final list can be compared with exactly one element.
    PersonPluginManager::setAutoloadDataSourcePlugins(false);
    auto *a = new FakeDataSource(nullptr, {QStringLiteral("x")});
    auto *b = new FakeDataSource(nullptr, {QStringLiteral("x")});
    QPointer<FakeDataSource> watchA(a);
    PersonPluginManager::addDataSource(QStringLiteral("x"), a);
    PersonPluginManager::addDataSource(QStringLiteral("x"), b);
    CHECK(sawMessage(QStringLiteral("Attempting to load data source that is already loaded, overriding!")));
    CHECK(watchA); // disposed of later, from the event loop
    CHECK(PersonPluginManager::dataSource(QStringLiteral("x")) == b);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CHECK(!watchA);
    CHECK(PersonPluginManager::dataSourcePlugins() == QList<BasePersonsDataSource *>{b});
    return 0;
}

// addContact() and deleteContact() return true if at least one source accepts, and a source's
// acceptance or refusal does not stop the others from being asked. With one accepting and one
// refusing source, the result is true and both call counters stand at 1.
int addAndDeleteAskEveryV2Source()
{
    auto *accepting = new FakeDataSource(nullptr, {QStringLiteral("a")});
    auto *refusing = new FakeDataSource(nullptr, {QStringLiteral("r")});
    refusing->m_acceptAdd = false;
    refusing->m_acceptDelete = false;
    auto *plain = new PlainSource(QStringLiteral("p"));
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("a"), accepting}, {QStringLiteral("r"), refusing}, {QStringLiteral("p"), plain}});

    const QVariantMap props{{QStringLiteral("name"), QStringLiteral("Ann")}};
    CHECK(PersonPluginManager::addContact(props));
    CHECK(accepting->m_addContactCalls == 1 && refusing->m_addContactCalls == 1);
    CHECK(refusing->m_addedProperties.value(0) == props);
    const QString uri = accepting->fakeContacts().firstKey();
    CHECK(PersonPluginManager::deleteContact(uri));
    CHECK(accepting->m_deleteContactCalls == 1 && refusing->m_deleteContactCalls == 1);
    // The accepting source has already dropped this contact and the other one refuses, so nobody
    // accepts.
    CHECK(!PersonPluginManager::deleteContact(uri));

    // Replacing the table deletes the earlier sources at once, so accepting and refusing must not
    // be used from here on; props and uri are local copies and stay valid. With only a source that
    // can neither add nor delete, both calls report false.
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("p"), new PlainSource(QStringLiteral("p"))}});
    CHECK(!PersonPluginManager::addContact(props));
    CHECK(!PersonPluginManager::deleteContact(uri));
    return 0;
}

int manyThreadsLoadOnce()
{
    const int threads = 8;
    QAtomicInt ready(0);
    // Sized before any thread starts, and each thread writes just its own element, so no lock is
    // needed around the writes.
    QVector<QList<BasePersonsDataSource *>> seen(threads);
    QVector<QThread *> workers;
    for (int i = 0; i < threads; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are waited for below.
        workers.append(QThread::create([&, i] {
            ready.fetchAndAddOrdered(1);
            // Spins until all 8 threads have counted themselves in, so that the first requests to
            // the registry overlap as much as possible.
            while (ready.loadAcquire() < threads) {
                // all threads ask at the same moment
            }
            seen[i] = PersonPluginManager::dataSourcePlugins();
        }));
    }
    for (QThread *t : qAsConst(workers)) {
        t->start();
    }
    for (QThread *t : qAsConst(workers)) {
        // A QThread must have finished before it is deleted, and waiting also makes the thread's
        // result in seen safe to read.
        t->wait();
        delete t;
    }
    CHECK(FakeDataSource::s_created == 1);
    for (const auto &list : qAsConst(seen)) {
        CHECK(countFake(list) == 1);
        CHECK(list.size() == seen.first().size());
        for (BasePersonsDataSource *source : list) {
            // A QObject belongs to the thread that creates it unless it is moved. Whichever worker
            // triggers the load, the sources must end up in the application's thread, where their
            // events are delivered.
            CHECK(source->thread() == QCoreApplication::instance()->thread());
        }
        // Compared as sets, so the order of the lists may differ between threads; the size check
        // above rules out a difference hidden by duplicates.
        CHECK(QSet<BasePersonsDataSource *>(list.begin(), list.end()) == QSet<BasePersonsDataSource *>(seen.first().begin(), seen.first().end()));
    }
    return 0;
}

/** A source that calls the registry from its destructor, which the registry runs under its lock. */
class CallingSource : public PlainSource
{
public:
    CallingSource(const QString &id, bool addsLate)
        : PlainSource(id)
        , m_addsLate(addsLate)
    {
    }
    ~CallingSource() override
    {
        PersonPluginManager::dataSourcePlugins();
        if (m_addsLate) {
            auto *late = new PlainSource(QStringLiteral("late"));
            // Stored before the registration attempt, so the scenario can follow this object even
            // though the registry refuses it.
            m_late = late;
            PersonPluginManager::addDataSource(QStringLiteral("late"), late);
        }
    }
    const bool m_addsLate;
    // Static because it is read after the CallingSource that set it has been destroyed.
    static QPointer<QObject> m_late;
};

QPointer<QObject> CallingSource::m_late;

// Registering the same pointer again must neither delete it nor count as an override, and a source
// is deleted only when no identifier refers to it any more.
int sameSourceAgainChangesNothing()
{
    PersonPluginManager::setAutoloadDataSourcePlugins(false);
    auto *s = new FakeDataSource(nullptr, {QStringLiteral("a")});
    QPointer<FakeDataSource> watch(s);
    PersonPluginManager::addDataSource(QStringLiteral("a"), s);
    PersonPluginManager::addDataSource(QStringLiteral("a"), s);
    CHECK(sawMessage(QStringLiteral("Data source \"a\" is registered already")));
    CHECK(!sawMessage(QStringLiteral("overriding")));
    // Had the second registration queued a deletion of s, it would take effect here and clear
    // watch.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CHECK(watch);
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("a"), s}});
    CHECK(watch);
    CHECK(PersonPluginManager::dataSource(QStringLiteral("a")) == s);

    // Held under two identifiers, it is deleted once, when the table no longer holds it.
    PersonPluginManager::addDataSource(QStringLiteral("b"), s);
    // Takes "a" away from s, which remains registered as "b" and so must survive the deferred
    // deletes.
    PersonPluginManager::addDataSource(QStringLiteral("a"), new FakeDataSource(nullptr, {QStringLiteral("a")}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CHECK(watch);
    const int destroyed = FakeDataSource::s_destroyed;
    // The table holds s under "b" and the newer source under "a". Only the newer one goes, giving
    // destroyed + 1; s is carried over to "c". Emptying the table further down, after s was held
    // as both "c" and "d", adds one more, giving destroyed + 2 rather than + 3.
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("c"), s}});
    CHECK(watch && FakeDataSource::s_destroyed == destroyed + 1);
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("c"), s}, {QStringLiteral("d"), s}});
    PersonPluginManager::setDataSourcePlugins({});
    CHECK(!watch && FakeDataSource::s_destroyed == destroyed + 2);

    // What stays registered is deleted once at exit (the caller checks the exit).
    auto *kept = new FakeDataSource(nullptr, {QStringLiteral("k")});
    PersonPluginManager::addDataSource(QStringLiteral("k"), kept);
    PersonPluginManager::addDataSource(QStringLiteral("k2"), kept);
    // Sets the table to what it already holds, so kept must survive the replacement and still be
    // there under two identifiers when the process exits.
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("k"), kept}, {QStringLiteral("k2"), kept}});
    return 0;
}

// A null entry is skipped with a message, both when added singly and when it is part of a whole
// table, where the valid entries are still taken over.
int nullSourceIsRefused()
{
    QTemporaryDir dir;
    // Created before the model below, with a database path inside the temporary directory.
    PersonManager::instance(dir.filePath(QStringLiteral("persondb")));
    PersonPluginManager::setAutoloadDataSourcePlugins(false);
    PersonPluginManager::addDataSource(QStringLiteral("n"), nullptr);
    CHECK(sawMessage(QStringLiteral("Not registering a null data source under \"n\"")));
    CHECK(PersonPluginManager::dataSourcePlugins().isEmpty());
    CHECK(!PersonPluginManager::dataSource(QStringLiteral("n")));
    auto *fake = new FakeDataSource;
    fake->addFakeContact(QStringLiteral("fake://1"), {});
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("m"), nullptr}, {QStringLiteral("fake"), fake}});
    CHECK(sawMessage(QStringLiteral("Not registering a null data source under \"m\"")));
    CHECK(PersonPluginManager::dataSourcePlugins() == QList<BasePersonsDataSource *>{fake});
    PersonsModel model;
    // Processes events until the model shows the single contact of the fake source, or times out.
    // The null entry given along with it must leave no trace in the model.
    CHECK(QTest::qWaitFor([&model]() { return model.rowCount() == 1; }));
    return 0;
}

// Each would wait for ever on the registry's lock before.
int nestedCallsAreRefused()
{
    // From a constructor, while the registry loads the plug-ins.
    qputenv("ZELVO_PLUGIN_PATH", qgetenv("ZELVO_BUILD_DIR") + "/lib/testplugins-reentrant");
    // With no library paths, only the directories from the environment variable are searched. Both
    // settings have to be in place before the first request, which triggers the one load.
    QCoreApplication::setLibraryPaths({});
    const QList<BasePersonsDataSource *> loaded = PersonPluginManager::dataSourcePlugins();
    CHECK(loaded.size() == 1 && loaded.first()->sourcePluginId() == QLatin1String("reentrant"));
    CHECK(sawMessage(QStringLiteral("Refusing dataSourcePlugins() from a data source's constructor or destructor")));
    CHECK(sawMessage(QStringLiteral("Refusing dataSource() from")));

    // From a destructor, while the registry replaces its table.
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("c"), new CallingSource(QStringLiteral("c"), true)}});
    // The constructor case has already logged a refusal of dataSourcePlugins(), which would
    // satisfy the check below without the destructor having run.
    s_messages.clear();
    PersonPluginManager::setDataSourcePlugins({});
    CHECK(sawMessage(QStringLiteral("Refusing dataSourcePlugins()")));
    CHECK(sawMessage(QStringLiteral("Refusing addDataSource()")));
    CHECK(PersonPluginManager::dataSourcePlugins().isEmpty());
    // The refused source was handed over all the same, and goes from the event loop.
    CHECK(CallingSource::m_late);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CHECK(!CallingSource::m_late);

    // And at exit, when the registry deletes what it holds (the caller checks the exit).
    PersonPluginManager::addDataSource(QStringLiteral("c"), new CallingSource(QStringLiteral("c"), false));
    return 0;
}

// The variable holds a colon-separated list, and each entry gets "/zelvo/datasource" appended:
// "/nowhere/a:/nowhere/b" is reported as two searched directories.
int noSourceSaysWhereItLooked()
{
    qputenv("ZELVO_PLUGIN_PATH", "/nowhere/a:/nowhere/b");
    QCoreApplication::setLibraryPaths({});
    CHECK(PersonPluginManager::dataSourcePlugins().isEmpty());
    CHECK(sawMessage(QStringLiteral("No data source found; searched (\"/nowhere/a/zelvo/datasource\", \"/nowhere/b/zelvo/datasource\")")));
    return 0;
}

// Run without filter rules of our own: what shows is the category's default or QT_LOGGING_RULES.
int loggingLevels()
{
    // Both variables are set by logging() in the parent process. With neither present, the
    // defaults are expected: the warning is shown and the debug message is not.
    const bool expectDebug = qEnvironmentVariableIsSet("ZELVO_EXPECT_DEBUG");
    const bool expectWarning = !qEnvironmentVariableIsSet("ZELVO_EXPECT_NO_WARNING");
    PersonPluginManager::addDataSource(QStringLiteral("fake"), new FakeDataSource);
    // The second registration under the same identifier triggers the warning; the load that
    // follows finds the identifier taken and triggers the debug message.
    PersonPluginManager::addDataSource(QStringLiteral("fake"), new FakeDataSource);
    PersonPluginManager::dataSourcePlugins();
    // Compared with the expectation instead of just required, so a message that appears although
    // it should be suppressed fails as well.
    CHECK(sawMessage(QStringLiteral("Attempting to load data source that is already loaded, overriding!")) == expectWarning);
    CHECK(sawMessage(QStringLiteral("was already loaded manually, ignoring...")) == expectDebug);
    return 0;
}

// The keys serve both as test row names and as the argument passed to the child. A function added
// here is run without further changes; one left out is never started.
const QMap<QString, std::function<int()>> &scenarios()
{
    static const QMap<QString, std::function<int()>> all{
        {QStringLiteral("autoloadLoadsOnce"), autoloadLoadsOnce},
        {QStringLiteral("autoloadOffThenOn"), autoloadOffThenOn},
        {QStringLiteral("setDataSourcePluginsFreezes"), setDataSourcePluginsFreezes},
        {QStringLiteral("handRegisteredIdWins"), handRegisteredIdWins},
        {QStringLiteral("addDataSourceReplaces"), addDataSourceReplaces},
        {QStringLiteral("addAndDeleteAskEveryV2Source"), addAndDeleteAskEveryV2Source},
        {QStringLiteral("manyThreadsLoadOnce"), manyThreadsLoadOnce},
        {QStringLiteral("sameSourceAgainChangesNothing"), sameSourceAgainChangesNothing},
        {QStringLiteral("nullSourceIsRefused"), nullSourceIsRefused},
        {QStringLiteral("nestedCallsAreRefused"), nestedCallsAreRefused},
        {QStringLiteral("noSourceSaysWhereItLooked"), noSourceSaysWhereItLooked},
    };
    return all;
}

// Kept apart from scenarios() because main() sets filter rules for those, and because
// scenario_data() would otherwise run these without the environment they depend on.
const QMap<QString, std::function<int()>> &loggingScenarios()
{
    static const QMap<QString, std::function<int()>> all{
        {QStringLiteral("loggingLevels"), loggingLevels},
    };
    return all;
}
}

class PersonPluginManagerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void scenario_data()
    {
        QTest::addColumn<QString>("name");
        const auto names = scenarios().keys();
        for (const QString &name : names) {
            QTest::newRow(qPrintable(name)) << name;
        }
    }

    void scenario()
    {
        QFETCH(QString, name);
        QProcess child;
        // Passes the child's output through, so the text of a failed check appears in the parent's
        // own output.
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--scenario"), name});
        // The limit of 30 seconds turns a deadlock in the registry into a failed test instead of a
        // run that hangs.
        QVERIFY(child.waitForFinished(30000));
        // Tested before the exit code, which means something only after a normal exit. This also
        // catches a crash during the child's shutdown, such as a source being deleted twice after
        // the scenario has returned 0.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    void logging_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("expectDebug");
        QTest::addColumn<bool>("expectWarning");
        QTest::newRow("defaults: warnings on, debug off") << QString() << false << true;
        QTest::newRow("debug switched on") << QStringLiteral("org.vantle.zelvo.debug=true") << true << true;
        // Debug output stays off by default, so this row expects neither message; logging() then
        // sets only ZELVO_EXPECT_NO_WARNING.
        QTest::newRow("warnings switched off") << QStringLiteral("org.vantle.zelvo.warning=false") << false << false;
    }

    void logging()
    {
        QFETCH(QString, rules);
        QFETCH(bool, expectDebug);
        QFETCH(bool, expectWarning);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Rules inherited from the caller's environment would change the outcome of the row that
        // tests the defaults.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!rules.isEmpty()) {
            env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        }
        if (expectDebug) {
            env.insert(QStringLiteral("ZELVO_EXPECT_DEBUG"), QStringLiteral("1"));
        }
        if (!expectWarning) {
            env.insert(QStringLiteral("ZELVO_EXPECT_NO_WARNING"), QStringLiteral("1"));
        }
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--logging"), QStringLiteral("loggingLevels")});
        QVERIFY(child.waitForFinished(30000));
        // The output is not forwarded here but collected, so that it can be shown as the failure
        // message.
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(child.exitCode() == 0, qPrintable(err));
    }
};

// In a child, the exit code is 0 if the scenario passed, 1 if a check failed and 2 if the name is
// unknown. Other arguments go to Qt Test.
int main(int argc, char **argv)
{
    const bool logging = argc == 3 && qstrcmp(argv[1], "--logging") == 0;
    if (logging || (argc == 3 && qstrcmp(argv[1], "--scenario") == 0)) {
        // Has to exist before the scenario runs, since scenarios send posted events and compare
        // against the application's thread. exec() is never called, so deferred deletes wait until
        // a scenario processes them.
        QCoreApplication app(argc, argv);
        if (!logging) {
            // Some scenarios check for debug messages, which are off by default. The logging run
            // skips this so that only the defaults or QT_LOGGING_RULES decide.
            QLoggingCategory::setFilterRules(QStringLiteral("org.vantle.zelvo.debug=true\norg.vantle.zelvo.info=true"));
        }
        s_previousHandler = qInstallMessageHandler(captureMessages);
        // For an unknown name, value() returns an empty std::function, which tests as false below;
        // calling it would throw.
        const auto run = (logging ? loggingScenarios() : scenarios()).value(QString::fromLocal8Bit(argv[2]));
        if (!run) {
            std::cerr << "no such scenario" << std::endl;
            return 2;
        }
        return run();
    }
    QCoreApplication app(argc, argv);
    PersonPluginManagerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_personpluginmanager.moc"
