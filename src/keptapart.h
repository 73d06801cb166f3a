#ifndef ZELVO_KEPTAPART_H
#define ZELVO_KEPTAPART_H

#include <QObject>
#include <QPair>
#include <QStringList>
#include <QVector>

#include <Zelvo/zelvo_export.h>

namespace Zelvo
{
class KeptApartPrivate;

/**
 * "Not the same person": pairs of contacts the user said belong to different people.
 *
 * Kept in the table "keptApart" (contactA, contactB) of the person store's database, made on
 * first use, so every application of the user shares them. DuplicatesFinder leaves out persons
 * kept apart and MatchesSolver never joins them, not even through other matches; merging them
 * explicitly (the user changed their mind) forgets the record between them.
 *
 * URIs are person URIs ("zelvo://…") or contact URIs, as PersonsModel::PersonUriRole gives them;
 * a person stands for all of its contacts. Each change is one transaction and is announced on
 * the session bus (path "/Zelvo", interface "org.vantle.Zelvo", signals "ContactsKeptApart" and
 * "ContactsNoLongerKeptApart", two contact URIs each). Every process relays those notices to the
 * signals below once its table bears them out; its own changes arrive from the event loop.
 *
 * There is one object per process, on the store's thread.
 */
class ZELVO_EXPORT KeptApart : public QObject
{
    Q_OBJECT
public:
    static KeptApart *instance();
    ~KeptApart() override;

    /**
     * Records that the persons of @p uris are all different people: every pair of contacts of two
     * different ones. False when fewer than two persons are named or the database refused.
     */
    bool keepApart(const QStringList &uris);

    /** Forgets what keepApart() recorded between the persons of @p uris. */
    bool forget(const QStringList &uris);

    /** Whether a contact of @p uriA and one of @p uriB are recorded as different people. */
    bool areKeptApart(const QString &uriA, const QString &uriB) const;

    /** Every recorded pair of contact URIs, each pair in ascending order. */
    QVector<QPair<QString, QString>> pairs() const;

Q_SIGNALS:
    void contactsKeptApart(const QString &contactUriA, const QString &contactUriB);
    void contactsNoLongerKeptApart(const QString &contactUriA, const QString &contactUriB);

private:
    KeptApart();
    Q_DISABLE_COPY(KeptApart)
    Q_DECLARE_PRIVATE(KeptApart)
    KeptApartPrivate *const d_ptr;
    friend class KeptApartPrivate;
};
}

#endif
