#include "personmanager.h"
#include "personmanager_p.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

#include "storehooks_p.h"
#include "zelvo_debug.h"

namespace
{
const QString s_connectionName = QStringLiteral("zelvoPersonsManager");
const QString &s_personPrefix = StoreNames::personPrefix;
const QString &s_busPath = StoreNames::busPath;
const QString &s_busInterface = StoreNames::busInterface;
const QString s_addedSignal = QStringLiteral("ContactAddedToPerson");
const QString s_removedSignal = QStringLiteral("ContactRemovedFromPerson");

// How long a statement waits for another process's write lock before it gives up. Merges are
// short, so this is only reached when a process holds the lock abnormally long.
const int s_busyTimeoutMs = 10000;
// How much of a URI a peer sent goes into a log line.
const int s_loggedLength = 200;
// While the file stays locked at open, how often the store tries again on its own.
const int s_reopenIntervalMs = 1000;

// The largest person number: the largest integer a double (a JavaScript or JSON peer) holds
// exactly, and far enough below the 64-bit limit that "one above the largest" never overflows.
const qlonglong s_maxPersonNumber = (Q_INT64_C(1) << 53) - 1;

// Rows whose person number is anything else (text, a fraction, NULL, out of range), written by
// another program, belong to no person: they are never read, merged into or deleted.
const QString s_validPerson = QStringLiteral("typeof(personID) = 'integer' AND personID BETWEEN 0 AND ") + QString::number(s_maxPersonNumber);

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
    return ok && *number >= 0 && *number <= s_maxPersonNumber && text == QString::number(*number);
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
    m_state = tryOpen(s_busyTimeoutMs);
    if (m_state == Locked) {
        qCWarning(ZELVO_LOG) << "The database at" << m_path << "is locked by another program; trying again";
        startReopening();
    }
}

PersonManagerPrivate::OpenState PersonManagerPrivate::tryOpen(int busyTimeoutMs)
{
    const QFileInfo info(m_path);
    const bool readOnly = info.exists() && (!isWritable(info) || !isWritable(QFileInfo(info.absolutePath())));
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(busyTimeoutMs);
    if (readOnly) {
        // Reads still work; every merge fails cleanly instead of half-writing a journal.
        options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    }
    m_db.setConnectOptions(options);

    if (!m_db.open()) {
        return failOpen(m_db.lastError(), m_db.lastError().text());
    }
    QSqlError error;
    QString why;
    if (!probeFile(&error, &why) || !createSchema(&error, &why)) {
        return failOpen(error, why);
    }
    if (readOnly) {
        qCWarning(ZELVO_LOG) << "Couldn't open the database at" << m_path << "for writing; merges will fail";
    }
    checkColumns();
    if (busyTimeoutMs != s_busyTimeoutMs) {
        QSqlQuery(m_db).exec(QStringLiteral("PRAGMA busy_timeout = ") + QString::number(s_busyTimeoutMs));
    }
    return Open;
}

PersonManagerPrivate::OpenState PersonManagerPrivate::failOpen(const QSqlError &error, const QString &why)
{
    // Another process holding the file is no damage: the next use opens it again.
    if (isLocked(error)) {
        m_db.close();
        return Locked;
    }
    qCWarning(ZELVO_LOG) << "Couldn't open the database at" << m_path << why;
    // A damaged file must not be touched again: every later statement fails on a closed
    // connection, which gives the neutral results.
    m_db.close();
    return Failed;
}

bool PersonManagerPrivate::probeFile(QSqlError *error, QString *why)
{
    QSqlQuery probe(m_db);
    auto failed = [&](const QSqlError &sqlError, const QString &text) {
        *error = sqlError;
        *why = text;
        return false;
    };
    // Within one read transaction no other process can commit, so the header that is read and
    // the size of the file that is compared with it belong to the same moment.
    if (!probe.exec(QStringLiteral("BEGIN"))) {
        return failed(probe.lastError(), queryError(probe));
    }
    const auto endRead = qScopeGuard([&probe]() {
        probe.finish();
        probe.exec(QStringLiteral("ROLLBACK"));
    });
    // SQLite opens lazily; the first read of the schema finds a file that is not a database.
    if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !probe.next()) {
        return failed(probe.lastError(), queryError(probe));
    }

    // A truncated file reads fine until a query reaches a missing page; its header still
    // claims the original size. A write-ahead log legitimately holds pages beyond the file.
    if (!probe.exec(QStringLiteral("PRAGMA journal_mode")) || !probe.next()
        || probe.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    auto pragma = [&probe](const QString &statement) {
        return probe.exec(statement) && probe.next() ? probe.value(0).toLongLong() : 0;
    };
    const qlonglong pageCount = pragma(QStringLiteral("PRAGMA page_count"));
    const qlonglong pageSize = pragma(QStringLiteral("PRAGMA page_size"));
    const QFileInfo info(m_path);
    if (info.isFile() && pageCount * pageSize > info.size()) {
        return failed(QSqlError(), QStringLiteral("the file is shorter than its header says (truncated)"));
    }
    return true;
}

