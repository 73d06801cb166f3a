/*
 * Presents one person, found by person or contact URI, as a live object. The store says which
 * contacts belong to it, a monitor per contact supplies the records, and a MetaContact merges them
 * to answer the property getters. Record changes arrive through onContactChanged() and patch the
 * MetaContact in place; membership changes arrive as store signals, make follow() read the store
 * again and rebuild it. Both paths end in dataChanged(), the second only if something really
 * differs.
 */
#include "persondata.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMap>

#include "backends/abstracteditablecontact.h"
#include "backends/basepersonsdatasource.h"
#include "backends/contactmonitor.h"
#include "global.h"
#include "metacontact.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "zelvo_debug.h"

namespace Zelvo
{
class PersonDataPrivate
{
public:
    // The membership as the store gave it, including contacts that have no monitor or no record at
    // the moment; metaContact lists just those with a record.
    QStringList contactUris;
    MetaContact metaContact;
    // Holds one monitor for each contact that yielded one, so it can be shorter than contactUris.
    QList<ContactMonitorPtr> watchers;

    // What the object was made from; a person URI, or the contact whose person it follows.
    QString id;
    // The person URI the store gave at the last look: empty for a lone contact.
    QString storePersonUri;

    bool isWatched(const QString &contactUri) const;
    void resolve(PersonManager *store);
    ContactMonitorPtr watch(PersonData *q, const QString &uri);
    void rebuild();
    bool concerns(const QString &contactUri, const QString &personUri) const;
    bool follow(PersonData *q);
};

namespace
{
const QString &personUriPrefix()
{
    static const QString prefix = QStringLiteral("zelvo://");
    return prefix;
}

const QString &defaultAvatarPath()
{
    static const QString path = QStringLiteral(":/org.vantle.zelvo/pixmaps/dummy_avatar.png");
    return path;
}

// A small compressed file can declare an enormous image; decoding one would take gigabytes,
// so the declared size is checked before anything is decoded (the persons model's limit).
constexpr int maximumPictureSide = 4096;

QPixmap pixmapFromLocalFile(const QString &path)
{
    // Only regular files: opening a named pipe or a terminal blocks until somebody writes.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return QPixmap();
    }
    QImageReader reader(path);
    // Reads the size without decoding the pixels. A 4096 x 4096 picture passes, about 64 MiB at
    // four bytes a pixel; 4097 x 1 does not. An unknown size is invalid, with negative sides, and
    // passes on to read().
    const QSize size = reader.size();
    if (size.width() > maximumPictureSide || size.height() > maximumPictureSide) {
        qCWarning(ZELVO_LOG) << "Not loading the picture" << path << "of" << size.width() << "x" << size.height() << "pixels: it is too large";
        return QPixmap();
    }
    // A failed read gives a null image and so a null pixmap, which photo() replaces with the
    // default avatar.
    return QPixmap::fromImage(reader.read());
}

// Each distinct string once, in the order first seen.
QStringList distinctStrings(const QVariant &value)
{
    QStringList result;
    const QVariantList list = value.toList();
    result.reserve(list.size());
    for (const QVariant &item : list) {
        const QString text = item.toString();
        if (!result.contains(text)) {
            result.append(text);
        }
    }
    return result;
}
}

bool PersonDataPrivate::isWatched(const QString &contactUri) const
{
    return contactUris.contains(contactUri);
}

void PersonDataPrivate::resolve(PersonManager *store)
{
    storePersonUri = id.startsWith(personUriPrefix()) ? id : store->personUriForContact(id);
    contactUris = storePersonUri.isEmpty() ? QStringList{id} : store->contactsForPersonUri(storePersonUri);
}

// The URI's scheme selects the data source. Null means this contact cannot be watched; callers
// leave it out of watchers while its URI stays in contactUris. Call it once per contact held,
// since a second connection would run the slot twice for one change.
ContactMonitorPtr PersonDataPrivate::watch(PersonData *q, const QString &uri)
{
    const QString sourceId = QUrl(uri, QUrl::TolerantMode).scheme();
    BasePersonsDataSource *source = PersonPluginManager::dataSource(sourceId);
    if (!source) {
        qCWarning(ZELVO_LOG) << "error: creating PersonData for unknown contact" << uri << id;
        return ContactMonitorPtr();
    }
    const ContactMonitorPtr monitor = source->contactMonitor(uri);
    if (!monitor) {
        // A source may override createContactMonitor() and have none for this contact.
        qCWarning(ZELVO_LOG) << "error: no monitor for the contact" << uri << "of PersonData" << id;
        return ContactMonitorPtr();
    }
    QObject::connect(monitor.data(), &ContactMonitor::contactChanged, q, &PersonData::onContactChanged);
    return monitor;
}

