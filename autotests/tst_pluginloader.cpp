/*
 * Fills two temporary library paths with working plug-ins and deliberately broken files, then
 * follows them through the search, the metadata reader, the factory and the registry. The cases
 * share these folders and the process-wide library paths, and initTestCase also removes
 * ZELVO_PLUGIN_PATH from the environment until the last case sets it again. Order matters: a
 * library stays mapped once loaded, so the check that reading metadata loads nothing has to come
 * before the cases that make objects.
 */
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "backends/basepersonsdatasource.h"
#include "fakedatasource.h"
#include "personpluginmanager.h"
#include "platform/vpluginfactory.h"
#include "platform/vpluginmetadata.h"

using namespace Zelvo;

// Two plug-in directories, each with a "zelvo/datasource" folder holding good and bad files.
class PluginLoaderTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void findsInPathOrderByName();
    // Qt Test runs the slots in the order declared here. This one must stay ahead of
    // registrySkipsBadPlugins, which loads z_fake2.so and would make the "not mapped" check fail.
    void readsMetadataWithoutLoading();
    void filterKeepsAccepted();
    void badFilesGiveErrorText_data();
    void badFilesGiveErrorText();
    void wrongTypeIsRejected();
    void registrySkipsBadPlugins();
    void searchedFolders();

private:
    // Ends in a slash so that file names can be appended directly. The search returns folders
    // without one, which is why searchedFolders adds it before comparing.
    QString dirA() const
    {
        return m_a.path() + QStringLiteral("/zelvo/datasource/");
    }
    QString dirB() const
    {
        return m_b.path() + QStringLiteral("/zelvo/datasource/");
    }
    VPluginMetaData find(const QString &fileName) const;
    // Value of ZELVO_PLUGIN_PATH from before initTestCase unset it; searchedFolders builds its own
    // value on top of it.
    QByteArray m_pluginPath;

    QTemporaryDir m_a;
    QTemporaryDir m_b;
};

// QFile::copy refuses to overwrite, hence the removal first. A failed check returns from this
// helper only: the failure is recorded, but the caller carries on.
static void copyInto(const QString &from, const QString &to)
{
    QFile::remove(to);
    QVERIFY2(QFile::copy(from, to), qPrintable(from));
}

