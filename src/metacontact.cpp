/*
 * Keeps a person as two parallel lists, contact URIs and records, plus one addressee record that
 * answers property lookups for the whole. Constructors and changes go through the lists first and
 * then reload(), which picks the addressee from what is left in them. The data is implicitly
 * shared, so copies are cheap until one is changed. With several contacts the addressee is a proxy
 * that asks the records in list order and merges their answers.
 */
#include "metacontact.h"

#include "zelvo_debug.h"

using namespace Zelvo;

namespace Zelvo
{
class MetaContactData : public QSharedData
{
public:
    QString personUri;
    // Entry i here names the record at entry i of contacts, so both lists must change together.
    QStringList contactUris;
    AbstractContact::List contacts;
    AbstractContact::Ptr personAddressee;
};
}

namespace
{
// Made and dropped on every removal of a person row: one shared instance instead of an
// allocation of its own each time.
const MetaContact &emptyMetaContact()
{
    // Built with the map constructor on purpose: the default constructor copies this instance and
    // would re-enter its initialization.
    static const MetaContact empty{QString(), QMap<QString, AbstractContact::Ptr>()};
    return empty;
}

const AbstractContact::Ptr &emptyProxy()
{
    // Nothing can be added to a proxy, so all persons without contacts share one.
    static const AbstractContact::Ptr proxy(new MetaContactProxy(AbstractContact::List()));
    return proxy;
}
}

MetaContact::MetaContact()
    : MetaContact(emptyMetaContact())
{
}

MetaContact::MetaContact(const QString &personUri, const QMap<QString, AbstractContact::Ptr> &contacts)
    : d(new MetaContactData)
{
    d->personUri = personUri;
    d->contactUris.reserve(contacts.size());
    d->contacts.reserve(contacts.size());
    // A QMap iterates in key order, so the contacts start out sorted by URI; one inserted later
    // goes to the end whatever its URI.
    for (auto it = contacts.constBegin(); it != contacts.constEnd(); ++it) {
        insertContactInternal(it.key(), it.value());
    }
    reload();
}

MetaContact::MetaContact(const QString &contactUri, const AbstractContact::Ptr &contact)
    : d(new MetaContactData)
{
    d->personUri = contactUri;
    insertContactInternal(contactUri, contact);
    reload();
}

MetaContact::MetaContact(const QString &personUri, const QString &contactUri, const AbstractContact::Ptr &contact)
    : d(new MetaContactData)
{
    d->personUri = personUri;
    insertContactInternal(contactUri, contact);
    reload();
}

MetaContact::MetaContact(const MetaContact &other) = default;
MetaContact &MetaContact::operator=(const MetaContact &other) = default;
MetaContact::~MetaContact() = default;

QString MetaContact::id() const
{
    return d->personUri;
}

bool MetaContact::isValid() const
{
    return !d->contacts.isEmpty();
}

QStringList MetaContact::contactUris() const
{
    return d->contactUris;
}

AbstractContact::List MetaContact::contacts() const
{
    return d->contacts;
}

AbstractContact::Ptr MetaContact::contact(const QString &contactUri)
{
    const int i = d->contactUris.indexOf(contactUri);
    return i < 0 ? AbstractContact::Ptr() : d->contacts.at(i);
}

const AbstractContact::Ptr &MetaContact::personAddressee() const
{
    return d->personAddressee;
}

int MetaContact::insertContact(const QString &contactUri, const AbstractContact::Ptr &contact)
{
    const int position = insertContactInternal(contactUri, contact);
    if (position < 0) {
        qCWarning(ZELVO_LOG) << "Inserting an already-present contact" << contactUri;
        return -1;
    }
    reload();
    return position;
}

int MetaContact::updateContact(const QString &contactUri, const AbstractContact::Ptr &contact)
{
    const int position = d->contactUris.indexOf(contactUri);
    if (position < 0) {
        qCWarning(ZELVO_LOG) << "contact not part of the metacontact";
        return -1;
    }
    // A source that edits in place reports the record we hold already; a fresh record
    // replaces the old one, or the person would keep showing stale data.
    if (contact && d.constData()->contacts.at(position) != contact) {
        // The record in the list and the addressee must change together, since a proxy holds its
        // own copy of the list. A null contact never gets here and leaves the old record in place.
        d->contacts[position] = contact;
        reload();
    }
    return position;
}

int MetaContact::removeContact(const QString &contactUri)
{
    // Looks through constData(), so a URI that is not found costs no detach of shared data.
    const int position = d.constData()->contactUris.indexOf(contactUri);
    if (position < 0) {
        return -1;
    }
    d->contactUris.removeAt(position);
    d->contacts.removeAt(position);
    // Going from two contacts to one turns the addressee from a proxy back into the remaining
    // record itself.
    reload();
    return position;
}

// Leaves the addressee stale, so each caller runs reload() afterwards; the map constructor does so
// once after all its inserts.
int MetaContact::insertContactInternal(const QString &contactUri, const AbstractContact::Ptr &contact)
{
    if (d.constData()->contactUris.contains(contactUri)) {
        return -1;
    }
    const int position = d->contacts.size();
    d->contacts.append(contact);
    d->contactUris.append(contactUri);
    return position;
}

// A sole contact is its own addressee, which keeps its real type visible to casts such as the
// editability test in PersonData. For two or more a new proxy is made each time, because an
// existing one cannot take a changed list.
void MetaContact::reload()
{
    if (d->contacts.size() == 1) {
        d->personAddressee = d->contacts.constFirst();
    } else if (d->contacts.isEmpty()) {
        d->personAddressee = emptyProxy();
    } else {
        d->personAddressee = new MetaContactProxy(d->contacts);
    }
}

MetaContactProxy::MetaContactProxy(const AbstractContact::List &contacts)
    : m_contacts(contacts)
{
}

MetaContactProxy::~MetaContactProxy() = default;

QVariant MetaContactProxy::customProperty(const QString &key) const
{
    // List keys are joined in contact order with repeats kept: [a, b] and [b] give [a, b, b].
    if (key.startsWith(QLatin1String("all-"))) {
        QVariantList all;
        for (const AbstractContact::Ptr &contact : m_contacts) {
            const QVariant value = contact ? contact->customProperty(key) : QVariant();
            if (!value.isNull()) {
                all += value.toList();
            }
        }
        return all;
    }
    for (const AbstractContact::Ptr &contact : m_contacts) {
        const QVariant value = contact ? contact->customProperty(key) : QVariant();
        // The first valid value wins, and an empty string is valid too, so it hides a later
        // contact's text.
        if (value.isValid()) {
            return value;
        }
    }
    return QVariant();
}
