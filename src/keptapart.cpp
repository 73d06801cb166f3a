/*
 * Remembers which contacts belong to different people, as ordered pairs in a table of the person
 * store's database, and tells this process and others when the pairs change. A request goes
 * through change(), which expands persons to contacts, writes the pairs in one transaction and,
 * after the commit, passes the rows that really changed to announce(). Notices from the bus come
 * in through the relay to onBusNotice(), which drops the echoes counted by announce() and checks
 * the rest against the table. The static helpers let a merge clear pairs and let the duplicate
 * jobs read them per person.
 */
#include "keptapart.h"
#include "keptapart_p.h"

#include <QDBusConnection>
#include <QSqlError>
#include <QSqlQuery>

#include "personmanager.h"
#include "personmanager_p.h"
#include "storehooks_p.h"
#include "zelvo_debug.h"

using namespace Zelvo;

namespace
{
const QString &s_busPath = StoreNames::busPath;
const QString &s_busInterface = StoreNames::busInterface;
const QString s_keptSignal = QStringLiteral("ContactsKeptApart");
const QString s_forgottenSignal = QStringLiteral("ContactsNoLongerKeptApart");
const QString &s_personPrefix = StoreNames::personPrefix;

// The pairs live in the store's own database, so this reaches its private part for the connection
// and for usable(), which the callers check before they touch the connection.
PersonManagerPrivate *store()
{
    return PersonStoreAccess::of(PersonManager::instance());
}

// The sign gives recording and forgetting the same pair separate keys, so an echo is only counted
// off against a notice of its own kind.
QString echoKey(const ContactPair &pair, bool kept)
{
    // D-Bus strings hold no NUL, so the key cannot be made by two different notices.
    return (kept ? QStringLiteral("+") : QStringLiteral("-")) + pair.first + QLatin1Char('\0') + pair.second;
}
}

KeptApartRelay::KeptApartRelay(KeptApartPrivate *d, QObject *parent)
    : QObject(parent)
    , m_d(d)
{
}

void KeptApartRelay::onKeptApart(const QDBusMessage &message)
{
    m_d->onBusNotice(message, true);
}

void KeptApartRelay::onNoLongerKeptApart(const QDBusMessage &message)
{
    m_d->onBusNotice(message, false);
}

KeptApartPrivate::KeptApartPrivate(KeptApart *q)
    : q_ptr(q)
{
}

// Gives one form to a pair whichever way round it is named: ("c2", "c1") and ("c1", "c2") both
// become ("c1", "c2"). The primary key and the lookups rely on this, so order a pair before
// binding it. Callers rule out equal URIs first.
ContactPair KeptApartPrivate::ordered(const QString &a, const QString &b)
{
    return a < b ? ContactPair(a, b) : ContactPair(b, a);
}

// Only change() creates the table, when something is first kept apart. Readers ask here first, so
// that a database without it means "nothing recorded" rather than a failed query. A failure of
// this query also reads as no table.
bool KeptApartPrivate::tableExists(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    return query.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'keptApart'")) && query.next();
}

// The pair must already be ordered, since only that direction is looked up. A failed query counts
// as not recorded.
bool KeptApartPrivate::isRecorded(const QSqlDatabase &db, const ContactPair &pair)
{
    if (!tableExists(db)) {
        return false;
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT 1 FROM keptApart WHERE contactA = ? AND contactB = ?"));
    query.addBindValue(pair.first);
    query.addBindValue(pair.second);
    return query.exec() && query.next();
}

// Finds the pairs whose two contacts now carry the same person number, so it must run after the
// merge has updated the persons table. It opens no transaction of its own: on false the caller has
// to roll back, because some pairs may already be deleted. The output list grows only when every
// deletion succeeded.
bool KeptApartPrivate::forgetWithinPerson(const QSqlDatabase &db, qlonglong personNumber, QVector<ContactPair> *forgotten)
{
    if (!tableExists(db)) {
        return true;
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT k.contactA, k.contactB FROM keptApart k JOIN persons pa ON pa.contactID = k.contactA "
                                 "JOIN persons pb ON pb.contactID = k.contactB WHERE pa.personID = :person AND pb.personID = :person"));
    query.bindValue(QStringLiteral(":person"), personNumber);
    if (!query.exec()) {
        qCWarning(ZELVO_LOG) << "Couldn't read which merged contacts were kept apart:" << query.lastError().text();
        return false;
    }
    // The rows are collected and the query finished before anything is deleted, so no read is
    // still open on the table being changed.
    QVector<ContactPair> pairs;
    while (query.next()) {
        pairs.append({query.value(0).toString(), query.value(1).toString()});
    }
    query.finish();
    if (pairs.isEmpty()) {
        return true;
    }
    QSqlQuery remove(db);
    remove.prepare(QStringLiteral("DELETE FROM keptApart WHERE contactA = ? AND contactB = ?"));
    for (const ContactPair &pair : qAsConst(pairs)) {
        remove.bindValue(0, pair.first);
        remove.bindValue(1, pair.second);
        if (!remove.exec()) {
            qCWarning(ZELVO_LOG) << "Couldn't forget that" << pair.first << "and" << pair.second << "were kept apart:" << remove.lastError().text();
            return false;
        }
    }
    *forgotten += pairs;
    return true;
}

