/*
 * Copies one current and two outdated plug-ins into a temporary library path and asks the factory
 * for a data source from each. The search and the metadata reader accept all three, so the refusal
 * has to come from instantiatePlugin, and it must come before the library is mapped. The cases
 * share only the folder that initTestCase fills.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "backends/basepersonsdatasource.h"
#include "platform/vpluginfactory.h"
#include "platform/vpluginmetadata.h"

using namespace Zelvo;

namespace
{
// True if the path appears among the files mapped into this process, as that of a loaded library
// does; false also when the list cannot be read.
bool isMapped(const QString &fileName)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(QFile::encodeName(fileName));
}
}

// A plug-in built for another version of the plug-in interface is refused before its code is
// loaded, with a message that names both versions; one of this version loads.
class PluginVersionTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString build = qEnvironmentVariable("ZELVO_BUILD_DIR");
        QVERIFY2(!build.isEmpty(), "run through ctest");
        const QString folder = m_dir.path() + QStringLiteral("/zelvo/datasource/");
        QVERIFY(QDir().mkpath(folder));
        const QStringList plugins{build + QStringLiteral("/lib/testplugins-found/zelvo/datasource/zelvo_fakesource.so"),
            build + QStringLiteral("/lib/testplugins/zelvo_oldversionplugin.so"), build + QStringLiteral("/lib/testplugins/zelvo_unversionedplugin.so")};
        for (const QString &plugin : plugins) {
            QVERIFY2(QFile::copy(plugin, folder + QFileInfo(plugin).fileName()), qPrintable(plugin));
        }
        // Replaces the previous list, so the copies are what the search meets first.
        QCoreApplication::setLibraryPaths({m_dir.path()});
    }

    void currentVersionLoads()
    {
        const VPluginMetaData data = find(QStringLiteral("zelvo_fakesource.so"));
        // The number after the slash is the version of the plug-in interface, which decides
        // whether the file is accepted. The version checked next is the plug-in's own.
        QCOMPARE(data.iid(), QStringLiteral("org.vantle.zelvo.VPluginFactory/1.0"));
        QCOMPARE(data.version(), QStringLiteral("0.1.0"));
        const auto result = VPluginFactory::instantiatePlugin<BasePersonsDataSource>(data);
        QVERIFY2(result.plugin, qPrintable(result.errorText));
        // No parent was passed, so the object belongs to this test.
        delete result.plugin;
    }

    void otherVersionIsRefusedUnloaded_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("why");
        QTest::newRow("older version") << "zelvo_oldversionplugin.so"
                                       << "was built for version 0.9 of the Zelvo plug-in interface, but this Zelvo takes version 1.0";
        QTest::newRow("from before versions") << "zelvo_unversionedplugin.so"
                                              << "was built for an unversioned Zelvo plug-in interface, but this Zelvo takes version 1.0";
    }

    void otherVersionIsRefusedUnloaded()
    {
        QFETCH(QString, file);
        QFETCH(QString, why);
        const VPluginMetaData data = find(file);
        // The metadata of an outdated plug-in is still readable. A name that was not found would
        // give an invalid object and stop here.
        QVERIFY(data.isValid());
        // The plug-in's own version, not to be confused with interface version 0.9 in the expected
        // message.
        QCOMPARE(data.version(), QStringLiteral("0.0.9"));
        const auto result = VPluginFactory::instantiatePlugin<BasePersonsDataSource>(data);
        QVERIFY(!result.plugin);
        QVERIFY2(result.errorText.contains(why), qPrintable(result.errorText));
        QVERIFY2(result.errorText.contains(data.fileName()), qPrintable(result.errorText));
        // Has to follow the attempt above, since it shows that the refusal itself loaded nothing.
        QVERIFY(!isMapped(data.fileName()));
    }

private:
    static VPluginMetaData find(const QString &fileName)
    {
        const auto all = VPluginMetaData::findPlugins(QStringLiteral("zelvo/datasource"));
        for (const VPluginMetaData &data : all) {
            if (data.fileName().endsWith(QLatin1Char('/') + fileName)) {
                return data;
            }
        }
        return VPluginMetaData();
    }

    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(PluginVersionTest)
#include "tst_pluginversion.moc"