void PluginLoaderTest::initTestCase()
{
    // These cases are about the search through the library paths, which the suite's
    // ZELVO_PLUGIN_PATH would replace.
    m_pluginPath = qgetenv("ZELVO_PLUGIN_PATH");
    qunsetenv("ZELVO_PLUGIN_PATH");
    const QString build = qEnvironmentVariable("ZELVO_BUILD_DIR");
    QVERIFY2(!build.isEmpty(), "run through ctest");
    const QString good = build + QStringLiteral("/lib/testplugins-found/zelvo/datasource/zelvo_fakesource.so");
    const QString bad = build + QStringLiteral("/lib/testplugins/");
    // Opening a file for writing does not create its folder, so both trees must exist before the
    // files are made.
    QDir().mkpath(dirA());
    QDir().mkpath(dirB());

    copyInto(good, dirA() + QStringLiteral("a_fake.so"));
    QFile empty(dirA() + QStringLiteral("b_empty.so"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile random(dirA() + QStringLiteral("c_random.so"));
    QVERIFY(random.open(QIODevice::WriteOnly));
    QByteArray bytes(64 * 1024, Qt::Uninitialized);
    // A fixed seed gives the same 65536 bytes on each run, so a failure can be repeated. The loop
    // writes each byte, which is why the array may start uninitialized.
    QRandomGenerator rng(42);
    for (char &c : bytes) {
        c = char(rng.generate());
    }
    random.write(bytes);
    random.close();
    copyInto(bad + QStringLiteral("zelvo_notaplugin.so"), dirA() + QStringLiteral("d_notaplugin.so"));
    copyInto(bad + QStringLiteral("zelvo_foreignplugin.so"), dirA() + QStringLiteral("e_foreign.so"));
    copyInto(bad + QStringLiteral("zelvo_wrongclassplugin.so"), dirA() + QStringLiteral("f_wrongclass.so"));
    // Must not turn up in the search results: the list in findsInPathOrderByName leaves it out.
    QFile text(dirA() + QStringLiteral("readme.txt"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a library");
    text.close();

    // Same file name as in A: skipped. A second plug-in with the identifier "fake": loaded, then discarded.
    copyInto(good, dirB() + QStringLiteral("a_fake.so"));
    copyInto(good, dirB() + QStringLiteral("z_fake2.so"));

    // Replaces the whole list, Qt's own plug-in folder included. A stands before B, and that
    // decides which of the two a_fake.so files is found.
    QCoreApplication::setLibraryPaths({m_a.path(), m_b.path()});
}

// Searches afresh on each call and returns the first match, or a default-made object if there is
// none. The slash put before the name forces a match on the whole file name: "fake.so" would not
// find a_fake.so.
VPluginMetaData PluginLoaderTest::find(const QString &fileName) const
{
    const auto all = VPluginMetaData::findPlugins(QStringLiteral("zelvo/datasource"));
    for (const VPluginMetaData &data : all) {
        if (data.fileName().endsWith(QLatin1Char('/') + fileName)) {
            return data;
        }
    }
    return VPluginMetaData();
}

// Compares whole lists, so order counts as well as content: folder A sorted by name, then folder
// B. Of the nine files seven remain, as readme.txt is no library and B's a_fake.so repeats a name
// from A. Broken files are still listed, because without a filter the search does not judge them.
void PluginLoaderTest::findsInPathOrderByName()
{
    const auto all = VPluginMetaData::findPlugins(QStringLiteral("zelvo/datasource"));
    QStringList files;
    for (const VPluginMetaData &data : all) {
        files << data.fileName();
    }
    const QStringList expected{
        dirA() + QStringLiteral("a_fake.so"),
        dirA() + QStringLiteral("b_empty.so"),
        dirA() + QStringLiteral("c_random.so"),
        dirA() + QStringLiteral("d_notaplugin.so"),
        dirA() + QStringLiteral("e_foreign.so"),
        dirA() + QStringLiteral("f_wrongclass.so"),
        dirB() + QStringLiteral("z_fake2.so"),
    };
    QCOMPARE(files, expected);
}

// Looks for the path in the kernel's list of files mapped into this process, where a loaded
// library appears. The name is encoded first because that list holds raw bytes. If the list cannot
// be opened, the answer is false.
static bool isMapped(const QString &fileName)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) {
        return false;
    }
    return maps.readAll().contains(QFile::encodeName(fileName));
}

void PluginLoaderTest::readsMetadataWithoutLoading()
{
    const VPluginMetaData data = find(QStringLiteral("z_fake2.so"));
    QVERIFY(data.isValid());
    QCOMPARE(data.pluginId(), QStringLiteral("fake"));
    QCOMPARE(data.name(), QStringLiteral("Fake contacts"));
    QVERIFY(!data.description().isEmpty());
    QCOMPARE(data.iid(), QStringLiteral(VPluginFactory_iid));
    // Comes after the reads above, so it shows that none of them loaded the library.
    QVERIFY(!isMapped(data.fileName()));

    QVERIFY(!find(QStringLiteral("b_empty.so")).isValid());
    // Without metadata the identifier falls back to the file name less its suffix: b_empty.so
    // gives "b_empty".
    QCOMPARE(find(QStringLiteral("b_empty.so")).pluginId(), QStringLiteral("b_empty"));
}

void PluginLoaderTest::filterKeepsAccepted()
{
    const auto valid = VPluginMetaData::findPlugins(
        QStringLiteral("zelvo/datasource"), [](const VPluginMetaData &data) { return data.pluginId() == QLatin1String("fake"); });
    // The two are a_fake.so from A and z_fake2.so from B, whose identifier comes from their
    // metadata and not from the file name. A third would mean that B's a_fake.so was no longer
    // skipped.
    QCOMPARE(valid.size(), 2);
    QVERIFY(VPluginMetaData::findPlugins(QStringLiteral("zelvo/nosuchnamespace")).isEmpty());
}

void PluginLoaderTest::badFilesGiveErrorText_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("why");
    QTest::newRow("empty file") << "b_empty.so"
                                << "is not a Qt plugin";
    QTest::newRow("random bytes") << "c_random.so"
                                  << "is not a Qt plugin";
    QTest::newRow("plain shared library") << "d_notaplugin.so"
                                          << "is not a Qt plugin";
    QTest::newRow("foreign interface") << "e_foreign.so"
                                       << "foreign interface \"org.example.Foreign/1.0\"";
    // This file passes the interface check and its factory does make an object; the refusal comes
    // from the object's class.
    QTest::newRow("object of the wrong class") << "f_wrongclass.so"
                                               << "makes a NotADataSource, which is not a Zelvo::BasePersonsDataSource";
    QTest::newRow("missing file") << "no_such_file.so"
                                  << "No plugin file";
}

void PluginLoaderTest::badFilesGiveErrorText()
{
    QFETCH(QString, file);
    QFETCH(QString, why);
    VPluginMetaData data = find(file);
    // Only the "missing file" row gets here: the search cannot list a file that does not exist, so
    // the metadata is made straight from the path.
    if (data.fileName().isEmpty()) {
        data = VPluginMetaData(dirA() + file);
    }
    const auto result = VPluginFactory::instantiatePlugin<BasePersonsDataSource>(data);
    QVERIFY(!result.plugin);
    QVERIFY(!result);
    // The message has to give the reason and also name the file, or a user with several plug-ins
    // could not tell which one failed.
    QVERIFY2(result.errorText.contains(why), qPrintable(result.errorText));
    QVERIFY2(result.errorText.contains(file), qPrintable(result.errorText));
}

void PluginLoaderTest::wrongTypeIsRejected()
{
    const VPluginMetaData data = find(QStringLiteral("a_fake.so"));
    // A data source is not a monitor: the object must be a T by its meta-object.
    const auto asMonitor = VPluginFactory::instantiatePlugin<AllContactsMonitor>(data);
    QVERIFY(!asMonitor.plugin);
    QVERIFY2(asMonitor.errorText.contains(QLatin1String("not a Zelvo::AllContactsMonitor")), qPrintable(asMonitor.errorText));

    // Becomes the owner of the object made below and destroys it when the case ends.
    QObject parent;
    const auto asV2 = VPluginFactory::instantiatePlugin<BasePersonsDataSourceV2>(data, &parent, {QStringLiteral("custom")});
    QVERIFY(asV2.plugin);
    QVERIFY(asV2.errorText.isEmpty());
    QCOMPARE(asV2.plugin->parent(), &parent);
    QCOMPARE(asV2.plugin->sourcePluginId(), QStringLiteral("custom")); // the arguments reach the constructor
    // qobject_cast compares meta-objects, so it succeeds only if the plug-in and this test use the
    // same FakeDataSource class. The counters in registrySkipsBadPlugins depend on that too.
    QVERIFY(qobject_cast<FakeDataSource *>(asV2.plugin));
}

void PluginLoaderTest::registrySkipsBadPlugins()
{
    const QStringList bad{QStringLiteral("b_empty.so"), QStringLiteral("c_random.so"), QStringLiteral("d_notaplugin.so"), QStringLiteral("e_foreign.so"),
        QStringLiteral("f_wrongclass.so")};
    // The expected warnings must be announced before dataSourcePlugins logs them, and one that
    // never comes fails the test. Escaping turns b_empty.so into b_empty\.so, so that the dot
    // matches only a dot.
    for (const QString &file : bad) {
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to create data source  \".+%1.*\" \".+/%1\"$").arg(QRegularExpression::escape(file))));
    }
    // Earlier cases have already made and destroyed sources, so only the difference from these
    // values means anything.
    const int createdBefore = FakeDataSource::s_created;
    const int destroyedBefore = FakeDataSource::s_destroyed;
    const auto sources = PersonPluginManager::dataSourcePlugins();
    QCOMPARE(sources.size(), 1);
    QCOMPARE(sources.first()->sourcePluginId(), QStringLiteral("fake"));
    // a_fake.so and z_fake2.so were both made; the second was disposed of.
    QCOMPARE(FakeDataSource::s_created, createdBefore + 2);
    // No event loop is running here, so a pending deleteLater would not take effect before the
    // count is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(FakeDataSource::s_destroyed, destroyedBefore + 1);
    QVERIFY(isMapped(dirA() + QStringLiteral("a_fake.so")));
}

