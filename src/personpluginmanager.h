#ifndef ZELVO_PERSONPLUGINMANAGER_H
#define ZELVO_PERSONPLUGINMANAGER_H

#include <QHash>
#include <QList>
#include <QVariant>

#include <Zelvo/zelvo_export.h>

namespace Zelvo
{
class BasePersonsDataSource;

/**
 * The process's registry of data sources, keyed by source identifier.
 *
 * The first lookup loads the plug-ins of "zelvo/datasource", unless autoload is off or the
 * table was set with setDataSourcePlugins(). The registry owns every source it holds.
 * Lookups and table changes are serialised by one lock; sources themselves live on the
 * application's main thread. A source's constructor or destructor, which may run under that
 * lock, must not call the registry: such a call is refused with a warning (a source handed
 * to a refused call is deleted later).
 */
class ZELVO_EXPORT PersonPluginManager
{
public:
    static void setAutoloadDataSourcePlugins(bool autoloadDataSourcePlugins);

    /** Every registered source, loading the plug-ins first if due. */
    static QList<BasePersonsDataSource *> dataSourcePlugins();

    /** The source registered under @p sourceId, loading the plug-ins first if due; null if none. */
    static BasePersonsDataSource *dataSource(const QString &sourceId);

    /**
     * Registers @p source, replacing (and later deleting) one registered under the same
     * identifier. The registry takes @p source over; registering the one already held there
     * changes nothing, and a null source is refused with a warning.
     */
    static void addDataSource(const QString &sourceId, BasePersonsDataSource *source);

    /**
     * Deletes every registered source that @p dataSources does not hold again, and takes
     * @p dataSources (without null entries) as the complete table.
     */
    static void setDataSourcePlugins(const QHash<QString, BasePersonsDataSource *> &dataSources);

    /** Asks every registered source that can create contacts; true when at least one did. */
    static bool addContact(const QVariantMap &properties);

    /** Asks every registered source that can delete contacts; true when at least one did. */
    static bool deleteContact(const QString &uri);

private:
    PersonPluginManager() = delete;
};

}

#endif