bool PersonManagerPrivate::createSchema(QSqlError *error, QString *why)
{
    const QString schema[] = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS persons (contactID VARCHAR UNIQUE NOT NULL, personID INT NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS contactIdIndex ON persons (contactId)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS personIdIndex ON persons (personId)"),
    };
    const auto locked = [&](const QSqlQuery &query) {
        if (!isLocked(query.lastError())) {
            return false;
        }
        *error = query.lastError();
        *why = queryError(query);
        return true;
    };
    // A new store is made in one transaction: one set of syncs to the disk instead of one per
    // statement, at the start of the first program that uses it. An existing one is not
    // written to, so it takes no write lock.
    QSqlQuery existing(m_db);
    const bool isNew = existing.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'persons'")) && !existing.next();
    existing.finish();
    QSqlQuery begin(m_db);
    const bool inTransaction = isNew && begin.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (isNew && !inTransaction && locked(begin)) {
        return false;
    }
    for (const QString &statement : schema) {
        QSqlQuery query(m_db);
        if (query.exec(statement)) {
            continue;
        }
        if (locked(query)) {
            if (inTransaction) {
                QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
            }
            return false;
        }
        qCWarning(ZELVO_LOG) << "Couldn't prepare the person store at" << m_path << queryError(query);
    }
    if (inTransaction) {
        QSqlQuery commit(m_db);
        if (!commit.exec(QStringLiteral("COMMIT"))) {
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
            if (locked(commit)) {
                return false;
            }
            qCWarning(ZELVO_LOG) << "Couldn't prepare the person store at" << m_path << queryError(commit);
        }
    }
    return true;
}

bool PersonManagerPrivate::isLocked(const QSqlError &error)
{
    // SQLITE_BUSY and SQLITE_LOCKED, as the driver reports them.
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6");
}

void PersonManagerPrivate::checkColumns()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("PRAGMA table_info(persons)"))) {
        return;
    }
    QStringList columns;
    while (query.next()) {
        columns.append(query.value(1).toString());
    }
    QStringList folded;
    for (const QString &column : qAsConst(columns)) {
        folded.append(column.toLower());
    }
    folded.sort();
    if (folded != QStringList{QStringLiteral("contactid"), QStringLiteral("personid")}) {
        // Every statement names its columns, so merges still work while the extra columns
        // have defaults; said once, because it is another program's doing.
        qCWarning(ZELVO_LOG) << "The table persons at" << m_path << "has the columns" << columns << "instead of contactID and personID";
    }
}

void PersonManagerPrivate::startReopening()
{
    Q_Q(PersonManager);
    if (!m_reopenTimer) {
        m_reopenTimer = new QTimer(q);
        m_reopenTimer->setInterval(s_reopenIntervalMs);
        // Without waiting: an application's event loop must not stall while the lock lasts.
        QObject::connect(m_reopenTimer, &QTimer::timeout, q, [this]() { reopen(0); });
    }
    m_lastOpenAttempt.start();
    m_reopenTimer->start();
}

