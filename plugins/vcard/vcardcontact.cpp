#include "vcardcontact.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include "vcard_debug.h"
#include "vcardallcontactsmonitor.h"
#include "vcardfiles.h"

namespace Zelvo
{
namespace
{
const int MaxPhotoBytes = 16 * 1024 * 1024;
const int MaxImageSide = 4096;

// Decoded pictures are handed over to the thread that asks for them (the GUI thread) through
// the relay. The pool goes first, waiting for its jobs; what they posted goes with the relay.
void stopPictureWorkers();

// Guards the picture requests, what each Picture holds, and PictureWorkers::stopped.
QBasicMutex pictureMutex;

struct PictureWorkers
{
    PictureWorkers()
    {
        if (QCoreApplication *application = QCoreApplication::instance()) {
            relay.moveToThread(application->thread());
        }
        pool.setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, 4));
        // Decoding needs what the application takes down with it (the image plug-ins): the
        // workers stop first.
        qAddPostRoutine(stopPictureWorkers);
    }

    ~PictureWorkers()
    {
        qRemovePostRoutine(stopPictureWorkers);
        stop();
    }

    // Nothing is started any more, nothing waiting is decoded, and what the workers posted is dropped.
    void stop()
    {
        {
            const QMutexLocker locker(&pictureMutex);
            stopped = true;
        }
        pool.clear();
        pool.waitForDone();
        QCoreApplication::removePostedEvents(&relay);
    }

    QObject relay;
    QThreadPool pool;
    bool stopped = false;
};
Q_GLOBAL_STATIC(PictureWorkers, pictureWorkers)

void stopPictureWorkers()
{
    if (pictureWorkers.exists()) {
        pictureWorkers()->stop();
    }
}

// The image of an embedded photo, or a null image and a warning.
QImage decodedPhoto(const VCardEntry &photo, const QString &cardPath, QString *warning)
{
    // The encoded text is a third larger than the bytes; refuse before decoding it.
    if (photo.valueSize() / 4 * 3 > MaxPhotoBytes) {
        *warning = vcardMessage("Skipping a photo of more than 16 MiB in", cardPath, "line", photo.line());
        return QImage();
    }
    QByteArray data = photo.binaryData();
    // A data: URI without base64 is not a third larger; only the decoded size tells.
    if (data.size() > MaxPhotoBytes) {
        *warning = vcardMessage("Skipping a photo of more than 16 MiB in", cardPath, "line", photo.line());
        return QImage();
    }
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid()) {
        *warning = vcardMessage("Skipping a photo that is not a readable image in", cardPath, "line", photo.line());
        return QImage();
    }
    if (size.width() > MaxImageSide || size.height() > MaxImageSide) {
        *warning = vcardMessage("Skipping a photo of", size.width(), "x", size.height(), "pixels, more than 4096 x 4096, in", cardPath, "line", photo.line());
        return QImage();
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        *warning = vcardMessage("Cannot decode the photo in", cardPath, "line", photo.line(), ":", reader.errorString());
    }
    return image;
}

// A local picture file's URL once it is known to be a picture that reading cannot block on,
// or an invalid URL and a warning.
QUrl checkedPictureFile(const QString &path, const QString &cardPath, int line, QString *warning)
{
    QString why;
    const QString safe = VCardFiles::safePicture(path, MaxPhotoBytes, MaxImageSide, &why);
    if (safe.isEmpty()) {
        *warning = vcardMessage("Not showing the picture", path, "of the card in", cardPath, "line", line, ":", why);
        return QUrl();
    }
    return QUrl::fromLocalFile(safe);
}

QStringList nonEmpty(const QStringList &values)
{
    QStringList result;
    for (const QString &value : values) {
        const QString trimmed = value.trimmed();
        if (!trimmed.isEmpty()) {
            result.append(trimmed);
        }
    }
    return result;
}
}

// There is one per card: a hundred thousand of them are common.
static_assert(sizeof(void *) != 8 || sizeof(VCardContact) <= 88, "VCardContact grew");

// One request for a record's picture, shared by the record and the worker that decodes it.
struct VCardContact::Picture : QSharedData
{
    bool ready = false;
    QVariant value; // a QImage or the URL of a checked local file; invalid for none
    const VCardContact *contact = nullptr; // null once the record is gone or has new text
};

namespace
{
// The request of each record asked for its picture since its text last changed, kept here and
// not in the records: few of 100,000 records are ever asked. Never freed, so that a record that
// outlives the statics still finds it.
QHash<const VCardContact *, QExplicitlySharedDataPointer<VCardContact::Picture>> &pictureRequests()
{
    static auto *requests = new QHash<const VCardContact *, QExplicitlySharedDataPointer<VCardContact::Picture>>;
    return *requests;
}

// With pictureMutex held.
void dropPictureRequest(const VCardContact *contact)
{
    auto &requests = pictureRequests();
    if (requests.isEmpty()) {
        return;
    }
    const auto it = requests.find(contact);
    if (it != requests.end()) {
        it.value()->contact = nullptr;
        requests.erase(it);
    }
}
}

