// A source that asks the registry for sources while the registry constructs it.
#include "fakedatasource.h"
#include "personpluginmanager.h"
#include "platform/vpluginfactory.h"

class ReentrantSource : public FakeDataSource
{
    Q_OBJECT
public:
    ReentrantSource(QObject *parent, const QVariantList &)
        : FakeDataSource(parent, {QStringLiteral("reentrant")})
    {
        Zelvo::PersonPluginManager::dataSourcePlugins();
        Zelvo::PersonPluginManager::dataSource(QStringLiteral("fake"));
    }
};

V_PLUGIN_CLASS_WITH_JSON(ReentrantSource, "reentrantsource.json")

#include "reentrantsourceplugin.moc"
