/*
 * Checks, from a program built against the installed headers, that a source can be registered by
 * hand, that a source and a field widget load from plug-ins, and that texts are translated. The
 * steps run in order; the first to fail prints its reason and returns 1, and only a full pass
 * returns 0.
 */
#include <QCoreApplication>
#include <cstdio>

#include <Zelvo/personpluginmanager.h>
#include <Zelvo/platform/vlocalizedstring.h>
#include <Zelvo/platform/vpluginfactory.h>
#include <Zelvo/widgets/abstractfieldwidgetfactory.h>

#include "outsidesource.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Replaces the whole search list, so plug-ins are looked for in PLUGIN_DIR and not in Qt's
    // usual folders.
    QCoreApplication::setLibraryPaths({QStringLiteral(PLUGIN_DIR)});
    auto *hand = new OutsideSource(nullptr, {});
    // Without this the instance would report "outsideplugin", the id looked up further down for
    // the loaded source.
    hand->m_id = QStringLiteral("byhand");
    Zelvo::PersonPluginManager::addDataSource(QStringLiteral("byhand"), hand);
    if (Zelvo::PersonPluginManager::dataSource(QStringLiteral("byhand")) != hand) {
        std::puts("hand-registered source not found");
        return 1;
    }
    Zelvo::BasePersonsDataSource *loaded = Zelvo::PersonPluginManager::dataSource(QStringLiteral("outsideplugin"));
    if (!loaded || !loaded->allContactsMonitor()) {
        std::puts("plug-in source not loaded");
        return 1;
    }
    const QVector<VPluginMetaData> fields = VPluginMetaData::findPlugins(
        QStringLiteral("zelvo/widgets"), [](const VPluginMetaData &data) { return data.pluginId() == QLatin1String("outsidefield"); });
    // first() must not be called on an empty list, so a plug-in that was not found becomes an
    // empty result and fails the same check as one that did not load.
    const auto field = fields.isEmpty() ? VPluginFactory::Result<Zelvo::AbstractFieldWidgetFactory>()
                                        : VPluginFactory::instantiatePlugin<Zelvo::AbstractFieldWidgetFactory>(fields.first());
    if (!field || field.plugin->label() != QLatin1String("Outside field")) {
        std::printf("field widget plug-in not loaded: %s\n", qPrintable(field.errorText));
        return 1;
    }
    delete field.plugin;
    // Installed elsewhere than the prefix it was built for, the library still finds its catalogues.
    if (qEnvironmentVariable("LANGUAGE") == QLatin1String("de")
        && vi18ndc("zelvo5", "E-mail field label", "E-mail").toString() != QStringLiteral("E-Mail")) {
        std::printf("not translated; catalogues looked up in %s\n", qPrintable(VLocalizedString::localeDirectory()));
        return 1;
    }
    std::puts("outside project OK");
    return 0;
}