VCardContact::VCardContact(VCardAllContactsMonitor *monitor, const QString &path)
    : VCardContact(monitor, path.toUtf8())
{
}

VCardContact::VCardContact(VCardAllContactsMonitor *monitor, const QByteArray &utf8Path)
    : m_monitor(monitor)
    , m_path(utf8Path)
{
}

VCardContact::~VCardContact()
{
    const QMutexLocker locker(&pictureMutex);
    dropPictureRequest(this);
}

void VCardContact::update(const VCardCard &card, const QByteArray &document)
{
    update(VCardCompactCard(card), document, nameOf(card));
}

void VCardContact::update(const VCardCompactCard &card, const QByteArray &document, const QString &name)
{
    m_name = name;
    const bool changed = QByteArray::fromRawData(document.constData() + card.begin(), card.end() - card.begin())
        != QByteArray::fromRawData(m_document.constData() + m_card.begin(), m_card.end() - m_card.begin());
    m_card = card;
    m_document = document;
    if (changed) {
        const QMutexLocker locker(&pictureMutex);
        dropPictureRequest(this);
    }
}

bool VCardContact::waitForPictures(int msecs)
{
    if (!pictureWorkers.exists()) {
        return true;
    }
    PictureWorkers *workers = pictureWorkers();
    const bool done = workers->pool.waitForDone(msecs);
    QCoreApplication::sendPostedEvents(&workers->relay, QEvent::MetaCall);
    return done;
}

QString VCardContact::name() const
{
    return m_name;
}

QString VCardContact::nameOf(const VCardCard &card)
{
    if (const VCardEntry *fn = card.find("FN")) {
        const QString name = fn->text().trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    }
    if (const VCardEntry *n = card.find("N")) {
        // family; given; additional; prefixes; suffixes, shown as "prefixes given additional family suffixes"
        const QStringList parts = n->components();
        static const int order[] = {3, 1, 2, 0, 4};
        QStringList words;
        for (const int i : order) {
            if (i < parts.size()) {
                words.append(parts.at(i));
            }
        }
        const QString name = nonEmpty(words).join(QLatin1Char(' '));
        if (!name.isEmpty()) {
            return name;
        }
    }
    if (const VCardEntry *org = card.find("ORG")) {
        return org->components().value(0).trimmed();
    }
    return QString();
}

const VCardEntry *VCardContact::preferredEntry(const VCardCard &card, const char *propertyName)
{
    const VCardEntry *first = nullptr;
    const VCardEntry *preferred = nullptr;
    int preferredRank = 0;
    for (const VCardEntry &entry : card.entries) {
        if (!entry.is(propertyName)) {
            continue;
        }
        if (!first) {
            first = &entry;
        }
        if (!entry.isPreferred()) {
            continue;
        }
        // 4.0 ranks from PREF=1, the most preferred, to 100; TYPE=pref ranks first.
        bool ranked = false;
        int rank = entry.param("PREF").toInt(&ranked);
        if (!ranked) {
            rank = 1;
        }
        if (!preferred || rank < preferredRank) {
            preferred = &entry;
            preferredRank = rank;
        }
    }
    return preferred ? preferred : first;
}

QString VCardContact::phoneNumber(const VCardEntry &entry)
{
    QString number = entry.text().trimmed();
    if (!number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) {
        return number;
    }
    number = QUrl::fromPercentEncoding(number.mid(4).toUtf8());
    const QStringList parts = number.split(QLatin1Char(';'));
    QString result = parts.first();
    for (const QString &part : parts) {
        if (part.startsWith(QLatin1String("ext="), Qt::CaseInsensitive)) {
            result += QLatin1String(" ext. ") + part.mid(4);
        }
    }
    return result;
}

QString VCardContact::plainText(const VCardEntry &entry)
{
    static const char *const structured[] = {"N", "ADR", "ORG", "GENDER", "CLIENTPIDMAP"};
    for (const char *name : structured) {
        if (entry.is(name)) {
            return nonEmpty(entry.components()).join(QLatin1String(", "));
        }
    }
    return entry.text().trimmed();
}