void PersonManagerPrivate::reopen(int busyTimeoutMs)
{
    Q_Q(PersonManager);
    m_lastOpenAttempt.start();
    m_state = tryOpen(busyTimeoutMs);
    if (m_state == Locked) {
        return;
    }
    m_reopenTimer->stop();
    if (m_state == Open) {
        qCWarning(ZELVO_LOG) << "The database at" << m_path << "is open again";
    }
    if (m_state == Open && m_missedReads) {
        m_missedReads = false;
        // Whoever read while the file was locked saw no merges: hand them every person now,
        // the way a merge by another process would arrive.
        QMetaObject::invokeMethod(
            q,
            [q]() {
                const QMultiHash<QString, QString> persons = q->allPersons();
                for (auto it = persons.cbegin(); it != persons.cend(); ++it) {
                    Q_EMIT q->contactAddedToPerson(it.value(), it.key());
                }
            },
            Qt::QueuedConnection);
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
    // Opening again after a lock changes nothing a caller can see but the answers.
    return const_cast<PersonManagerPrivate *>(this)->ensureOpen(change, what);
}

bool PersonManagerPrivate::ensureOpen(const char *change, const QString &what)
{
    if (m_state == Locked && m_lastOpenAttempt.hasExpired(s_reopenIntervalMs)) {
        reopen(s_busyTimeoutMs);
    }
    if (m_state == Open) {
        return true;
    }
    if (m_state == Locked && !change) {
        m_missedReads = true;
    }
    // Why it is closed was said once, when opening failed; a refused change is still said.
    if (change) {
        qCWarning(ZELVO_LOG) << "Couldn't" << change << what << ": the database at" << m_path << (m_state == Locked ? "is locked" : "is not open");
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

bool PersonManagerPrivate::tableAgrees(const QString &contactUri, const QString &personUri) const
{
    // Any peer on the bus may send a notice, so it is believed only as far as the table bears
    // it out now. A notice that a later change has overtaken is dropped as well; that change
    // arrives as a notice of its own. Nothing of a dropped notice is kept.
    if (!usable()) {
        return false;
    }
    const qlonglong number = personNumberOfContact(contactUri);
    qlonglong claimed = -1;
    if (!personUri.isNull()) {
        personNumber(personUri, &claimed);
    }
    if (number == claimed) {
        return true;
    }
    qCDebug(ZELVO_LOG) << "Not relaying a notice that the person store does not bear out:" << contactUri.left(s_loggedLength) << personUri;
    return false;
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
        qCWarning(ZELVO_LOG) << "Ignoring" << s_addedSignal << "from" << message.service() << "with" << contactUri.left(s_loggedLength)
                             << personUri.left(s_loggedLength);
        return;
    }
    if (!takeOwnEcho(message, echoKey(contactUri, personUri)) && tableAgrees(contactUri, personUri)) {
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
        qCWarning(ZELVO_LOG) << "Ignoring" << s_removedSignal << "from" << message.service() << "with" << contactUri.left(s_loggedLength);
        return;
    }
    if (!takeOwnEcho(message, echoKey(contactUri, QString())) && tableAgrees(contactUri, QString())) {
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
    if (!query.exec(QStringLiteral("SELECT personID, contactID, ") + s_validPerson + QStringLiteral(" FROM persons"))) {
        qCWarning(ZELVO_LOG) << "Couldn't read the persons:" << queryError(query);
        return persons;
    }
    // Rows of one person mostly share a number; reuse its URI instead of building it again.
    qlonglong lastNumber = -1;
    QString lastUri;
    int leftOut = 0;
    while (query.next()) {
        if (!query.value(2).toBool()) {
            ++leftOut;
            continue;
        }
        const qlonglong number = query.value(0).toLongLong();
        if (number != lastNumber || lastUri.isNull()) {
            lastNumber = number;
            lastUri = personUriForNumber(number);
        }
        persons.insert(lastUri, query.value(1).toString());
    }
    if (leftOut > 0) {
        qCWarning(ZELVO_LOG) << "Leaving out" << leftOut << "rows of the person store at" << d->m_path
                             << "whose person number is no whole number from 0 to" << s_maxPersonNumber;
    }
    return persons;
}

qlonglong PersonManagerPrivate::personNumberOfContact(const QString &contactUri) const
{
    if (!usable()) {
        return -1;
    }
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT personID FROM persons WHERE contactID = ? AND ") + s_validPerson);
    query.addBindValue(contactUri);
    if (!query.exec()) {
        qCWarning(ZELVO_LOG) << "Couldn't look up the person of" << contactUri << queryError(query);
        return -1;
    }
    return query.next() ? query.value(0).toLongLong() : -1;
}

QString PersonManager::personUriForContact(const QString &contactUri) const
{
    Q_D(const PersonManager);
    const qlonglong number = d->personNumberOfContact(contactUri);
    return number < 0 ? QString() : personUriForNumber(number);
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
    query.prepare(QStringLiteral("SELECT contactID FROM persons WHERE personID = ? AND typeof(personID) = 'integer'"));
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

bool PersonManagerPrivate::nextPersonNumber(qlonglong *number) const
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT MAX(personID) FROM persons WHERE ") + s_validPerson) || !query.next()) {
        qCWarning(ZELVO_LOG) << "Couldn't find a new person number:" << queryError(query);
        return false;
    }
    const qlonglong largest = query.value(0).toLongLong(); // NULL, in an empty table, gives 0
    if (largest < s_maxPersonNumber) {
        *number = largest + 1;
        return true;
    }
    // Only another program writes numbers this large; take the lowest free one instead.
    query.finish();
    if (!query.exec(QStringLiteral("SELECT 1 FROM persons WHERE personID = 1"))) {
        qCWarning(ZELVO_LOG) << "Couldn't find a new person number:" << queryError(query);
        return false;
    }
    if (!query.next()) {
        *number = 1;
        return true;
    }
    query.finish();
    if (!query.exec(QStringLiteral("SELECT MIN(personID) + 1 FROM persons AS p WHERE ") + s_validPerson + QStringLiteral(" AND personID BETWEEN 1 AND ")
                    + QString::number(s_maxPersonNumber - 1) + QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM persons WHERE personID = p.personID + 1)"))
        || !query.next()) {
        qCWarning(ZELVO_LOG) << "Couldn't find a new person number:" << queryError(query);
        return false;
    }
    if (query.isNull(0)) {
        qCWarning(ZELVO_LOG) << "Couldn't find a new person number: every number is taken";
        return false;
    }
    *number = query.value(0).toLongLong();
    return true;
}

bool PersonManagerPrivate::writeRows(const QString &statement, const QStringList &contacts, qlonglong number, const char *what, bool moved,
    QVector<PersonChange> *changes)
{
    if (contacts.isEmpty()) {
        return true;
    }
    const QString targetUri = personUriForNumber(number);
    QSqlQuery query(m_db);
    query.prepare(statement);
    for (const QString &contactUri : contacts) {
        query.bindValue(QStringLiteral(":contact"), contactUri);
        query.bindValue(QStringLiteral(":person"), number);
        if (!query.exec()) {
            qCWarning(ZELVO_LOG) << "Couldn't" << what << contactUri << "to" << targetUri << queryError(query);
            return false;
        }
        if (moved) {
            changes->append({contactUri, QString()});
        }
        changes->append({contactUri, targetUri});
    }
    return true;
}

namespace
{
/** The ids of one merge, checked and sorted into person and contact URIs. */
struct MergeIds
{
    QStringList personUris;
    QStringList contactUris;

    bool parse(const QStringList &ids)
    {
        for (const QString &id : ids) {
            qlonglong number = 0;
            if (id.isEmpty()) {
                qCWarning(ZELVO_LOG) << "Not merging" << ids << ": an empty contact URI";
                return false;
            }
            if (!isPersonUri(id)) {
                contactUris.append(id);
            } else if (personNumber(id, &number)) {
                personUris.append(id);
            } else {
                qCWarning(ZELVO_LOG) << "Not merging" << ids << ":" << id << "is no valid person URI";
                return false;
            }
        }
        return true;
    }
};
}

QString PersonManager::mergeContacts(const QStringList &ids)
{
    Q_D(PersonManager);
    MergeIds parts;
    if (ids.size() < 2 || !parts.parse(ids) || !d->usable("merge", ids.join(QLatin1Char(' ')))) {
        return QString();
    }
    StoreChangeHooks hooks(d->m_db);
    Transaction transaction(d->m_db);
    if (!transaction.isActive()) {
        qCWarning(ZELVO_LOG) << "Couldn't merge" << ids << transaction.errorText();
        return QString();
    }

    // Read inside the write transaction: a person another process dissolved a moment ago is
    // gone, and no other process can take the same new number now.
    QStringList persons;
    QList<QStringList> members;
    for (const QString &personUri : qAsConst(parts.personUris)) {
        if (persons.contains(personUri)) {
            continue;
        }
        const QStringList contacts = contactsForPersonUri(personUri);
        if (contacts.isEmpty()) {
            qCDebug(ZELVO_LOG) << "Merging" << ids << "without" << personUri << ", which has no contacts";
            continue;
        }
        persons.append(personUri);
        members.append(contacts);
    }
    if (persons.size() + parts.contactUris.size() < 2) {
        qCDebug(ZELVO_LOG) << "Not merging" << ids << ": fewer than two of them exist";
        return QString();
    }

    qlonglong targetNumber = 0;
    if (!persons.isEmpty()) {
        personNumber(persons.first(), &targetNumber);
    } else if (!d->nextPersonNumber(&targetNumber)) {
        return QString();
    }

    QStringList moved;
    for (int i = 1; i < members.size(); ++i) {
        moved += members.at(i);
    }
    QVector<PersonChange> changes;
    const bool ok = d->writeRows(QStringLiteral("UPDATE persons SET personID = :person WHERE contactID = :contact"), moved, targetNumber, "move", true, &changes)
        && d->writeRows(QStringLiteral("INSERT INTO persons (contactID, personID) VALUES (:contact, :person)"), parts.contactUris, targetNumber, "add",
            false, &changes);
    if (!ok || !hooks.beforeMergeCommit(targetNumber)) {
        return QString(); // the guard rolls back
    }
    if (!transaction.commit()) {
        qCWarning(ZELVO_LOG) << "Couldn't commit the merge of" << ids << transaction.errorText();
        return QString();
    }
    d->announce(changes);
    hooks.afterCommit();
    return personUriForNumber(targetNumber);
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
        query.prepare(QStringLiteral("DELETE FROM persons WHERE personID = ? AND typeof(personID) = 'integer'"));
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
    query.prepare(QStringLiteral("DELETE FROM persons WHERE contactID = ? AND ") + s_validPerson);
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
