#include "vpluginmetadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QLibrary>
#include <QPluginLoader>
#include <QSet>

class VPluginMetaDataPrivate : public QSharedData
{
public:
    QString m_fileName;
    QString m_iid;
    QJsonObject m_metaData;
    bool m_valid = false;
};

VPluginMetaData::VPluginMetaData()
    : d(new VPluginMetaDataPrivate)
{
}

VPluginMetaData::VPluginMetaData(const QString &fileName)
    : d(new VPluginMetaDataPrivate)
{
    d->m_fileName = QFileInfo(fileName).absoluteFilePath();
    // QPluginLoader::metaData() scans the file for the embedded JSON without loading it.
    const QJsonObject all = QPluginLoader(d->m_fileName).metaData();
    d->m_iid = all.value(QLatin1String("IID")).toString();
    d->m_metaData = all.value(QLatin1String("MetaData")).toObject();
    d->m_valid = !all.isEmpty();
}

VPluginMetaData::VPluginMetaData(const VPluginMetaData &other) = default;
VPluginMetaData &VPluginMetaData::operator=(const VPluginMetaData &other) = default;
VPluginMetaData::~VPluginMetaData() = default;

QVector<VPluginMetaData> VPluginMetaData::findPlugins(const QString &pluginNamespace, const std::function<bool(const VPluginMetaData &)> &filter)
{
    QStringList dirs = QCoreApplication::libraryPaths();
#ifdef ZELVO_INSTALL_PLUGIN_PATH
    const QString installed = QStringLiteral(ZELVO_INSTALL_PLUGIN_PATH);
    if (!dirs.contains(installed)) {
        dirs.append(installed);
    }
#endif

    QVector<VPluginMetaData> result;
    QSet<QString> seenNames;
    for (const QString &dir : qAsConst(dirs)) {
        const QDir pluginDir(dir + QLatin1Char('/') + pluginNamespace);
        const QFileInfoList entries = pluginDir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (!QLibrary::isLibrary(entry.fileName()) || seenNames.contains(entry.fileName())) {
                continue;
            }
            seenNames.insert(entry.fileName());
            VPluginMetaData data(entry.absoluteFilePath());
            if (!filter || filter(data)) {
                result.append(data);
            }
        }
    }
    return result;
}

bool VPluginMetaData::isValid() const
{
    return d->m_valid;
}

QString VPluginMetaData::fileName() const
{
    return d->m_fileName;
}

QString VPluginMetaData::pluginId() const
{
    const QString id = d->m_metaData.value(QLatin1String("Id")).toString();
    return id.isEmpty() ? QFileInfo(d->m_fileName).baseName() : id;
}

QString VPluginMetaData::name() const
{
    return d->m_metaData.value(QLatin1String("Name")).toString();
}

QString VPluginMetaData::description() const
{
    return d->m_metaData.value(QLatin1String("Description")).toString();
}

QString VPluginMetaData::version() const
{
    return d->m_metaData.value(QLatin1String("Version")).toString();
}

QString VPluginMetaData::iid() const
{
    return d->m_iid;
}

QJsonObject VPluginMetaData::rawData() const
{
    return d->m_metaData;
}