QVariant VCardContact::picture(const VCardCard &card) const
{
    const VCardEntry *photo = card.find("PHOTO");
    if (!photo) {
        return QVariant();
    }
    QString file;
    if (!photo->isEmbeddedData()) {
        const QString text = photo->text().trimmed();
        if (text.isEmpty()) {
            return QVariant();
        }
        const QUrl url(text);
        if (!url.isRelative() && !url.isLocalFile()) {
            return url;
        }
        // A bare path: relative ones are taken from the card's own folder.
        file = url.isLocalFile() ? url.toLocalFile() : QFileInfo(path()).dir().absoluteFilePath(text);
    }

    const QMutexLocker locker(&pictureMutex);
    auto &requests = pictureRequests();
    const auto asked = requests.constFind(this);
    if (asked != requests.cend()) {
        return asked.value()->ready ? asked.value()->value : QVariant();
    }
    PictureWorkers *workers = pictureWorkers();
    if (workers->stopped) {
        return QVariant();
    }
    const QExplicitlySharedDataPointer<Picture> request(new Picture);
    request->contact = this;
    requests.insert(this, request);
    // The worker holds the request, a copy of the PHOTO line and names; never the record.
    workers->pool.start([picture = request, photo = *photo, file, cardPath = path(), monitor = QPointer<VCardAllContactsMonitor>(m_monitor), relay = &workers->relay] {
        QString warning;
        const QVariant value = file.isEmpty() ? QVariant(decodedPhoto(photo, cardPath, &warning)) : QVariant(checkedPictureFile(file, cardPath, photo.line(), &warning));
        const bool usable = file.isEmpty() ? !value.value<QImage>().isNull() : value.toUrl().isValid();
        {
            const QMutexLocker locker(&pictureMutex);
            picture->value = usable ? value : QVariant();
            picture->ready = true;
        }
        QMetaObject::invokeMethod(
            relay,
            [picture, usable, warning, cardPath, monitor] {
                if (!warning.isEmpty()) {
                    qCWarning(VCARD_LOG).noquote() << warning;
                }
                const VCardContact *contact;
                {
                    const QMutexLocker locker(&pictureMutex);
                    contact = picture->contact;
                }
                // Only compared with the monitor's records, never followed: it may be gone.
                if (usable && contact && monitor) {
                    monitor->recordChanged(cardPath, contact);
                }
            },
            Qt::QueuedConnection);
    });
    return QVariant();
}

QVariant VCardContact::customProperty(const QString &key) const
{
    // Only the entries asked for are made from the card's smaller form.
    if (key == NameProperty) {
        const QString value = name();
        return value.isEmpty() ? QVariant() : QVariant(value);
    }
    if (key == VCardProperty) {
        return QString::fromUtf8(m_document.constData() + m_card.begin(), m_card.end() - m_card.begin());
    }
    QByteArray propertyName;
    if (key == EmailProperty) {
        propertyName = "EMAIL";
    } else if (key == PhoneNumberProperty || key == AllPhoneNumbersProperty) {
        propertyName = "TEL";
    } else if (key == GroupsProperty) {
        propertyName = "CATEGORIES";
    } else if (key == PictureProperty) {
        propertyName = "PHOTO";
    } else {
        propertyName = (key.startsWith(QLatin1String("all-")) ? key.mid(4) : key).toUpper().toLatin1();
    }
    const VCardCard card = m_card.card(m_document, {propertyName.constData()});
    if (key == EmailProperty) {
        const VCardEntry *entry = preferredEntry(card, "EMAIL");
        return entry ? QVariant(entry->text().trimmed()) : QVariant();
    }
    if (key == PhoneNumberProperty) {
        const VCardEntry *entry = preferredEntry(card, "TEL");
        return entry ? QVariant(phoneNumber(*entry)) : QVariant();
    }
    if (key == AllPhoneNumbersProperty) {
        QStringList numbers;
        for (const VCardEntry *entry : card.findAll("TEL")) {
            numbers.append(phoneNumber(*entry));
        }
        return nonEmpty(numbers);
    }
    if (key == GroupsProperty) {
        QStringList groups;
        for (const VCardEntry *entry : card.findAll("CATEGORIES")) {
            groups += entry->listValues();
        }
        return groups;
    }
    if (key == PictureProperty) {
        return picture(card);
    }
    if (key.startsWith(QLatin1String("all-"))) {
        QStringList values;
        for (const VCardEntry *entry : card.findAll(propertyName.constData())) {
            values.append(plainText(*entry));
        }
        return nonEmpty(values);
    }
    const VCardEntry *entry = card.find(propertyName.constData());
    return entry ? QVariant(plainText(*entry)) : QVariant();
}

bool VCardContact::setCustomProperty(const QString &key, const QVariant &value)
{
    if (!m_monitor) {
        qCWarning(VCARD_LOG) << "Cannot change" << key << "of a card in" << path() << ": its source is gone";
        return false;
    }
    return m_monitor->editContact(this, key, value);
}

}
