/*
 * Finds plug-in files for a namespace and exposes the JSON embedded in each one. findPlugins()
 * gets its folders from pluginDirectories(), which weighs the environment override, Qt's library
 * paths and the directory found by ownPluginDirectory(). Each candidate file becomes a value
 * object whose constructor reads the metadata once; the getters answer from that stored result.
 * Copies share the same private data through a reference count.
 */
#include "vpluginmetadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QLibrary>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QSet>

#include <dlfcn.h>

// Filled in by the constructor that takes a file name; no other method writes to it, so shared
// copies stay equal.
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
    // Any non-empty JSON is enough: a file with an IID but no MetaData object counts as valid, and
    // its name, description and version come back empty.
    d->m_valid = !all.isEmpty();
}

VPluginMetaData::VPluginMetaData(const VPluginMetaData &other) = default;
VPluginMetaData &VPluginMetaData::operator=(const VPluginMetaData &other) = default;
VPluginMetaData::~VPluginMetaData() = default;

namespace
{
// The plug-in directory of the Zelvo this library belongs to: the installed layout puts it at a
// fixed place relative to the library directory, whatever the prefix.
QString ownPluginDirectory()
{
#ifdef ZELVO_PLUGIN_DIR_FROM_LIBDIR
    Dl_info info;
    // The function's own address lies in the module that holds this code, so dladdr() names that
    // module's file. When it finds no match, the empty result makes pluginDirectories() add
    // nothing.
    if (dladdr(reinterpret_cast<void *>(&ownPluginDirectory), &info) == 0 || !info.dli_fname) {
        return QString();
    }
    const QString libraryDir = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
    return QDir::cleanPath(libraryDir + QLatin1Char('/') + QStringLiteral(ZELVO_PLUGIN_DIR_FROM_LIBDIR));
#else
    return QString();
#endif
}
}

QStringList VPluginMetaData::pluginDirectories(const QString &pluginNamespace)
{
    QStringList bases;
    const QString override = qEnvironmentVariable("ZELVO_PLUGIN_PATH");
    // An unset variable and an empty one both read as an empty string and leave the normal search
    // in place.
    if (override.isEmpty()) {
        bases = QCoreApplication::libraryPaths();
        const QString own = ownPluginDirectory();
        if (!own.isEmpty()) {
            bases.append(own);
        }
    } else {
        // The two places an installed Zelvo puts its plug-ins are left out.
        bases = override.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        // Both sides of the comparison are cleaned, so a trailing slash on one of them does not
        // hide a match.
        const QString qtOwn = QDir::cleanPath(QLibraryInfo::location(QLibraryInfo::PluginsPath));
        const QStringList paths = QCoreApplication::libraryPaths();
        for (const QString &path : paths) {
            if (QDir::cleanPath(path) != qtOwn) {
                bases.append(path);
            }
        }
    }
    QStringList dirs;
    for (const QString &base : qAsConst(bases)) {
        const QString dir = QDir::cleanPath(base + QLatin1Char('/') + pluginNamespace);
        // The first occurrence keeps its place, since the order decides which file wins in
        // findPlugins().
        if (!dirs.contains(dir)) {
            dirs.append(dir);
        }
    }
    return dirs;
}

QVector<VPluginMetaData> VPluginMetaData::findPlugins(const QString &pluginNamespace, const std::function<bool(const VPluginMetaData &)> &filter)
{
    QVector<VPluginMetaData> result;
    QSet<QString> seenNames;
    const QStringList dirs = pluginDirectories(pluginNamespace);
    for (const QString &dir : dirs) {
        const QDir pluginDir(dir);
        const QFileInfoList entries = pluginDir.entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (!QLibrary::isLibrary(entry.fileName()) || seenNames.contains(entry.fileName())) {
                continue;
            }
            // Recorded before the filter runs: a file the filter rejects still hides files of the
            // same name in later folders.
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
    // baseName() stops at the first dot, so libclock.2.so without an Id gives libclock. An Id that
    // is not a string reads as empty and ends up here too.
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