// Separate from forgetWithinPerson() because those deletions count only once the caller's
// transaction is committed; announcing earlier could report a change that is then rolled back.
void KeptApartPrivate::announceForgotten(const QVector<ContactPair> &pairs)
{
    KeptApart::instance()->d_func()->announce(pairs, false);
}

// A URI without the person prefix is taken as a contact as it stands, without checking that the
// store knows it.
QStringList KeptApartPrivate::contactsOf(const QString &uri)
{
    if (uri.startsWith(s_personPrefix)) {
        return PersonManager::instance()->contactsForPersonUri(uri);
    }
    return uri.isEmpty() ? QStringList() : QStringList{uri};
}

// Lifts contact pairs to persons, in both directions. With the pairs (c1, c3) and (c2, c3), where
// c1 and c2 belong to person P and c3 stands alone, the result is P with {c3} and c3 with {P}.
QHash<QString, QSet<QString>> KeptApartPrivate::partnersByPerson()
{
    QHash<QString, QSet<QString>> partners;
    const QVector<ContactPair> pairs = KeptApart::instance()->pairs();
    if (pairs.isEmpty()) {
        return partners;
    }
    PersonManager *manager = PersonManager::instance();
    QHash<QString, QString> personOf;
    // Each contact is looked up in the store once per call, however many pairs name it. A contact
    // without a person stands for itself.
    auto person = [&](const QString &contact) {
        auto it = personOf.constFind(contact);
        if (it == personOf.constEnd()) {
            const QString uri = manager->personUriForContact(contact);
            it = personOf.insert(contact, uri.isEmpty() ? contact : uri);
        }
        return it.value();
    };
    for (const ContactPair &pair : pairs) {
        const QString a = person(pair.first);
        const QString b = person(pair.second);
        // A pair inside one person is left out, or that person would be listed as kept apart from
        // itself.
        if (a != b) {
            partners[a].insert(b);
            partners[b].insert(a);
        }
    }
    return partners;
}

