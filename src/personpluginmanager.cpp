#include "personpluginmanager.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

#include "backends/basepersonsdatasource.h"
#include "platform/vpluginfactory.h"
#include "platform/vpluginmetadata.h"
#include "zelvo_debug.h"

using namespace Zelvo;

class PersonPluginManagerPrivate
{
public:
    ~PersonPluginManagerPrivate();
    void loadDataSourcePlugins();
    void loadIfDue();
    QList<BasePersonsDataSource *> sources() const;

    QHash<QString, BasePersonsDataSource *> dataSourcePlugins;
    bool m_autoloadDataSourcePlugins = true;
    bool m_loadedDataSourcePlugins = false;
    QMutex m_mutex;
};

Q_GLOBAL_STATIC(PersonPluginManagerPrivate, s_instance)

PersonPluginManagerPrivate::~PersonPluginManagerPrivate()
{
    qDeleteAll(dataSourcePlugins);
}

void PersonPluginManagerPrivate::loadIfDue()
{
    if (!m_loadedDataSourcePlugins && m_autoloadDataSourcePlugins) {
        loadDataSourcePlugins();
    }
}

void PersonPluginManagerPrivate::loadDataSourcePlugins()
{
    const QVector<VPluginMetaData> plugins = VPluginMetaData::findPlugins(QStringLiteral("zelvo/datasource"));
    for (const VPluginMetaData &data : plugins) {
        const auto result = VPluginFactory::instantiatePlugin<BasePersonsDataSource>(data, nullptr, QVariantList());
        if (result.plugin) {
            // Sources live on the application's thread, whichever thread happened to load them:
            // on a worker thread that ends, their signals and timers would never run.
            QCoreApplication *app = QCoreApplication::instance();
            if (app && result.plugin->thread() != app->thread()) {
                result.plugin->moveToThread(app->thread());
            }
            const QString pluginId = result.plugin->sourcePluginId();
            if (!dataSourcePlugins.contains(pluginId)) {
                dataSourcePlugins[pluginId] = result.plugin;
            } else {
                result.plugin->deleteLater();
                qCDebug(ZELVO_LOG) << "Plugin" << pluginId << "was already loaded manually, ignoring...";
            }
        } else {
            qCWarning(ZELVO_LOG) << "Failed to create data source " << result.errorText << data.fileName();
        }
    }
    m_loadedDataSourcePlugins = true;
}

void PersonPluginManager::setAutoloadDataSourcePlugins(bool autoloadDataSourcePlugins)
{
    s_instance->m_autoloadDataSourcePlugins = autoloadDataSourcePlugins;
}

QList<BasePersonsDataSource *> PersonPluginManager::dataSourcePlugins()
{
    PersonPluginManagerPrivate *d = s_instance;
    QMutexLocker locker(&d->m_mutex);
    d->loadIfDue();
    return d->dataSourcePlugins.values();
}

BasePersonsDataSource *PersonPluginManager::dataSource(const QString &sourceId)
{
    PersonPluginManagerPrivate *d = s_instance;
    QMutexLocker locker(&d->m_mutex);
    d->loadIfDue();
    return d->dataSourcePlugins.value(sourceId);
}

void PersonPluginManager::addDataSource(const QString &sourceId, BasePersonsDataSource *source)
{
    PersonPluginManagerPrivate *d = s_instance;
    QMutexLocker locker(&d->m_mutex);
    BasePersonsDataSource *old = d->dataSourcePlugins.value(sourceId);
    if (old) {
        qCWarning(ZELVO_LOG) << "Attempting to load data source that is already loaded, overriding!";
        old->deleteLater();
    }
    d->dataSourcePlugins.insert(sourceId, source);
}

void PersonPluginManager::setDataSourcePlugins(const QHash<QString, BasePersonsDataSource *> &dataSources)
{
    PersonPluginManagerPrivate *d = s_instance;
    QMutexLocker locker(&d->m_mutex);
    qDeleteAll(d->dataSourcePlugins);
    d->dataSourcePlugins = dataSources;
    d->m_loadedDataSourcePlugins = true;
}

bool PersonPluginManager::addContact(const QVariantMap &properties)
{
    bool ret = false;
    const auto sources = s_instance->dataSourcePlugins;
    for (BasePersonsDataSource *source : sources) {
        if (auto *v2 = qobject_cast<BasePersonsDataSourceV2 *>(source)) {
            ret |= v2->addContact(properties);
        }
    }
    return ret;
}

bool PersonPluginManager::deleteContact(const QString &uri)
{
    bool ret = false;
    const auto sources = s_instance->dataSourcePlugins;
    for (BasePersonsDataSource *source : sources) {
        if (auto *v2 = qobject_cast<BasePersonsDataSourceV2 *>(source)) {
            ret |= v2->deleteContact(uri);
        }
    }
    return ret;
}
