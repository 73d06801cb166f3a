/*
 * Turns a plug-in's metadata into a live object, or into an error text naming the step that
 * failed. instantiate() checks the file, its metadata and its interface identifier before it loads
 * the library, then asks the factory found there for the object through create(). That factory
 * must have gone through registerPlugin() first, because create() gives null without a registered
 * class and function.
 */
#include "vpluginfactory.h"

#include <QFileInfo>
#include <QPluginLoader>

VPluginFactory::VPluginFactory(QObject *parent)
    : QObject(parent)
{
}

VPluginFactory::~VPluginFactory() = default;

void VPluginFactory::registerPlugin(const QMetaObject *metaObject, CreateInstanceFunction function)
{
    // Only the pointer is kept, so the meta-object must outlive the factory; a second call
    // replaces the first registration.
    m_metaObject = metaObject;
    m_create = function;
}

QObject *VPluginFactory::create(const QMetaObject *wanted, QObject *parent, const QVariantList &args)
{
    // The class is compared before the function runs, so a mismatch leaves no object to delete.
    if (!m_create || !m_metaObject || !m_metaObject->inherits(wanted)) {
        return nullptr;
    }
    return m_create(parent, args);
}

// For a plug-in of our interface but another version, says so and what to do; else empty.
static QString otherVersionText(const VPluginMetaData &data)
{
    const QString ours = QLatin1String(VPluginFactory_iid);
    const QString name = ours.left(ours.indexOf(QLatin1Char('/')));
    const QString iid = data.iid();
    // The slash is part of the test: "org.vantle.zelvo.VPluginFactory/0.9" counts as ours, but
    // "org.vantle.zelvo.VPluginFactoryX/1.0" does not.
    if (iid != name && !iid.startsWith(name + QLatin1Char('/'))) {
        return QString();
    }
    const QString built = iid == name ? QStringLiteral("an unversioned Zelvo plug-in interface")
                                      : QStringLiteral("version %1 of the Zelvo plug-in interface").arg(iid.mid(name.size() + 1));
    // One arg() call fills all three places at once, so a file name containing "%2" stays as it
    // is.
    return QStringLiteral("The plugin %1 was built for %2, but this Zelvo takes version %3; rebuild the plugin against this Zelvo")
        .arg(data.fileName(), built, ours.mid(name.size() + 1));
}

QObject *VPluginFactory::instantiate(const VPluginMetaData &data, const QMetaObject *wanted, QObject *parent, const QVariantList &args, QString *errorText)
{
    const QString fileName = data.fileName();
    if (fileName.isEmpty() || !QFileInfo::exists(fileName)) {
        *errorText = QStringLiteral("No plugin file at \"%1\"").arg(fileName);
        return nullptr;
    }
    if (!data.isValid()) {
        *errorText = QStringLiteral("The file %1 is not a Qt plugin: it carries no plugin metadata").arg(fileName);
        return nullptr;
    }
    if (data.iid() != QLatin1String(VPluginFactory_iid)) {
        *errorText = otherVersionText(data);
        if (!errorText->isEmpty()) {
            return nullptr;
        }
        *errorText = QStringLiteral("The plugin %1 is of a foreign interface \"%2\", not \"%3\"").arg(fileName, data.iid(), QLatin1String(VPluginFactory_iid));
        return nullptr;
    }
    // Destroying the loader does not unload the library, so the factory and its objects stay
    // usable after this returns.
    QPluginLoader loader(fileName);
    QObject *instance = loader.instance();
    if (!instance) {
        *errorText = QStringLiteral("Could not load the plugin %1: %2").arg(fileName, loader.errorString());
        return nullptr;
    }
    auto *factory = qobject_cast<VPluginFactory *>(instance);
    if (!factory) {
        *errorText = QStringLiteral("The plugin %1 has no Zelvo plugin factory (its root object is a %2)")
                         .arg(fileName, QLatin1String(instance->metaObject()->className()));
        return nullptr;
    }
    // create() repeats this test for its direct callers; doing it here lets the error name both
    // classes.
    if (!factory->m_metaObject || !factory->m_metaObject->inherits(wanted)) {
        *errorText
            = QStringLiteral("The plugin %1 makes a %2, which is not a %3")
                  .arg(fileName, QLatin1String(factory->m_metaObject ? factory->m_metaObject->className() : "nothing"), QLatin1String(wanted->className()));
        return nullptr;
    }
    QObject *object = factory->create(wanted, parent, args);
    if (!object) {
        *errorText = QStringLiteral("The plugin %1 failed to make its object").arg(fileName);
    }
    return object;
}
