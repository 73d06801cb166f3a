#include "personmanager.h"
#include "personmanager_p.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <unistd.h>

#include "storehooks_p.h"
#include "zelvo_debug.h"

namespace
{
const QString s_connectionName = QStringLiteral("zelvoPersonsManager");
const QString s_personPrefix = QStringLiteral("zelvo://");
const QString s_busPath = QStringLiteral("/Zelvo");
const QString s_busInterface = QStringLiteral("org.vantle.Zelvo");
const QString s_addedSignal = QStringLiteral("ContactAddedToPerson");
const QString s_removedSignal = QStringLiteral("ContactRemovedFromPerson");

// How long a statement waits for another process's write lock before it gives up. Merges are
// short, so this is only reached when a process holds the lock abnormally long.
const int s_busyTimeoutMs = 10000;

bool isPersonUri(const QString &uri)
{
    return uri.startsWith(s_personPrefix);
}

QString personUriForNumber(qlonglong number)
{
    return s_personPrefix + QString::number(number);
}

// The person number of a person URI, accepted only in the form this store writes, so that
// "zelvo://01" or "zelvo://x" can never reach the table as another person's number.
bool personNumber(const QString &personUri, qlonglong *number)
{
    const QStringRef text = personUri.midRef(s_personPrefix.size());
    bool ok = false;
    *number = text.toLongLong(&ok);
    return ok && *number >= 0 && text == QString::number(*number);
}

// Also honours the owner's write bit, which the superuser's access check ignores: a file
// made read-only on purpose is not written, whoever runs the program. The directory counts
// too, because a write creates the rollback journal next to the file.
bool isWritable(const QFileInfo &info)
{
    return info.isWritable() && (info.ownerId() != ::geteuid() || info.permission(QFileDevice::WriteOwner));
}

QString queryError(const QSqlQuery &query)
{
    return query.lastError().text();
}
}

Transaction::Transaction(const QSqlDatabase &db)
    : m_db(db)
{
    QSqlQuery begin(m_db);
    m_active = begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (!m_active) {
        m_errorText = queryError(begin);
    }
}

Transaction::~Transaction()
{
    if (m_active && !m_cancelled) {
        cancel();
    }
}

bool Transaction::isActive() const
{
    return m_active;
}

bool Transaction::commit()
{
    if (!m_active || m_cancelled) {
        return false;
    }
    QSqlQuery commit(m_db);
    if (commit.exec(QStringLiteral("COMMIT"))) {
        m_active = false;
        return true;
    }
    m_errorText = queryError(commit);
    cancel();
    return false;
}

void Transaction::cancel()
{
    if (m_active) {
        QSqlQuery rollback(m_db);
        if (!rollback.exec(QStringLiteral("ROLLBACK"))) {
            qCWarning(ZELVO_LOG) << "Couldn't roll back a transaction of the person store:" << queryError(rollback);
        }
    }
    m_cancelled = true;
    m_active = false;
}

QString Transaction::errorText() const
{
    return m_errorText;
}

BusRelay::BusRelay(PersonManagerPrivate *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
}

void BusRelay::onContactAdded(const QDBusMessage &message)
{
    m_store->onBusContactAdded(message);
}

void BusRelay::onContactRemoved(const QDBusMessage &message)
{
    m_store->onBusContactRemoved(message);
}

PersonManagerPrivate::PersonManagerPrivate(PersonManager *q)
    : q_ptr(q)
{
}

