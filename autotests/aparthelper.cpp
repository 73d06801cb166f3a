// Another process of the user, for the tests of persons kept apart and of undo:
//   zelvo_aparthelper <db> keep <uri>...      records them as different people
//   zelvo_aparthelper <db> forget <uri>...
//   zelvo_aparthelper <db> undo [<batch>]     undoes a batch (the latest without one)
//   zelvo_aparthelper <db> undoloop <size>    merges <size> fresh contacts into one person and
//                                             undoes it, again and again, saying which round
//   zelvo_aparthelper <db> watch              a persons model over the plug-in sources; each
//                                             line on stdin prints its persons as one line
// Prints one line per result; exits once the bus messages are out, 0 on success.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

#include "keptapart.h"
#include "mergejournal.h"
#include "personmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

namespace
{
void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void flushBus()
{
    // Outgoing signals wait in the connection's queue; a blocking round trip goes out after them.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
}

// Every person of the model with more than one contact, as "uri,uri;uri,uri", sorted.
QString describe(const PersonsModel &model)
{
    QStringList persons;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex person = model.index(row, 0);
        const int count = model.rowCount(person);
        if (count < 2) {
            continue;
        }
        QStringList contacts;
        for (int child = 0; child < count; ++child) {
            contacts.append(model.index(child, 0, person).data(PersonsModel::UriRole).toString());
        }
        contacts.sort();
        persons.append(contacts.join(QLatin1Char(',')));
    }
    persons.sort();
    return persons.join(QLatin1Char(';'));
}

int watch(QCoreApplication &app)
{
    PersonsModel model;
    QObject::connect(&model, &PersonsModel::modelInitialized, [](bool) { print(QStringLiteral("ready")); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&]() {
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) {
            app.quit();
            return;
        }
        print(QStringLiteral("persons ") + describe(model));
    });
    return app.exec();
}

int undoLoop(PersonManager *store, int size)
{
    for (int round = 0;; ++round) {
        QStringList ids;
        ids.reserve(size);
        for (int i = 0; i < size; ++i) {
            ids.append(QStringLiteral("loop-%1-%2").arg(round).arg(i));
        }
        if (store->mergeContacts(ids).isEmpty()) {
            return 1;
        }
        print(QStringLiteral("undoing ") + QString::number(round));
        if (!MergeJournal::undoLatest().succeeded) {
            return 1;
        }
        print(QStringLiteral("undone ") + QString::number(round));
    }
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fputs("usage: zelvo_aparthelper <database> keep|forget|undo|undoloop|watch ...\n", stderr);
        return 2;
    }
    PersonManager *store = PersonManager::instance(args.at(0));
    const QString mode = args.at(1);
    bool ok = false;
    if (mode == QLatin1String("keep")) {
        ok = KeptApart::instance()->keepApart(args.mid(2));
    } else if (mode == QLatin1String("forget")) {
        ok = KeptApart::instance()->forget(args.mid(2));
    } else if (mode == QLatin1String("undo")) {
        const MergeJournal::UndoResult undone = args.size() > 2 ? MergeJournal::undo(args.at(2).toLongLong()) : MergeJournal::undoLatest();
        ok = undone.succeeded;
        for (const MergeJournal::Change &change : undone.restored) {
            print(QStringLiteral("restored ") + change.contactUri);
        }
        for (const QString &contact : undone.leftAlone) {
            print(QStringLiteral("left alone ") + contact);
        }
    } else if (mode == QLatin1String("undoloop") && args.size() == 3) {
        return undoLoop(store, args.at(2).toInt());
    } else if (mode == QLatin1String("watch")) {
        return watch(app);
    } else {
        return 2;
    }
    flushBus();
    return ok ? 0 : 1;
}
