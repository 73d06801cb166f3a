#ifndef ZELVO_KEPTAPART_P_H
#define ZELVO_KEPTAPART_P_H

#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QStringList>
#include <QVector>

namespace Zelvo
{
class KeptApart;

/** Two contact URIs, the smaller first, as the table keeps them. */
using ContactPair = QPair<QString, QString>;

class KeptApartPrivate
{
public:
    explicit KeptApartPrivate(KeptApart *q);

    static ContactPair ordered(const QString &a, const QString &b);
    static bool tableExists(const QSqlDatabase &db);
    static bool isRecorded(const QSqlDatabase &db, const ContactPair &pair);

    /** For the store's merge: forgets, inside its transaction, the pairs now within one person. */
    static bool forgetWithinPerson(const QSqlDatabase &db, qlonglong personNumber, QVector<ContactPair> *forgotten);
    static void announceForgotten(const QVector<ContactPair> &pairs);

    /**
     * For the duplicate jobs: the persons kept apart, each under its URI as the persons model
     * gives it (the person URI, or the contact URI of a contact on its own), with the persons it
     * is kept apart from. Read afresh on every call, so another process's record counts at once.
     */
    static QHash<QString, QSet<QString>> partnersByPerson();

    /** The contacts @p uri stands for; empty when it names nothing. */
    static QStringList contactsOf(const QString &uri);
    bool change(const QStringList &uris, bool keep);
    void announce(const QVector<ContactPair> &pairs, bool kept);
    void onBusNotice(const QDBusMessage &message, bool kept);

    KeptApart *const q_ptr;
    Q_DECLARE_PUBLIC(KeptApart)
    bool m_busConnected = false;
    // This process's notices, by pair and kind, until their bus echo arrives.
    QHash<QString, int> m_pendingEchoes;
};

/** Receives the bus notices, so that KeptApart's own meta-object shows only its interface. */
class KeptApartRelay : public QObject
{
    Q_OBJECT
public:
    KeptApartRelay(KeptApartPrivate *d, QObject *parent);

public Q_SLOTS:
    void onKeptApart(const QDBusMessage &message);
    void onNoLongerKeptApart(const QDBusMessage &message);

private:
    KeptApartPrivate *const m_d;
};
}

#endif