void PersonManagerPrivate::open(const QString &databasePath)
{
    m_path = databasePath;
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), s_connectionName);
    m_db.setDatabaseName(databasePath);

    const QFileInfo info(databasePath);
    const bool readOnly = info.exists() && (!isWritable(info) || !isWritable(QFileInfo(info.absolutePath())));
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(s_busyTimeoutMs);
    if (readOnly) {
        // Reads still work; every merge fails cleanly instead of half-writing a journal.
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    }
    m_db.setConnectOptions(options);

    auto fail = [this](const QString &why) {
        qCWarning(ZELVO_LOG) << "Couldn't open the database at" << m_path << why;
        // A damaged file must not be touched again: every later statement fails on a closed
        // connection, which gives the neutral results.
        m_db.close();
    };

    if (!m_db.open()) {
        fail(m_db.lastError().text());
        return;
    }
    if (readOnly) {
        qCWarning(ZELVO_LOG) << "Couldn't open the database at" << m_path << "for writing; merges will fail";
    }

    // SQLite opens lazily; the first read of the schema finds a file that is not a database.
    QSqlQuery probe(m_db);
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
        fail(queryError(probe));
        return;
    }
    probe.finish();

    // A truncated file reads fine until a query reaches a missing page; its header still
    // claims the original size. A write-ahead log legitimately holds pages beyond the file.
    if (info.isFile() && probe.exec(QStringLiteral("PRAGMA journal_mode")) && probe.next()
        && probe.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        probe.finish();
        qlonglong pageCount = 0;
        qlonglong pageSize = 0;
        if (probe.exec(QStringLiteral("PRAGMA page_count")) && probe.next()) {
            pageCount = probe.value(0).toLongLong();
        }
        if (probe.exec(QStringLiteral("PRAGMA page_size")) && probe.next()) {
            pageSize = probe.value(0).toLongLong();
        }
        probe.finish();
        if (pageCount * pageSize > QFileInfo(databasePath).size()) {
            fail(QStringLiteral("the file is shorter than its header says (truncated)"));
            return;
        }
    }
    probe.finish();

    const QString schema[] = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS contactIdIndex ON persons (contactId)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS personIdIndex ON persons (personId)"),
    };
    for (const QString &statement : schema) {
        QSqlQuery query(m_db);
        if (!query.exec(statement)) {
            qCWarning(ZELVO_LOG) << "Couldn't prepare the person store at" << m_path << queryError(query);
        }
    }
}

void PersonManagerPrivate::connectToBus()
{
    Q_Q(PersonManager);
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_busConnected = bus.isConnected();
    if (!m_busConnected) {
        return;
    }
    // A QDBusMessage slot receives every signature; the relay checks it, because a typed slot
    // would also be handed signals that carry extra trailing arguments.
    auto *relay = new BusRelay(this, q);
    bus.connect(QString(), s_busPath, s_busInterface, s_addedSignal, relay, SLOT(onContactAdded(QDBusMessage)));
    bus.connect(QString(), s_busPath, s_busInterface, s_removedSignal, relay, SLOT(onContactRemoved(QDBusMessage)));
}

bool PersonManagerPrivate::usable(const char *change, const QString &what) const
{
    if (m_db.isOpen()) {
        return true;
    }
    // Why it is closed was said once, when opening failed; a refused change is still said.
    if (change) {
        qCWarning(ZELVO_LOG) << "Couldn't" << change << what << ": the database at" << m_path << "is not open";
    }
    return false;
}

QString PersonManagerPrivate::echoKey(const QString &contactUri, const QString &personUri)
{
    // A removal carries one argument, an addition two; the separator cannot occur in a URI
    // that arrives as one D-Bus string argument, and keeps ("a", "") apart from ("a").
    return personUri.isNull() ? contactUri : contactUri + QLatin1Char('\0') + personUri;
}

