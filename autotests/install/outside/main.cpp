#include <QCoreApplication>
#include <cstdio>

#include <Zelvo/personpluginmanager.h>
#include <Zelvo/platform/vlocalizedstring.h>

#include "outsidesource.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setLibraryPaths({QStringLiteral(PLUGIN_DIR)});
    auto *hand = new OutsideSource(nullptr, {});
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
    // Installed elsewhere than the prefix it was built for, the library still finds its catalogues.
    if (qEnvironmentVariable("LANGUAGE") == QLatin1String("de")
        && vi18ndc("zelvo5", "E-mail field label", "E-mail").toString() != QStringLiteral("E-Mail")) {
        std::printf("not translated; catalogues looked up in %s\n", qPrintable(VLocalizedString::localeDirectory()));
        return 1;
    }
    std::puts("outside project OK");
    return 0;
}