// The shared body of keepApart() and forget(). Either every pair is written or, on any early
// return after the transaction began, none is.
bool KeptApartPrivate::change(const QStringList &uris, bool keep)
{
    const char *what = keep ? "keep apart" : "forget keeping apart";
    PersonManagerPrivate *d = store();
    if (!d->usable(what, uris.join(QLatin1Char(' ')))) {
        return false;
    }
    if (!keep && !tableExists(d->m_db)) {
        return true; // nothing was ever recorded
    }
    Transaction transaction(d->m_db);
    if (!transaction.isActive()) {
        qCWarning(ZELVO_LOG) << "Couldn't" << what << uris << transaction.errorText();
        return false;
    }
    // The table is made inside the transaction, so a request that fails further down leaves no
    // empty table behind. The primary key starts with contactA and cannot serve a search by
    // contactB alone, hence the second index.
    if (keep) {
        QSqlQuery create(d->m_db);
        const QString schema[] = {
            QStringLiteral("CREATE TABLE IF NOT EXISTS keptApart (contactA VARCHAR NOT NULL, contactB VARCHAR NOT NULL, PRIMARY KEY (contactA, contactB))"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS keptApartContactB ON keptApart (contactB)"),
        };
        for (const QString &statement : schema) {
            if (!create.exec(statement)) {
                qCWarning(ZELVO_LOG) << "Couldn't" << what << uris << create.lastError().text();
                return false;
            }
        }
    }

    // Read inside the transaction, so that the persons are the ones the table holds now.
    QList<QStringList> persons;
    // A URI given twice must count once, or a single person would pass the test for two and be
    // paired with itself.
    QStringList seen;
    for (const QString &uri : uris) {
        if (seen.contains(uri)) {
            continue;
        }
        seen.append(uri);
        const QStringList contacts = contactsOf(uri);
        if (contacts.isEmpty()) {
            qCWarning(ZELVO_LOG) << "Not counting" << uri << "among the persons to" << what << ": it names no contact";
            continue;
        }
        persons.append(contacts);
    }
    if (persons.size() < 2) {
        qCWarning(ZELVO_LOG) << "Couldn't" << what << uris << ": that needs two persons";
        return false;
    }

    // Recording a pair that exists and deleting one that doesn't both succeed without touching a
    // row, so repeating a request is harmless.
    QSqlQuery query(d->m_db);
    query.prepare(keep ? QStringLiteral("INSERT OR IGNORE INTO keptApart (contactA, contactB) VALUES (?, ?)")
                       : QStringLiteral("DELETE FROM keptApart WHERE contactA = ? AND contactB = ?"));
    QVector<ContactPair> changed;
    // Pairs every contact of one person with every contact of each later person, never two
    // contacts of the same one. Persons with 2, 1 and 1 contacts give 2 + 2 + 1 = 5 pairs.
    for (int i = 0; i < persons.size(); ++i) {
        for (int j = i + 1; j < persons.size(); ++j) {
            for (const QString &a : persons.at(i)) {
                for (const QString &b : persons.at(j)) {
                    if (a == b) {
                        continue; // the same contact named twice, as a person and on its own
                    }
                    const ContactPair pair = ordered(a, b);
                    query.bindValue(0, pair.first);
                    query.bindValue(1, pair.second);
                    if (!query.exec()) {
                        qCWarning(ZELVO_LOG) << "Couldn't" << what << pair.first << pair.second << query.lastError().text();
                        return false; // the guard rolls back
                    }
                    // Zero rows means the table already said so; such a pair is not announced.
                    if (query.numRowsAffected() > 0) {
                        changed.append(pair);
                    }
                }
            }
        }
    }
    // The commit has to come before announce(), because receivers check a notice against the table
    // and would drop one that it doesn't yet bear out.
    if (!transaction.commit()) {
        qCWarning(ZELVO_LOG) << "Couldn't commit:" << what << uris << transaction.errorText();
        return false;
    }
    announce(changed, keep);
    return true;
}

// Sends each pair to the bus and, whether or not that worked, also emits it locally.
void KeptApartPrivate::announce(const QVector<ContactPair> &pairs, bool kept)
{
    Q_Q(KeptApart);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without the subscriptions made in the constructor no echo would come back, so nothing is
    // sent or counted.
    if (m_busConnected && bus.isConnected()) {
        for (const ContactPair &pair : pairs) {
            QDBusMessage message = QDBusMessage::createSignal(s_busPath, s_busInterface, kept ? s_keptSignal : s_forgottenSignal);
            message << pair.first << pair.second;
            if (bus.send(message)) {
                // A count rather than a flag, because the same change may be made again before the
                // first echo arrives: keep, forget, keep leaves "+" at 2 and "-" at 1.
                ++m_pendingEchoes[echoKey(pair, kept)];
            } else {
                qCWarning(ZELVO_LOG) << "Couldn't announce a kept-apart record on the session bus:" << bus.lastError().message();
            }
        }
    }
    // Queued, like a relayed notice; the bus may reorder a connection's own burst.
    for (const ContactPair &pair : pairs) {
        // With q as the context object, a call still waiting is discarded if q is destroyed.
        // Listeners run after change() has returned.
        QMetaObject::invokeMethod(
            q,
            [q, pair, kept]() {
                if (kept) {
                    Q_EMIT q->contactsKeptApart(pair.first, pair.second);
                } else {
                    Q_EMIT q->contactsNoLongerKeptApart(pair.first, pair.second);
                }
            },
            Qt::QueuedConnection);
    }
}

void KeptApartPrivate::onBusNotice(const QDBusMessage &message, bool kept)
{
    Q_Q(KeptApart);
    const QString &name = kept ? s_keptSignal : s_forgottenSignal;
    // The signature guarantees exactly two string arguments, which the at() calls below depend on.
    if (message.signature() != QLatin1String("ss")) {
        qCDebug(ZELVO_LOG) << "Ignoring" << name << "with the signature" << message.signature();
        return;
    }
    const QVariantList args = message.arguments();
    const QString a = args.at(0).toString();
    const QString b = args.at(1).toString();
    if (a.isEmpty() || b.isEmpty() || a == b || a.startsWith(s_personPrefix) || b.startsWith(s_personPrefix)) {
        qCWarning(ZELVO_LOG) << "Ignoring" << name << "from" << message.service() << "with" << a.left(200) << b.left(200);
        return;
    }
    // The sender's order isn't relied on; both the echo key and the table lookup need the ordered
    // form.
    const ContactPair pair = ordered(a, b);
    // The base service is this connection's unique bus name, so only notices sent over it can be
    // echoes.
    if (message.service() == QDBusConnection::sessionBus().baseService()) {
        auto it = m_pendingEchoes.find(echoKey(pair, kept));
        if (it != m_pendingEchoes.end()) {
            if (--it.value() == 0) {
                m_pendingEchoes.erase(it);
            }
            return; // delivered already, from the event loop
        }
    }
    // Any peer may send this: believed only as far as the table bears it out now.
    PersonManagerPrivate *d = store();
    // The table is compared as it is now, not as it was when the notice was sent. If a pair was
    // kept apart and forgotten again before this runs, the first notice finds no record and is
    // dropped.
    if (!d->usable() || isRecorded(d->m_db, pair) != kept) {
        qCDebug(ZELVO_LOG) << "Not relaying" << name << "that the person store does not bear out:" << a.left(200) << b.left(200);
        return;
    }
    if (kept) {
        Q_EMIT q->contactsKeptApart(pair.first, pair.second);
    } else {
        Q_EMIT q->contactsNoLongerKeptApart(pair.first, pair.second);
    }
}

// Created on the first call; the PersonManager parent owns it, and the static holds only the
// pointer.
KeptApart *KeptApart::instance()
{
    static KeptApart *const s_instance = new KeptApart;
    return s_instance;
}

KeptApart::KeptApart()
    : QObject(PersonManager::instance())
    , d_ptr(new KeptApartPrivate(this))
{
    Q_D(KeptApart);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Remembered so that announce() sends only when this object has also subscribed.
    d->m_busConnected = bus.isConnected();
    if (d->m_busConnected) {
        auto *relay = new KeptApartRelay(d, this);
        // The empty service name accepts the signal from any sender. The slots are given as text,
        // so renaming one in the relay must be matched here.
        bus.connect(QString(), s_busPath, s_busInterface, s_keptSignal, relay, SLOT(onKeptApart(QDBusMessage)));
        bus.connect(QString(), s_busPath, s_busInterface, s_forgottenSignal, relay, SLOT(onNoLongerKeptApart(QDBusMessage)));
    }
}

KeptApart::~KeptApart()
{
    delete d_ptr;
}

bool KeptApart::keepApart(const QStringList &uris)
{
    Q_D(KeptApart);
    return d->change(uris, true);
}

bool KeptApart::forget(const QStringList &uris)
{
    Q_D(KeptApart);
    return d->change(uris, false);
}

// One recorded pair between the two sides is enough. An unusable store, a missing table or a URI
// without contacts gives false.
bool KeptApart::areKeptApart(const QString &uriA, const QString &uriB) const
{
    PersonManagerPrivate *d = store();
    if (!d->usable() || !KeptApartPrivate::tableExists(d->m_db)) {
        return false;
    }
    const QStringList contactsA = KeptApartPrivate::contactsOf(uriA);
    const QStringList contactsB = KeptApartPrivate::contactsOf(uriB);
    QSqlQuery query(d->m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT 1 FROM keptApart WHERE contactA = ? AND contactB = ?"));
    for (const QString &a : contactsA) {
        for (const QString &b : contactsB) {
            if (a == b) {
                continue;
            }
            const ContactPair pair = KeptApartPrivate::ordered(a, b);
            query.bindValue(0, pair.first);
            query.bindValue(1, pair.second);
            if (query.exec() && query.next()) {
                return true;
            }
            // Ends the lookup that found nothing before the next pair is bound to the same
            // statement.
            query.finish();
        }
    }
    return false;
}

// An empty result can also mean that the store was unusable or the read failed, and
// partnersByPerson() then sees nobody as kept apart.
QVector<QPair<QString, QString>> KeptApart::pairs() const
{
    QVector<ContactPair> pairs;
    PersonManagerPrivate *d = store();
    if (!d->usable() || !KeptApartPrivate::tableExists(d->m_db)) {
        return pairs;
    }
    QSqlQuery query(d->m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT contactA, contactB FROM keptApart"))) {
        qCWarning(ZELVO_LOG) << "Couldn't read which persons are kept apart:" << query.lastError().text();
        return pairs;
    }
    while (query.next()) {
        pairs.append({query.value(0).toString(), query.value(1).toString()});
    }
    return pairs;
}

#include "moc_keptapart_p.cpp"
