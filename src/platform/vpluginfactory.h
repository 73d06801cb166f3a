#ifndef ZELVO_VPLUGINFACTORY_H
#define ZELVO_VPLUGINFACTORY_H

#include <QObject>
#include <QVariant>

#include <Zelvo/platform/vpluginmetadata.h>
#include <Zelvo/platform/zelvoplatform_export.h>

/**
 * The plug-in interface's name, a slash and its version. A plug-in carries the identifier it was
 * compiled with; the loader refuses, without loading it, one built for another version. The
 * version changes whenever a plug-in built for the old one could no longer work.
 */
#define VPluginFactory_iid "org.vantle.zelvo.VPluginFactory/1.0"

/**
 * The factory that every Zelvo plug-in exports. A plug-in declares it with one macro naming
 * its class and its JSON metadata file, in a .cpp file that then includes its own .moc:
 * @code
 * #include <Zelvo/platform/vpluginfactory.h>
 * // MySource has a constructor MySource(QObject *parent, const QVariantList &args)
 * V_PLUGIN_CLASS_WITH_JSON(MySource, "mysource.json")
 * #include "mysource.moc"
 * @endcode
 * The JSON file holds at least {"Id": ..., "Name": ..., "Description": ...}, and should hold the
 * plug-in's own "Version".
 */
class ZELVOPLATFORM_EXPORT VPluginFactory : public QObject
{
    Q_OBJECT
public:
    template<typename T>
    struct Result
    {
        /** The new object (owned by the caller), or null. */
        T *plugin = nullptr;
        /** Why plugin is null: which file, and what went wrong. */
        QString errorText;
        explicit operator bool() const
        {
            return plugin != nullptr;
        }
    };

    explicit VPluginFactory(QObject *parent = nullptr);
    ~VPluginFactory() override;

    /**
     * Loads the plug-in of @p data and makes its object as a @p T (checked by its meta-object).
     * Never crashes on a bad file: a null plugin and an errorText instead.
     */
    template<typename T>
    static Result<T> instantiatePlugin(const VPluginMetaData &data, QObject *parent = nullptr, const QVariantList &args = QVariantList())
    {
        Result<T> result;
        QObject *object = instantiate(data, &T::staticMetaObject, parent, args, &result.errorText);
        result.plugin = qobject_cast<T *>(object);
        if (object && !result.plugin) {
            // instantiate() checked the meta-object already; this is only a guard.
            delete object;
            result.errorText
                = QStringLiteral("The plugin %1 made an object that is not a %2").arg(data.fileName(), QLatin1String(T::staticMetaObject.className()));
        }
        return result;
    }

    /** Makes the plug-in's object if it is a @p wanted (or a subclass), else null. */
    QObject *create(const QMetaObject *wanted, QObject *parent, const QVariantList &args);

protected:
    typedef QObject *(*CreateInstanceFunction)(QObject *parent, const QVariantList &args);

    /** Registers the class the factory makes. */
    template<typename Impl>
    void registerPlugin()
    {
        registerPlugin(&Impl::staticMetaObject, [](QObject *parent, const QVariantList &args) -> QObject * { return new Impl(parent, args); });
    }
    void registerPlugin(const QMetaObject *metaObject, CreateInstanceFunction function);

private:
    static QObject *instantiate(const VPluginMetaData &data, const QMetaObject *wanted, QObject *parent, const QVariantList &args, QString *errorText);

    const QMetaObject *m_metaObject = nullptr;
    CreateInstanceFunction m_create = nullptr;
};

Q_DECLARE_INTERFACE(VPluginFactory, VPluginFactory_iid)

#define V_PLUGIN_CLASS_WITH_JSON(classname, jsonFile)                                                                                                          \
    class classname##Factory : public VPluginFactory                                                                                                           \
    {                                                                                                                                                          \
        Q_OBJECT                                                                                                                                               \
        Q_PLUGIN_METADATA(IID VPluginFactory_iid FILE jsonFile)                                                                                                \
        Q_INTERFACES(VPluginFactory)                                                                                                                           \
    public:                                                                                                                                                    \
        explicit classname##Factory()                                                                                                                          \
        {                                                                                                                                                      \
            registerPlugin<classname>();                                                                                                                       \
        }                                                                                                                                                      \
    };

#endif