void PersonManagerPrivate::announce(const QVector<PersonChange> &changes, bool localAlready)
{
    Q_Q(PersonManager);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_busConnected && bus.isConnected()) {
        for (const PersonChange &change : changes) {
            const bool added = !change.personUri.isEmpty();
            QDBusMessage message = QDBusMessage::createSignal(s_busPath, s_busInterface, added ? s_addedSignal : s_removedSignal);
            message << change.contactUri;
            if (added) {
                message << change.personUri;
            }
            if (bus.send(message)) {
                ++m_pendingEchoes[echoKey(change.contactUri, added ? change.personUri : QString())];
            } else {
                qCWarning(ZELVO_LOG) << "Couldn't announce a change of a person on the session bus:" << bus.lastError().message();
            }
        }
    } else if (!m_warnedNoBus) {
        m_warnedNoBus = true;
        qCWarning(ZELVO_LOG) << "No session bus; changes of persons are announced within this process only";
    }
    if (localAlready) {
        return;
    }

    for (const PersonChange &change : changes) {
        // Queued, like the relay of a bus signal, so callers see the same timing.
        QMetaObject::invokeMethod(
            q,
            [q, change]() {
                if (change.personUri.isEmpty()) {
                    Q_EMIT q->contactRemovedFromPerson(change.contactUri);
                } else {
                    Q_EMIT q->contactAddedToPerson(change.contactUri, change.personUri);
                }
            },
            Qt::QueuedConnection);
    }
}

bool PersonManagerPrivate::takeOwnEcho(const QDBusMessage &message, const QString &key)
{
    if (message.service() != QDBusConnection::sessionBus().baseService()) {
        return false;
    }
    auto it = m_pendingEchoes.find(key);
    if (it == m_pendingEchoes.end()) {
        // Sent on this connection, but not by this store: relay it like any other.
        return false;
    }
    if (--it.value() == 0) {
        m_pendingEchoes.erase(it);
    }
    return true;
}

void PersonManagerPrivate::onBusContactAdded(const QDBusMessage &message)
{
    Q_Q(PersonManager);
    if (message.signature() != QLatin1String("ss")) {
        qCDebug(ZELVO_LOG) << "Ignoring" << s_addedSignal << "with the signature" << message.signature();
        return;
    }
    const QVariantList args = message.arguments();
    const QString contactUri = args.at(0).toString();
    const QString personUri = args.at(1).toString();
    // Any peer on the bus may send this; a person that no store could have made must not
    // turn up in the models.
    qlonglong number = 0;
    if (contactUri.isEmpty() || isPersonUri(contactUri) || !isPersonUri(personUri) || !personNumber(personUri, &number)) {
        qCWarning(ZELVO_LOG) << "Ignoring" << s_addedSignal << "from" << message.service() << "with" << contactUri << personUri;
        return;
    }
    if (!takeOwnEcho(message, echoKey(contactUri, personUri))) {
        Q_EMIT q->contactAddedToPerson(contactUri, personUri);
    }
}

void PersonManagerPrivate::onBusContactRemoved(const QDBusMessage &message)
{
    Q_Q(PersonManager);
    if (message.signature() != QLatin1String("s")) {
        qCDebug(ZELVO_LOG) << "Ignoring" << s_removedSignal << "with the signature" << message.signature();
        return;
    }
    const QString contactUri = message.arguments().at(0).toString();
    if (contactUri.isEmpty() || isPersonUri(contactUri)) {
        qCWarning(ZELVO_LOG) << "Ignoring" << s_removedSignal << "from" << message.service() << "with" << contactUri;
        return;
    }
    if (!takeOwnEcho(message, echoKey(contactUri, QString()))) {
        Q_EMIT q->contactRemovedFromPerson(contactUri);
    }
}

PersonManager *PersonManager::instance(const QString &databasePath)
{
    static PersonManager *const s_instance = [&databasePath]() {
        QString path = databasePath;
        if (path.isEmpty()) {
            const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/zelvo/");
            if (!QDir().mkpath(dir)) {
                qCWarning(ZELVO_LOG) << "Couldn't create the directory" << dir;
            }
            path = dir + QStringLiteral("persondb");
        }
        return new PersonManager(path);
    }();
    return s_instance;
}

PersonManager::PersonManager(const QString &databasePath, QObject *parent)
    : QObject(parent)
    , d_ptr(new PersonManagerPrivate(this))
{
    Q_D(PersonManager);
    d->open(databasePath);
    d->connectToBus();
}

PersonManager::~PersonManager()
{
    Q_D(PersonManager);
    d->m_db.close();
    d->m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(s_connectionName);
    delete d_ptr;
}

