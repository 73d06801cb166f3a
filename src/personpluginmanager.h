#ifndef ZELVO_PERSONPLUGINMANAGER_H
#define ZELVO_PERSONPLUGINMANAGER_H

#include <QHash>
#include <QList>
#include <QVariant>

#include "zelvo_export.h"

namespace Zelvo
{
class BasePersonsDataSource;

/**
 * The process's registry of data sources, keyed by source identifier.
 *
 * The first lookup loads the plug-ins of "zelvo/datasource", unless autoload is off or the
 * table was set with setDataSourcePlugins(). The registry owns every source it holds.
 * Lookups and table changes are serialised by one lock; sources themselves live on the
 * application's main thread.
 */
class ZELVO_EXPORT PersonPluginManager
{
public:
    static void setAutoloadDataSourcePlugins(bool autoloadDataSourcePlugins);

    /** Every registered source, loading the plug-ins first if due. */
    static QList<BasePersonsDataSource *> dataSourcePlugins();

    /** The source registered under @p sourceId, loading the plug-ins first if due; null if none. */
    static BasePersonsDataSource *dataSource(const QString &sourceId);

    /** Registers @p source, replacing (and later deleting) one registered under the same identifier. */
    static void addDataSource(const QString &sourceId, BasePersonsDataSource *source);

    /** Deletes every registered source and takes @p dataSources as the complete table. */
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
