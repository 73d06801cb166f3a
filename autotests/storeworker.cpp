// A process that uses the person store the way an application does, for the tests that need
// fresh processes: several at once on one file, one without a bus, one killed mid-merge.
//
//   storeworker probe <db>            every operation once; prints one result per line
//   storeworker signals <db>          a few merges; prints the store's signals in order
//   storeworker instance <db> <other> prints the file of instance() after a second path
//   storeworker many <db> <id> <fresh> <shared> <sharedPersons>
//                                     waits for "go" on stdin, merges, prints what it added,
//                                     waits for "expect <n>" and for n relayed additions
//   storeworker bigmerges <db> <size> merges <size> fresh contacts again and again
//   storeworker list <db>             every person and contact, sorted; then one new merge
//   storeworker lockedopen <db> <n>   a persons model over n pairs of contacts, made while
//                                     the test holds the file locked; waits for "go", then
//                                     for the model to show the stored merges
//   storeworker unmergeall <db> <n>   waits for "go", unmerges zelvo://1 to zelvo://n
//   storeworker joinall <db> <n>      waits for "go", merges join-k into zelvo://k, n down to 1

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

#include <cstdio>

#include "fakedatasource.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

namespace
{
void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

int probe(PersonManager *store)
{
    print(QStringLiteral("allPersons=") + QString::number(store->allPersons().size()));
    print(QStringLiteral("personUriForContact=")
        + (store->personUriForContact(QStringLiteral("a://1")).isNull() ? QStringLiteral("null") : QStringLiteral("set")));
    print(QStringLiteral("contactsForPersonUri=") + QString::number(store->contactsForPersonUri(QStringLiteral("zelvo://1")).size()));
    print(QStringLiteral("merge=") + store->mergeContacts({QStringLiteral("x://1"), QStringLiteral("y://1")}));
    print(QStringLiteral("unmergePerson=") + QString::number(store->unmergeContact(QStringLiteral("zelvo://1"))));
    print(QStringLiteral("unmergeContact=") + QString::number(store->unmergeContact(QStringLiteral("x://1"))));
    return 0;
}

int signalsInOrder(QCoreApplication &app, PersonManager *store)
{
    QObject::connect(store, &PersonManager::contactAddedToPerson,
        [](const QString &contact, const QString &person) { print(QStringLiteral("added ") + contact + QLatin1Char(' ') + person); });
    QObject::connect(store, &PersonManager::contactRemovedFromPerson, [](const QString &contact) { print(QStringLiteral("removed ") + contact); });
    print(QStringLiteral("merge ") + store->mergeContacts({QStringLiteral("a://1"), QStringLiteral("b://1")}));
    print(QStringLiteral("merge ") + store->mergeContacts({QStringLiteral("c://1"), QStringLiteral("d://1")}));
    print(QStringLiteral("merge ") + store->mergeContacts({QStringLiteral("zelvo://1"), QStringLiteral("zelvo://2")}));
    print(QStringLiteral("unmerge ") + QString::number(store->unmergeContact(QStringLiteral("d://1"))));
    print(QStringLiteral("unmerge ") + QString::number(store->unmergeContact(QStringLiteral("zelvo://1"))));
    QTimer::singleShot(500, &app, &QCoreApplication::quit);
    return app.exec();
}

// Each worker merges its own fresh pairs and adds contacts of its own to the shared persons,
// interleaved, and counts every addition its store relays, from any process. A merge may fail
// when the others keep the file locked past the busy timeout (a loaded machine can stop a
// process while it holds the lock); the test is then told how many additions to wait for.
int many(QCoreApplication &app, PersonManager *store, const QStringList &args)
{
    const QString id = args.at(0);
    const int fresh = args.at(1).toInt();
    const int shared = args.at(2).toInt();
    const int sharedPersons = args.at(3).toInt();

    QSet<QString> received;
    int receivedCount = 0;
    QObject::connect(store, &PersonManager::contactAddedToPerson, [&](const QString &contact, const QString &person) {
        ++receivedCount;
        received.insert(contact + QLatin1Char(' ') + person);
    });

    print(QStringLiteral("ready"));
    char line[32];
    if (!std::fgets(line, sizeof line, stdin)) {
        return 2;
    }

    int failed = 0;
    int added = 0;
    // Printed at the end: a full pipe must not stall this worker while the others merge.
    QStringList merged;
    const int total = fresh + shared;
    for (int n = 0; n < total; ++n) {
        // Every (fresh/shared)-th step is a shared one, so both kinds overlap in time.
        const bool sharedStep = shared > 0 && n % (total / shared) == 0 && n / (total / shared) < shared;
        QStringList ids;
        if (sharedStep) {
            const int k = n / (total / shared);
            ids = QStringList{QStringLiteral("zelvo://") + QString::number(k % sharedPersons + 1), QStringLiteral("shared-%1-%2").arg(id).arg(k)};
        } else {
            ids = QStringList{QStringLiteral("fresh-%1-%2-a").arg(id).arg(n), QStringLiteral("fresh-%1-%2-b").arg(id).arg(n)};
        }
        const QString result = store->mergeContacts(ids);
        if (result.isEmpty()) {
            ++failed;
        } else {
            added += sharedStep ? 1 : 2;
            merged.append(QStringLiteral("merged ") + result + QLatin1Char(' ') + ids.join(QLatin1Char(' ')));
        }
        // Let the bus in now and then, as an application's event loop would.
        if (n % 25 == 0) {
            QCoreApplication::processEvents();
        }
    }

    print(QStringLiteral("done added=%1 failed=%2").arg(added).arg(failed));
    if (!std::fgets(line, sizeof line, stdin)) {
        return 2;
    }
    const int expectedAdded = QByteArray(line).trimmed().mid(7).toInt();
    QElapsedTimer timer;
    timer.start();
    while (receivedCount < expectedAdded && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    // A little longer, so that extra deliveries would show.
    QTimer::singleShot(300, &app, &QCoreApplication::quit);
    app.exec();
    print(QStringLiteral("failed=%1 received=%2 distinct=%3").arg(failed).arg(receivedCount).arg(received.size()));
    for (const QString &line : qAsConst(merged)) {
        print(line);
    }
    for (const QString &entry : qAsConst(received)) {
        print(QStringLiteral("relayed ") + entry);
    }
    return 0;
}

bool waitForGo()
{
    print(QStringLiteral("ready"));
    char line[16];
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

int list(PersonManager *store)
{
    const QMultiHash<QString, QString> persons = store->allPersons();
    QStringList lines;
    for (auto it = persons.cbegin(); it != persons.cend(); ++it) {
        lines.append(it.key() + QLatin1Char(' ') + it.value());
    }
    lines.sort();
    for (const QString &line : qAsConst(lines)) {
        print(line);
    }
    print(QStringLiteral("merge=") + store->mergeContacts({QStringLiteral("x://1"), QStringLiteral("y://1")}));
    return 0;
}

// The model is made first, so the store opens (and finds the file locked) inside it.
int lockedOpen(const QString &path, int pairs)
{
    auto *source = new FakeDataSource;
    QMap<QString, QVariantMap> contacts;
    for (int k = 1; k <= pairs; ++k) {
        contacts.insert(QStringLiteral("pair-%1-a").arg(k), {{QStringLiteral("name"), QString::number(k)}});
        contacts.insert(QStringLiteral("pair-%1-b").arg(k), {{QStringLiteral("name"), QString::number(k)}});
    }
    source->addFakeContactsSilently(contacts);
    Zelvo::PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
    PersonManager::instance(path);
    Zelvo::PersonsModel model;
    QElapsedTimer timer;
    timer.start();
    while (model.rowCount() < pairs && timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    print(QStringLiteral("persons=") + QString::number(model.rowCount()));
    if (!waitForGo()) {
        return 2;
    }
    timer.restart();
    while (model.rowCount() != pairs && timer.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    print(QStringLiteral("persons=") + QString::number(model.rowCount()));
    print(QStringLiteral("merge=") + PersonManager::instance()->mergeContacts({QStringLiteral("new://1"), QStringLiteral("new://2")}));
    return 0;
}

int unmergeAll(PersonManager *store, int count)
{
    if (!waitForGo()) {
        return 2;
    }
    int failed = 0;
    for (int k = 1; k <= count; ++k) {
        failed += !store->unmergeContact(QStringLiteral("zelvo://") + QString::number(k));
    }
    print(QStringLiteral("failed=") + QString::number(failed));
    return 0;
}

int joinAll(PersonManager *store, int count)
{
    if (!waitForGo()) {
        return 2;
    }
    int joined = 0;
    int refused = 0;
    for (int k = count; k >= 1; --k) {
        const QString person = QStringLiteral("zelvo://") + QString::number(k);
        const QString result = store->mergeContacts({person, QStringLiteral("join-%1").arg(k)});
        if (result == person) {
            ++joined;
        } else if (result.isEmpty()) {
            ++refused;
        } else {
            print(QStringLiteral("wrong ") + result);
        }
    }
    print(QStringLiteral("joined=%1 refused=%2").arg(joined).arg(refused));
    return 0;
}

int bigMerges(PersonManager *store, int size)
{
    print(QStringLiteral("ready"));
    for (int round = 0;; ++round) {
        QStringList ids;
        ids.reserve(size);
        for (int i = 0; i < size; ++i) {
            ids.append(QStringLiteral("big-%1-%2").arg(round).arg(i));
        }
        store->mergeContacts(ids);
    }
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        return 2;
    }
    const QString mode = args.at(0);
    if (mode == QLatin1String("lockedopen") && args.size() == 3) {
        return lockedOpen(args.at(1), args.at(2).toInt());
    }
    PersonManager *store = PersonManager::instance(args.at(1));

    if (mode == QLatin1String("probe")) {
        return probe(store);
    }
    if (mode == QLatin1String("signals")) {
        return signalsInOrder(app, store);
    }
    if (mode == QLatin1String("instance") && args.size() == 3) {
        PersonManager *again = PersonManager::instance(args.at(2));
        print(QStringLiteral("same=") + QString::number(again == store));
        print(store->mergeContacts({QStringLiteral("a://1"), QStringLiteral("b://1")}));
        return 0;
    }
    if (mode == QLatin1String("many") && args.size() == 6) {
        return many(app, store, args.mid(2));
    }
    if (mode == QLatin1String("list")) {
        return list(store);
    }
    if (mode == QLatin1String("unmergeall") && args.size() == 3) {
        return unmergeAll(store, args.at(2).toInt());
    }
    if (mode == QLatin1String("joinall") && args.size() == 3) {
        return joinAll(store, args.at(2).toInt());
    }
    if (mode == QLatin1String("bigmerges") && args.size() == 3) {
        return bigMerges(store, args.at(2).toInt());
    }
    return 2;
}
