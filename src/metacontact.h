#ifndef ZELVO_METACONTACT_H
#define ZELVO_METACONTACT_H

#include <QMap>
#include <QSharedDataPointer>
#include <QStringList>

#include "backends/abstractcontact.h"

namespace Zelvo
{
class MetaContactData;

/**
 * One person: its URI, its contacts' URIs and records in order, and the person addressee,
 * the record that answers for the whole person (the contact itself for a person of one
 * contact, a merged view over all of them otherwise).
 *
 * Implicitly shared; a change detaches first. Internal to the core library.
 */
class MetaContact
{
public:
    MetaContact();
    MetaContact(const QString &personUri, const QMap<QString, AbstractContact::Ptr> &contacts);
    MetaContact(const QString &contactUri, const AbstractContact::Ptr &contact);
    /** A person of one contact whose URI differs from the person's (a merged person's first one). */
    MetaContact(const QString &personUri, const QString &contactUri, const AbstractContact::Ptr &contact);
    MetaContact(const MetaContact &other);
    MetaContact &operator=(const MetaContact &other);
    ~MetaContact();

    QString id() const;
    bool isValid() const;

    QStringList contactUris() const;
    AbstractContact::List contacts() const;
    /** The record stored under @p contactUri, or null. Detaches like every change. */
    AbstractContact::Ptr contact(const QString &contactUri);
    const AbstractContact::Ptr &personAddressee() const;

    /** Appends the contact; its position, or -1 (and a warning) when the URI is already there. */
    int insertContact(const QString &contactUri, const AbstractContact::Ptr &contact);
    /** The contact's position, or -1 (and a warning); a different record replaces the stored one. */
    int updateContact(const QString &contactUri, const AbstractContact::Ptr &contact);
    /** The position the contact had, or -1 when it was not there. */
    int removeContact(const QString &contactUri);

private:
    int insertContactInternal(const QString &contactUri, const AbstractContact::Ptr &contact);
    void reload();

    QSharedDataPointer<MetaContactData> d;
};

}

Q_DECLARE_TYPEINFO(Zelvo::MetaContact, Q_MOVABLE_TYPE);

/** The merged record of a person of several contacts, over a fixed snapshot of their records. */
class MetaContactProxy : public Zelvo::AbstractContact
{
public:
    explicit MetaContactProxy(const Zelvo::AbstractContact::List &contacts);
    ~MetaContactProxy() override;

    QVariant customProperty(const QString &key) const override;

private:
    const Zelvo::AbstractContact::List m_contacts;
};

#endif
