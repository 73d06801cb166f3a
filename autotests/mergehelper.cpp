// Merges or unmerges through the person store of another process:
//   zelvo_mergehelper <database> merge <id> <id>...
//   zelvo_mergehelper <database> unmerge <id>
// Exits once the bus messages are out, 0 on success.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTextStream>

#include "personmanager.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() < 3) {
        QTextStream(stderr) << "usage: zelvo_mergehelper <database> merge|unmerge <id>...\n";
        return 2;
    }
    PersonManager *store = PersonManager::instance(arguments.at(0));
    bool ok = false;
    if (arguments.at(1) == QLatin1String("merge")) {
        ok = !store->mergeContacts(arguments.mid(2)).isEmpty();
    } else if (arguments.at(1) == QLatin1String("unmerge")) {
        ok = store->unmergeContact(arguments.at(2));
    }
    // Outgoing signals wait in the connection's queue; a blocking round trip to the bus
    // daemon goes out after them, so once it returns they have been delivered to the bus.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    return ok ? 0 : 1;
}
