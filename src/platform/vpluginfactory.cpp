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
    m_metaObject = metaObject;
    m_create = function;
}

QObject *VPluginFactory::create(const QMetaObject *wanted, QObject *parent, const QVariantList &args)
{
    if (!m_create || !m_metaObject || !m_metaObject->inherits(wanted)) {
        return nullptr;
    }
    return m_create(parent, args);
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
        *errorText = QStringLiteral("The plugin %1 is of a foreign interface \"%2\", not \"%3\"").arg(fileName, data.iid(), QLatin1String(VPluginFactory_iid));
        return nullptr;
    }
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