void PluginLoaderTest::searchedFolders()
{
    // The library paths, then the folder of this Zelvo's own installation: in the build tree
    // that is below the build's library folder, never an installed Zelvo's.
    const QString build = QDir::cleanPath(qEnvironmentVariable("ZELVO_BUILD_DIR"));
    const QStringList dirs = VPluginMetaData::pluginDirectories(QStringLiteral("zelvo/datasource"));
    QCOMPARE(dirs.size(), 3);
    QCOMPARE(dirs.at(0) + QLatin1Char('/'), dirA());
    QCOMPARE(dirs.at(1) + QLatin1Char('/'), dirB());
    QVERIFY2(dirs.at(2).startsWith(build + QStringLiteral("/lib/")) && dirs.at(2).endsWith(QLatin1String("/zelvo/datasource")), qPrintable(dirs.at(2)));

    // ZELVO_PLUGIN_PATH comes first and leaves out Qt's own folder and the installation's.
    const QStringList before = QCoreApplication::libraryPaths();
    const QString qtOwn = QLibraryInfo::location(QLibraryInfo::PluginsPath);
    QCoreApplication::setLibraryPaths({m_b.path(), qtOwn});
    // Adds one folder twice, the second time with a trailing slash, and an empty entry between
    // them. Just one /nowhere/one may come out of this.
    qputenv("ZELVO_PLUGIN_PATH", m_pluginPath + ":/nowhere/one::/nowhere/one/");
    const QStringList only = VPluginMetaData::pluginDirectories(QStringLiteral("zelvo/widgets"));
    QStringList expected;
    const QStringList given = QString::fromLocal8Bit(m_pluginPath).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &base : given) {
        expected.append(QDir::cleanPath(base + QStringLiteral("/zelvo/widgets")));
    }
    // After the entries of the variable comes B, an ordinary library path. qtOwn was set as well
    // but must be missing, as must the installation's folder.
    expected << QStringLiteral("/nowhere/one/zelvo/widgets") << m_b.path() + QStringLiteral("/zelvo/widgets");
    QCOMPARE(only, expected);
    qunsetenv("ZELVO_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths(before);
}

QTEST_GUILESS_MAIN(PluginLoaderTest)
#include "tst_pluginloader.moc"
