#include <QCoreApplication>
#include <cstdio>

#include <Zelvo/personpluginmanager.h>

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
    std::puts("outside project OK");
    return 0;
}
