#include "personpluginmanager.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QMutex>
#include <QSet>

#include <algorithm>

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
    /** Deletes (at once, or later from the event loop) what the table no longer holds. */
    void dispose(const QList<BasePersonsDataSource *> &sources, bool later) const;

    QHash<QString, BasePersonsDataSource *> dataSourcePlugins;
    bool m_autoloadDataSourcePlugins = true;
    bool m_loadedDataSourcePlugins = false;
    QMutex m_mutex;
};

Q_GLOBAL_STATIC(PersonPluginManagerPrivate, s_instance)

namespace
{
// Set while this thread holds the registry's lock: the constructors and destructors of
// sources run under it, and a source that calls the registry from there would wait for
// itself for ever.
thread_local bool t_insideRegistry = false;

/** The registry's lock, refused (with a warning) to a call made from under it. */
class RegistryLock
{
public:
    RegistryLock(PersonPluginManagerPrivate *d, const char *operation)
    {
        if (!d) {
            return; // called while the process exits, after the registry is gone
        }
        if (t_insideRegistry) {
            qCWarning(ZELVO_LOG) << "Refusing" << operation << "from a data source's constructor or destructor, which the registry is running";
            return;
        }
        d->m_mutex.lock();
        t_insideRegistry = true;
        m_d = d;
    }
    ~RegistryLock()
    {
        if (m_d) {
            t_insideRegistry = false;
            m_d->m_mutex.unlock();
        }
    }
    explicit operator bool() const
    {
        return m_d != nullptr;
    }

private:
    Q_DISABLE_COPY(RegistryLock)
    PersonPluginManagerPrivate *m_d = nullptr;
};

PersonPluginManagerPrivate *registry()
{
    return s_instance.isDestroyed() ? nullptr : s_instance();
}
}

PersonPluginManagerPrivate::~PersonPluginManagerPrivate()
{
    RegistryLock lock(this, "a call");
    const QList<BasePersonsDataSource *> sources = dataSourcePlugins.values();
    dataSourcePlugins.clear();
    dispose(sources, false);
}

void PersonPluginManagerPrivate::dispose(const QList<BasePersonsDataSource *> &sources, bool later) const
{
    // A source registered under two identifiers, or handed in again, is deleted once, and
    // only when the table no longer holds it.
    QSet<BasePersonsDataSource *> done;
    for (BasePersonsDataSource *source : sources) {
        if (!source || done.contains(source) || std::find(dataSourcePlugins.cbegin(), dataSourcePlugins.cend(), source) != dataSourcePlugins.cend()) {
            continue;
        }
        done.insert(source);
        if (later) {
            source->deleteLater();
        } else {
            delete source;
        }
    }
}

void PersonPluginManagerPrivate::loadIfDue()
{
    if (!m_loadedDataSourcePlugins && m_autoloadDataSourcePlugins) {
        loadDataSourcePlugins();
    }
}

void PersonPluginManagerPrivate::loadDataSourcePlugins()
{
    const QString pluginNamespace = QStringLiteral("zelvo/datasource");
    const QVector<VPluginMetaData> plugins = VPluginMetaData::findPlugins(pluginNamespace);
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
    if (dataSourcePlugins.isEmpty()) {
        // Once at info level, for whoever runs a program with the category's info lines on.
        static QAtomicInt s_told;
        const QStringList searched = VPluginMetaData::pluginDirectories(pluginNamespace);
        if (s_told.testAndSetRelaxed(0, 1)) {
            qCInfo(ZELVO_LOG) << "No data source found; searched" << searched;
        } else {
            qCDebug(ZELVO_LOG) << "No data source found; searched" << searched;
        }
    }
}

void PersonPluginManager::setAutoloadDataSourcePlugins(bool autoloadDataSourcePlugins)
{
    if (PersonPluginManagerPrivate *d = registry()) {
        d->m_autoloadDataSourcePlugins = autoloadDataSourcePlugins;
    }
}

QList<BasePersonsDataSource *> PersonPluginManager::dataSourcePlugins()
{
    PersonPluginManagerPrivate *d = registry();
    RegistryLock lock(d, "dataSourcePlugins()");
    if (!lock) {
        return {};
    }
    d->loadIfDue();
    return d->dataSourcePlugins.values();
}

BasePersonsDataSource *PersonPluginManager::dataSource(const QString &sourceId)
{
    PersonPluginManagerPrivate *d = registry();
    RegistryLock lock(d, "dataSource()");
    if (!lock) {
        return nullptr;
    }
    d->loadIfDue();
    return d->dataSourcePlugins.value(sourceId);
}

void PersonPluginManager::addDataSource(const QString &sourceId, BasePersonsDataSource *source)
{
    if (!source) {
        qCWarning(ZELVO_LOG) << "Not registering a null data source under" << sourceId;
        return;
    }
    PersonPluginManagerPrivate *d = registry();
    RegistryLock lock(d, "addDataSource()");
    if (!lock) {
        source->deleteLater(); // handed over all the same
        return;
    }
    BasePersonsDataSource *old = d->dataSourcePlugins.value(sourceId);
    if (old == source) {
        qCDebug(ZELVO_LOG) << "Data source" << sourceId << "is registered already";
        return;
    }
    if (old) {
        qCWarning(ZELVO_LOG) << "Attempting to load data source that is already loaded, overriding!";
    }
    d->dataSourcePlugins.insert(sourceId, source);
    d->dispose({old}, true);
}

void PersonPluginManager::setDataSourcePlugins(const QHash<QString, BasePersonsDataSource *> &dataSources)
{
    PersonPluginManagerPrivate *d = registry();
    RegistryLock lock(d, "setDataSourcePlugins()");
    if (!lock) {
        if (d) {
            d->dispose(dataSources.values(), true); // handed over all the same
        }
        return;
    }
    QHash<QString, BasePersonsDataSource *> table;
    for (auto it = dataSources.cbegin(); it != dataSources.cend(); ++it) {
        if (it.value()) {
            table.insert(it.key(), it.value());
        } else {
            qCWarning(ZELVO_LOG) << "Not registering a null data source under" << it.key();
        }
    }
    const QList<BasePersonsDataSource *> old = d->dataSourcePlugins.values();
    d->dataSourcePlugins = table;
    d->m_loadedDataSourcePlugins = true;
    d->dispose(old, false);
}

namespace
{
// Asks every source that can create and delete contacts; true when at least one did.
template<typename Call>
bool askEveryV2Source(Call call)
{
    PersonPluginManagerPrivate *d = registry();
    if (!d) {
        return false;
    }
    bool ret = false;
    const auto sources = d->dataSourcePlugins;
    for (BasePersonsDataSource *source : sources) {
        if (auto *v2 = qobject_cast<BasePersonsDataSourceV2 *>(source)) {
            ret |= call(v2);
        }
    }
    return ret;
}
}

bool PersonPluginManager::addContact(const QVariantMap &properties)
{
    return askEveryV2Source([&properties](BasePersonsDataSourceV2 *source) { return source->addContact(properties); });
}

bool PersonPluginManager::deleteContact(const QString &uri)
{
    return askEveryV2Source([&uri](BasePersonsDataSourceV2 *source) { return source->deleteContact(uri); });
}