QMultiHash<QString, QString> PersonManager::allPersons() const
{
    Q_D(const PersonManager);
    QMultiHash<QString, QString> persons;
    if (!d->usable()) {
        return persons;
    }
    QSqlQuery query(d->m_db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT personID, contactID FROM persons"))) {
        qCWarning(ZELVO_LOG) << "Couldn't read the persons:" << queryError(query);
        return persons;
    }
    // Rows of one person mostly share a number; reuse its URI instead of building it again.
    qlonglong lastNumber = -1;
    QString lastUri;
    while (query.next()) {
        const qlonglong number = query.value(0).toLongLong();
        if (number != lastNumber || lastUri.isNull()) {
            lastNumber = number;
            lastUri = personUriForNumber(number);
        }
        persons.insert(lastUri, query.value(1).toString());
    }
    return persons;
}

QString PersonManager::personUriForContact(const QString &contactUri) const
{
    Q_D(const PersonManager);
    if (!d->usable()) {
        return QString();
    }
    QSqlQuery query(d->m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT personId FROM persons WHERE contactId = ?"));
    query.addBindValue(contactUri);
    if (!query.exec()) {
        qCWarning(ZELVO_LOG) << "Couldn't look up the person of" << contactUri << queryError(query);
        return QString();
    }
    if (query.next()) {
        return personUriForNumber(query.value(0).toLongLong());
    }
    return QString();
}

QStringList PersonManager::contactsForPersonUri(const QString &personUri) const
{
    Q_D(const PersonManager);
    qlonglong number = 0;
    if (!isPersonUri(personUri) || !personNumber(personUri, &number) || !d->usable()) {
        return QStringList();
    }
    QStringList contacts;
    QSqlQuery query(d->m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT contactID FROM persons WHERE personId = ?"));
    query.addBindValue(number);
    if (!query.exec()) {
        qCWarning(ZELVO_LOG) << "Couldn't look up the contacts of" << personUri << queryError(query);
        return contacts;
    }
    while (query.next()) {
        contacts.append(query.value(0).toString());
    }
    return contacts;
}

QString PersonManager::mergeContacts(const QStringList &ids)
{
    Q_D(PersonManager);
    if (ids.size() < 2) {
        return QString();
    }

    QStringList personUris;
    QStringList contactUris;
    for (const QString &id : ids) {
        qlonglong number = 0;
        if (id.isEmpty()) {
            qCWarning(ZELVO_LOG) << "Not merging" << ids << ": an empty contact URI";
            return QString();
        }
        if (isPersonUri(id)) {
            if (!personNumber(id, &number)) {
                qCWarning(ZELVO_LOG) << "Not merging" << ids << ":" << id << "is no valid person URI";
                return QString();
            }
            personUris.append(id);
        } else {
            contactUris.append(id);
        }
    }

    if (!d->usable("merge", ids.join(QLatin1Char(' ')))) {
        return QString();
    }
    StoreChangeHooks hooks(d->m_db);
    Transaction transaction(d->m_db);
    if (!transaction.isActive()) {
        qCWarning(ZELVO_LOG) << "Couldn't merge" << ids << transaction.errorText();
        return QString();
    }

    qlonglong targetNumber = 0;
    if (!personUris.isEmpty()) {
        personNumber(personUris.first(), &targetNumber);
    } else {
        // Read inside the write transaction: no other process can take the same number now.
        QSqlQuery max(d->m_db);
        if (!max.exec(QStringLiteral("SELECT MAX(personID) FROM persons"))) {
            qCWarning(ZELVO_LOG) << "Couldn't merge" << ids << queryError(max);
            return QString();
        }
        if (max.next()) {
            targetNumber = max.value(0).toLongLong() + 1;
        }
    }
    const QString targetUri = personUriForNumber(targetNumber);

    QVector<PersonChange> changes;
    bool ok = true;

    QStringList moved;
    for (const QString &personUri : qAsConst(personUris)) {
        if (personUri != targetUri) {
            moved += contactsForPersonUri(personUri);
        }
    }
    if (!moved.isEmpty()) {
        QSqlQuery update(d->m_db);
        update.prepare(QStringLiteral("UPDATE persons SET personID = ? WHERE contactID = ?"));
        for (const QString &contactUri : qAsConst(moved)) {
            update.bindValue(0, targetNumber);
            update.bindValue(1, contactUri);
            if (!update.exec()) {
                qCWarning(ZELVO_LOG) << "Couldn't move" << contactUri << "to" << targetUri << queryError(update);
                ok = false;
                break;
            }
            changes.append({contactUri, QString()});
            changes.append({contactUri, targetUri});
        }
    }

    if (ok && !contactUris.isEmpty()) {
        QSqlQuery insert(d->m_db);
        insert.prepare(QStringLiteral("INSERT INTO persons VALUES (?, ?)"));
        for (const QString &contactUri : qAsConst(contactUris)) {
            insert.bindValue(0, contactUri);
            insert.bindValue(1, targetNumber);
            if (!insert.exec()) {
                qCWarning(ZELVO_LOG) << "Couldn't add" << contactUri << "to" << targetUri << queryError(insert);
                ok = false;
                break;
            }
            changes.append({contactUri, targetUri});
        }
    }

    if (!ok) {
        transaction.cancel();
        return QString();
    }
    if (!hooks.beforeMergeCommit(targetNumber)) {
        return QString(); // the guard rolls back
    }
    if (!transaction.commit()) {
        qCWarning(ZELVO_LOG) << "Couldn't commit the merge of" << ids << transaction.errorText();
        return QString();
    }
    d->announce(changes);
    hooks.afterCommit();
    return targetUri;
}

bool PersonManager::unmergeContact(const QString &id)
{
    Q_D(PersonManager);
    if (id.isEmpty()) {
        qCWarning(ZELVO_LOG) << "Not unmerging an empty contact URI";
        return false;
    }

    if (!d->usable("unmerge", id)) {
        return false;
    }
    StoreChangeHooks hooks(d->m_db);
    if (isPersonUri(id)) {
        qlonglong number = 0;
        if (!personNumber(id, &number)) {
            qCWarning(ZELVO_LOG) << "Not unmerging" << id << ": no valid person URI";
            return false;
        }
        // One transaction, so a contact that another process adds meanwhile is either read and
        // announced here or not deleted at all.
        Transaction transaction(d->m_db);
        if (!transaction.isActive()) {
            qCWarning(ZELVO_LOG) << "Couldn't unmerge" << id << transaction.errorText();
            return false;
        }
        const QStringList contacts = contactsForPersonUri(id);
        QSqlQuery query(d->m_db);
        query.prepare(QStringLiteral("DELETE FROM persons WHERE personId = ?"));
        query.addBindValue(number);
        if (!query.exec()) {
            qCWarning(ZELVO_LOG) << "Couldn't unmerge" << id << queryError(query);
            return false;
        }
        if (!transaction.commit()) {
            qCWarning(ZELVO_LOG) << "Couldn't commit the unmerge of" << id << transaction.errorText();
            return false;
        }
        QVector<PersonChange> changes;
        changes.reserve(contacts.size());
        for (const QString &contactUri : contacts) {
            changes.append({contactUri, QString()});
        }
        d->announce(changes);
        return true;
    }

    QSqlQuery query(d->m_db);
    query.prepare(QStringLiteral("DELETE FROM persons WHERE contactId = ?"));
    query.addBindValue(id);
    if (!query.exec()) {
        qCWarning(ZELVO_LOG) << "Couldn't unmerge" << id << queryError(query);
        return false;
    }
    if (query.numRowsAffected() > 0) {
        // Other processes follow through the bus; this one has its signal already, below.
        d->announce({{id, QString()}}, true);
    }
    Q_EMIT contactRemovedFromPerson(id);
    return true;
}

#include "moc_personmanager.cpp"
