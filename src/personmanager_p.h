#ifndef ZELVO_PERSONMANAGER_P_H
#define ZELVO_PERSONMANAGER_P_H

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

class PersonManager;
class PersonManagerPrivate;

// What other processes rely on, in one place for the store, the kept-apart record and the journal.
namespace StoreNames
{
inline const QString personPrefix = QStringLiteral("zelvo://");
inline const QString busPath = QStringLiteral("/Zelvo");
inline const QString busInterface = QStringLiteral("org.vantle.Zelvo");
}
class QSqlError;
class QTimer;

/**
 * One write transaction. It begins with BEGIN IMMEDIATE: a deferred BEGIN lets two processes
 * both read and then both fail to upgrade to a writer (SQLite answers SQLITE_BUSY at once
 * instead of waiting), and lets them both read the same largest person number.
 *
 * Nothing is committed implicitly: a guard that goes out of scope without commit() rolls back,
 * so an early return can never leave half a merge behind.
 */
class Transaction
{
public:
    explicit Transaction(const QSqlDatabase &db);
    ~Transaction();

    /** False when the transaction could not begin; errorText() says why. */
    bool isActive() const;

    /** Commits; on failure rolls back and returns false. */
    bool commit();

    /** Rolls back every statement run since the guard began. */
    void cancel();

    QString errorText() const;

private:
    Q_DISABLE_COPY(Transaction)
    QSqlDatabase m_db;
    bool m_cancelled = false;
    bool m_active = false;
    QString m_errorText;
};

/** A change to announce: an addition when personUri is set, else a removal. */
struct PersonChange
{
    QString contactUri;
    QString personUri;
};

/** Receives the bus signals, so that the store's own meta-object shows only its interface. */
class BusRelay : public QObject
{
    Q_OBJECT
public:
    BusRelay(PersonManagerPrivate *store, QObject *parent);

public Q_SLOTS:
    void onContactAdded(const QDBusMessage &message);
    void onContactRemoved(const QDBusMessage &message);

private:
    PersonManagerPrivate *const m_store;
};

class PersonManagerPrivate
{
public:
    enum OpenState
    {
        Open,
        /** Another process held the file longer than the busy timeout; opened again later. */
        Locked,
        /** Not a usable database; never touched again. */
        Failed,
    };

    explicit PersonManagerPrivate(PersonManager *q);

    void open(const QString &databasePath);
    OpenState tryOpen(int busyTimeoutMs);
    /** Closes the connection; Locked when another process held the file, else Failed (with a warning). */
    OpenState failOpen(const QSqlError &error, const QString &why);
    /** Whether the file reads as a whole database: not another kind of file, not truncated. */
    bool probeFile(QSqlError *error, QString *why);
    /** Creates the table and its indexes where missing; false only when the file was locked. */
    bool createSchema(QSqlError *error, QString *why);
    static bool isLocked(const QSqlError &error);
    /** Warns about columns other than contactID and personID. */
    void checkColumns();
    void startReopening();
    /** Tries a locked file again; once open, hands earlier readers what they missed. */
    void reopen(int busyTimeoutMs);
    void connectToBus();

    /**
     * Sends @p changes on the bus, in order, and delivers them to this store's own signals
     * from the event loop, unless @p localAlready says the caller emitted them itself.
     *
     * The own signals do not wait for the bus echo: QtDBus may hand a connection its own
     * burst of signals out of order (measured with Qt 5.15), and without a bus there is no
     * echo at all. The echo is recognised and dropped instead.
     */
    void announce(const QVector<PersonChange> &changes, bool localAlready = false);

    /** True, and forgotten, when @p message is the bus echo of one of this store's changes. */
    bool takeOwnEcho(const QDBusMessage &message, const QString &key);
    static QString echoKey(const QString &contactUri, const QString &personUri);

    /**
     * Whether the database is open, opening a locked one again first; if not, and @p change is
     * set, says what was refused.
     */
    bool usable(const char *change = nullptr, const QString &what = QString()) const;
    bool ensureOpen(const char *change, const QString &what);

    /** The valid person number of @p contactUri's row, or -1 when it has none. */
    qlonglong personNumberOfContact(const QString &contactUri) const;
    /** Whether the table says what a bus notice says; see onBusContactAdded(). */
    bool tableAgrees(const QString &contactUri, const QString &personUri) const;

    /** One above the largest person number, or the lowest free one once that is taken. */
    bool nextPersonNumber(qlonglong *number) const;
    /**
     * Runs @p statement (binding :contact and :person) for every contact, recording the
     * announcements; false, after a warning, on the first failure.
     */
    bool writeRows(const QString &statement, const QStringList &contacts, qlonglong number, const char *what, bool moved, QVector<PersonChange> *changes);

    void onBusContactAdded(const QDBusMessage &message);
    void onBusContactRemoved(const QDBusMessage &message);

    PersonManager *const q_ptr;
    QSqlDatabase m_db;
    QString m_path;
    OpenState m_state = Failed;
    QTimer *m_reopenTimer = nullptr;
    QElapsedTimer m_lastOpenAttempt;
    // A read was answered empty because the file was locked.
    bool m_missedReads = false;
    bool m_busConnected = false;
    bool m_warnedNoBus = false;
    // Changes this store sent and delivered already, by echoKey(), until their echo arrives.
    QHash<QString, int> m_pendingEchoes;

    Q_DECLARE_PUBLIC(PersonManager)
};

#endif
