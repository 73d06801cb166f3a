#ifndef ZELVO_VPLUGINMETADATA_H
#define ZELVO_VPLUGINMETADATA_H

#include <QJsonObject>
#include <QSharedDataPointer>
#include <QString>
#include <QVector>
#include <functional>

#include <Zelvo/platform/zelvoplatform_export.h>

class VPluginMetaDataPrivate;

/**
 * What a plug-in file says about itself, read without loading its code.
 *
 * A plug-in's JSON file holds at least "Id", "Name" and "Description". A file in a plug-in
 * folder that carries no readable metadata still yields an entry (isValid() false), so that
 * the attempt to load it can report why it is not a plug-in.
 */
class ZELVOPLATFORM_EXPORT VPluginMetaData
{
public:
    VPluginMetaData();
    /** Reads the metadata of the plug-in file at @p fileName. */
    explicit VPluginMetaData(const QString &fileName);
    VPluginMetaData(const VPluginMetaData &other);
    VPluginMetaData &operator=(const VPluginMetaData &other);
    ~VPluginMetaData();

    /**
     * Every plug-in file in the folders of pluginDirectories(@p pluginNamespace), in that
     * order. Within one folder files come by name; a file name seen in an earlier folder is
     * skipped. @p filter, when set, keeps only the entries it accepts.
     */
    static QVector<VPluginMetaData> findPlugins(const QString &pluginNamespace, const std::function<bool(const VPluginMetaData &)> &filter = {});

    /**
     * The folders searched for plug-ins of @p pluginNamespace ("zelvo/datasource"): its
     * sub-folder of each directory of QCoreApplication::libraryPaths() (QT_PLUGIN_PATH and
     * Qt's own plug-in directory among them), then of the plug-in directory that belongs to
     * this installation of Zelvo, found next to the library's own file wherever the
     * installation was moved.
     *
     * When the environment variable ZELVO_PLUGIN_PATH is set (directories separated by ':'),
     * its directories come first, and the two places where an installed Zelvo puts its
     * plug-ins (Qt's own plug-in directory and the installation's) are left out, so that a
     * build or a test sees its own plug-ins and never those of an installed Zelvo.
     */
    static QStringList pluginDirectories(const QString &pluginNamespace);

    /** True when the file carried plug-in metadata. */
    bool isValid() const;
    /** The plug-in file's absolute path. */
    QString fileName() const;
    /** "Id" of the metadata, else the file's base name. */
    QString pluginId() const;
    QString name() const;
    QString description() const;
    /** "Version" of the metadata: the plug-in's own version (empty when not given). */
    QString version() const;
    /** The interface identifier the plug-in was built for (empty when unknown). */
    QString iid() const;
    /** The whole JSON object of the plug-in's metadata file. */
    QJsonObject rawData() const;

private:
    QSharedDataPointer<VPluginMetaDataPrivate> d;
};

#endif