void PersonDataPrivate::rebuild()
{
    // Keyed by URI, so the merged order follows the URIs and not the order of watchers. Monitors
    // without a record yet are skipped.
    QMap<QString, AbstractContact::Ptr> found;
    for (const ContactMonitorPtr &monitor : qAsConst(watchers)) {
        if (const AbstractContact::Ptr contact = monitor->contact()) {
            found.insert(monitor->contactUri(), contact);
        }
    }
    // A lone contact is its own person, so its URI serves as the id. A stored person keeps its
    // person URI even with one record, and a lone contact without a record gets the empty id of an
    // invalid object.
    if (storePersonUri.isEmpty() && found.size() == 1) {
        metaContact = MetaContact(id, found.first());
    } else {
        metaContact = MetaContact(storePersonUri, found);
    }
}

bool PersonDataPrivate::concerns(const QString &contactUri, const QString &personUri) const
{
    if (id.isEmpty()) {
        return false;
    }
    if (contactUri == id || isWatched(contactUri)) {
        return true;
    }
    return !personUri.isEmpty() && personUri == storePersonUri;
}

bool PersonDataPrivate::follow(PersonData *q)
{
    // The store is read again rather than the signal replayed: it already holds the state
    // after the change (and perhaps after later ones, whose signals then change nothing).
    const QStringList before = contactUris;
    const QString personBefore = storePersonUri;
    resolve(PersonManager::instance(QString()));
    // The URI is compared too, because a contact alone in a stored person has the same list as
    // when it belongs to none. Merging contacts c and d into this person sends a removal and an
    // addition for each; the addition of c already reads both, so the signals for d find nothing
    // new and dataChanged() is emitted once.
    if (contactUris == before && storePersonUri == personBefore) {
        return false;
    }

    QList<ContactMonitorPtr> kept;
    for (const ContactMonitorPtr &monitor : qAsConst(watchers)) {
        if (contactUris.contains(monitor->contactUri())) {
            kept.append(monitor);
        } else {
            // Another holder may keep the monitor alive, so letting go of the pointer would not by
            // itself end its signals to this object.
            QObject::disconnect(monitor.data(), nullptr, q, nullptr);
        }
    }
    for (const QString &uri : qAsConst(contactUris)) {
        // Contacts held before keep their monitor and connection; just the newcomers are watched,
        // so none is connected twice.
        if (!before.contains(uri)) {
            if (const ContactMonitorPtr monitor = watch(q, uri)) {
                kept.append(monitor);
            }
        }
    }
    // Must precede rebuild(), which reads the records from watchers.
    watchers = kept;
    rebuild();
    return true;
}

PersonData::PersonData(const QString &id, QObject *parent)
    : QObject(parent)
    , d_ptr(new PersonDataPrivate)
{
    Q_D(PersonData);
    // Without an id nothing is watched or connected, and the object stays invalid for good.
    if (id.isEmpty()) {
        return;
    }

    d->id = id;
    // The path argument counts only on the first instance() call in the process; later calls
    // return the same store.
    PersonManager *store = PersonManager::instance(QString());
    d->resolve(store);
    for (const QString &uri : qAsConst(d->contactUris)) {
        if (const ContactMonitorPtr monitor = d->watch(this, uri)) {
            d->watchers.append(monitor);
        }
    }
    d->rebuild();

    // Merges and unmerges, this process's and every other's, reach every store as these two
    // signals; the object follows them so that an open view never shows a stale person.
    connect(store, &PersonManager::contactAddedToPerson, this, [this](const QString &contactUri, const QString &personUri) {
        Q_D(PersonData);
        // concerns() goes first: it needs no database read, and it has to see the membership from
        // before follow() replaces it.
        if (d->concerns(contactUri, personUri) && d->follow(this)) {
            Q_EMIT dataChanged();
        }
    });
    connect(store, &PersonManager::contactRemovedFromPerson, this, [this](const QString &contactUri) {
        Q_D(PersonData);
        // A removal names no person, so the contact itself must match; it still does, as
        // contactUris keeps it until follow() runs.
        if (d->concerns(contactUri, QString()) && d->follow(this)) {
            Q_EMIT dataChanged();
        }
    });
}

