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
    QStringList contactUris;
    MetaContact metaContact;
    QList<ContactMonitorPtr> watchers;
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
    const QSize size = reader.size();
    if (size.width() > maximumPictureSide || size.height() > maximumPictureSide) {
        qCWarning(ZELVO_LOG) << "Not loading the picture" << path << "of" << size.width() << "x" << size.height() << "pixels: it is too large";
        return QPixmap();
    }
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

PersonData::PersonData(const QString &id, QObject *parent)
    : QObject(parent)
    , d_ptr(new PersonDataPrivate)
{
    Q_D(PersonData);
    if (id.isEmpty()) {
        return;
    }

    PersonManager *store = PersonManager::instance(QString());
    const QString personUri = id.startsWith(personUriPrefix()) ? id : store->personUriForContact(id);
    d->contactUris = personUri.isEmpty() ? QStringList{id} : store->contactsForPersonUri(personUri);

    QMap<QString, AbstractContact::Ptr> found;
    for (const QString &uri : qAsConst(d->contactUris)) {
        const QString sourceId = QUrl(uri, QUrl::TolerantMode).scheme();
        BasePersonsDataSource *source = PersonPluginManager::dataSource(sourceId);
        if (!source) {
            qCWarning(ZELVO_LOG) << "error: creating PersonData for unknown contact" << uri << id;
            continue;
        }
        const ContactMonitorPtr monitor = source->contactMonitor(uri);
        if (!monitor) {
            // A source may override createContactMonitor() and have none for this contact.
            qCWarning(ZELVO_LOG) << "error: no monitor for the contact" << uri << "of PersonData" << id;
            continue;
        }
        d->watchers.append(monitor);
        if (const AbstractContact::Ptr contact = monitor->contact()) {
            found.insert(uri, contact);
        }
        connect(monitor.data(), &ContactMonitor::contactChanged, this, &PersonData::onContactChanged);
    }

    if (personUri.isEmpty() && found.size() == 1) {
        d->metaContact = MetaContact(id, found.first());
    } else {
        d->metaContact = MetaContact(personUri, found);
    }
}

PersonData::~PersonData()
{
    delete d_ptr;
}

void PersonData::onContactChanged()
{
    Q_D(PersonData);
    auto *monitor = qobject_cast<ContactMonitor *>(sender());
    if (monitor) {
        const QString uri = monitor->contactUri();
        const AbstractContact::Ptr contact = monitor->contact();
        if (!contact) {
            d->metaContact.removeContact(uri);
        } else if (d->metaContact.contactUris().contains(uri)) {
            d->metaContact.updateContact(uri, contact);
        } else {
            d->metaContact.insertContact(uri, contact);
        }
    }
    Q_EMIT dataChanged();
}

bool PersonData::isValid() const
{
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
    return distinctStrings(contactCustomProperty(AbstractContact::GroupsProperty));
}

QStringList PersonData::allEmails() const
{
    return distinctStrings(contactCustomProperty(AbstractContact::AllEmailsProperty));
}

QString PersonData::presenceIconName() const
{
    return iconNameForPresenceString(contactCustomProperty(QStringLiteral("telepathy-presence")).toString());
}

QPixmap PersonData::photo() const
{
    const QVariant picture = contactCustomProperty(AbstractContact::PictureProperty);
    QPixmap pixmap;
    if (picture.canConvert<QImage>()) {
        pixmap = QPixmap::fromImage(picture.value<QImage>());
    } else if (picture.canConvert<QUrl>()) {
        pixmap = pixmapFromLocalFile(picture.toUrl().toLocalFile());
    }
    if (pixmap.isNull()) {
        pixmap = QPixmap(defaultAvatarPath());
    }
    return pixmap;
}

}