PersonData::~PersonData()
{
    delete d_ptr;
}

void PersonData::onContactChanged()
{
    Q_D(PersonData);
    // sender() identifies the monitor, so this slot has to be reached by a direct signal
    // connection.
    auto *monitor = qobject_cast<ContactMonitor *>(sender());
    if (monitor && d->isWatched(monitor->contactUri())) {
        const QString uri = monitor->contactUri();
        const AbstractContact::Ptr contact = monitor->contact();
        if (!contact) {
            // Just the record goes. The contact stays in contactUris and its monitor stays
            // connected, so a record that turns up again is inserted by the last branch.
            d->metaContact.removeContact(uri);
        } else if (d->metaContact.contactUris().contains(uri)) {
            d->metaContact.updateContact(uri, contact);
        } else {
            d->metaContact.insertContact(uri, contact);
        }
    }
    // Emitted even if the monitor still holds the same record, since a source may have edited it
    // in place.
    Q_EMIT dataChanged();
}

bool PersonData::isValid() const
{
    // Asks for a URI, not for contacts: an object made from a person URI remains valid after its
    // last contact has left.
    return !personUri().isEmpty();
}

QString PersonData::personUri() const
{
    Q_D(const PersonData);
    return d->metaContact.id();
}

QStringList PersonData::contactUris() const
{
    Q_D(const PersonData);
    return d->metaContact.contactUris();
}

QVariant PersonData::contactCustomProperty(const QString &key) const
{
    Q_D(const PersonData);
    const AbstractContact::Ptr &addressee = d->metaContact.personAddressee();
    return addressee ? addressee->customProperty(key) : QVariant();
}

bool PersonData::setContactCustomProperty(const QString &key, const QVariant &value)
{
    Q_D(PersonData);
    // The cast succeeds just for a sole contact of an editable type; the proxy that stands for
    // several contacts, or for none, is not editable and gives false.
    auto *editable = dynamic_cast<AbstractEditableContact *>(d->metaContact.personAddressee().data());
    return editable && editable->setCustomProperty(key, value);
}

bool PersonData::isEditable() const
{
    Q_D(const PersonData);
    return dynamic_cast<const AbstractEditableContact *>(d->metaContact.personAddressee().constData()) != nullptr;
}

QString PersonData::name() const
{
    return contactCustomProperty(AbstractContact::NameProperty).toString();
}

QString PersonData::email() const
{
    return contactCustomProperty(AbstractContact::EmailProperty).toString();
}

QString PersonData::presence() const
{
    return contactCustomProperty(AbstractContact::PresenceProperty).toString();
}

QUrl PersonData::pictureUrl() const
{
    return contactCustomProperty(AbstractContact::PictureProperty).toUrl();
}

QStringList PersonData::groups() const
{
    // The merged list repeats a group that several contacts share, so [a, b, b] becomes [a, b]
    // here.
    return distinctStrings(contactCustomProperty(AbstractContact::GroupsProperty));
}

QStringList PersonData::allEmails() const
{
    return distinctStrings(contactCustomProperty(AbstractContact::AllEmailsProperty));
}

QString PersonData::presenceIconName() const
{
    // Chat sources give "telepathy-presence"; every other source the documented "presence".
    QString presence = contactCustomProperty(QStringLiteral("telepathy-presence")).toString();
    if (presence.isEmpty()) {
        presence = contactCustomProperty(AbstractContact::PresenceProperty).toString();
    }
    return iconNameForPresenceString(presence);
}

QPixmap PersonData::photo() const
{
    const QVariant picture = contactCustomProperty(AbstractContact::PictureProperty);
    QPixmap pixmap;
    // Image data held in memory is used directly. Otherwise the value is taken as a URL, and one
    // that is not a local file yields an empty path and no picture.
    if (picture.canConvert<QImage>()) {
        pixmap = QPixmap::fromImage(picture.value<QImage>());
    } else if (picture.canConvert<QUrl>()) {
        pixmap = pixmapFromLocalFile(picture.toUrl().toLocalFile());
    }
    // One fallback for a missing property, a remote URL, an oversized picture and a failed read.
    if (pixmap.isNull()) {
        pixmap = QPixmap(defaultAvatarPath());
    }
    return pixmap;
}

}
