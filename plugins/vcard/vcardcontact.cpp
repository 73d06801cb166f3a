#include "vcardcontact.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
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

VCardContact::VCardContact(VCardAllContactsMonitor *monitor, const QString &path)
    : m_monitor(monitor)
    , m_path(path)
{
}

VCardContact::~VCardContact() = default;

void VCardContact::update(const VCardCard &card, const QByteArray &text)
{
    m_card = card;
    if (text != m_text) {
        m_text = text;
        m_picture = QImage();
        m_pictureFile.clear();
        m_pictureDecoded = false;
    }
}

QString VCardContact::name() const
{
    if (const VCardEntry *fn = m_card.find("FN")) {
        const QString name = fn->text().trimmed();
        if (!name.isEmpty()) {
            return name;
        }
    }
    if (const VCardEntry *n = m_card.find("N")) {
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
    if (const VCardEntry *org = m_card.find("ORG")) {
        return org->components().value(0).trimmed();
    }
    return QString();
}

const VCardEntry *VCardContact::preferredEntry(const char *propertyName) const
{
    const VCardEntry *first = nullptr;
    const VCardEntry *preferred = nullptr;
    int preferredRank = 0;
    for (const VCardEntry &entry : m_card.entries) {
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

QVariant VCardContact::picture() const
{
    const VCardEntry *photo = m_card.find("PHOTO");
    if (!photo) {
        return QVariant();
    }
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
        const QString path = url.isLocalFile() ? url.toLocalFile() : QFileInfo(m_path).dir().absoluteFilePath(text);
        if (!m_pictureDecoded) {
            m_pictureDecoded = true;
            QString why;
            m_pictureFile = VCardFiles::safePicture(path, MaxPhotoBytes, MaxImageSide, &why);
            if (m_pictureFile.isEmpty()) {
                qCWarning(VCARD_LOG) << "Not showing the picture" << path << "of the card in" << m_path << "line" << photo->line << ":" << why;
            }
        }
        // Whoever shows it reads a file that is known to be a picture, not something that blocks.
        return m_pictureFile.isEmpty() ? QVariant() : QVariant(QUrl::fromLocalFile(m_pictureFile));
    }
    if (!m_pictureDecoded) {
        m_pictureDecoded = true;
        // The encoded text is a third larger than the bytes; refuse before decoding it.
        if (photo->valueSize() / 4 * 3 > MaxPhotoBytes) {
            qCWarning(VCARD_LOG) << "Skipping a photo of more than 16 MiB in" << m_path << "line" << photo->line;
            return QVariant();
        }
        QByteArray data = photo->binaryData();
        // A data: URI without base64 is not a third larger; only the decoded size tells.
        if (data.size() > MaxPhotoBytes) {
            qCWarning(VCARD_LOG) << "Skipping a photo of more than 16 MiB in" << m_path << "line" << photo->line;
            return QVariant();
        }
        QBuffer buffer(&data);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (!size.isValid()) {
            qCWarning(VCARD_LOG) << "Skipping a photo that is not a readable image in" << m_path << "line" << photo->line;
        } else if (size.width() > MaxImageSide || size.height() > MaxImageSide) {
            qCWarning(VCARD_LOG) << "Skipping a photo of" << size.width() << "x" << size.height() << "pixels, more than 4096 x 4096, in" << m_path << "line"
                                 << photo->line;
        } else {
            m_picture = reader.read();
            if (m_picture.isNull()) {
                qCWarning(VCARD_LOG) << "Cannot decode the photo in" << m_path << "line" << photo->line << ":" << reader.errorString();
            }
        }
    }
    return m_picture.isNull() ? QVariant() : QVariant(m_picture);
}

QVariant VCardContact::customProperty(const QString &key) const
{
    if (key == NameProperty) {
        const QString value = name();
        return value.isEmpty() ? QVariant() : QVariant(value);
    }
    if (key == EmailProperty) {
        const VCardEntry *entry = preferredEntry("EMAIL");
        return entry ? QVariant(entry->text().trimmed()) : QVariant();
    }
    if (key == PhoneNumberProperty) {
        const VCardEntry *entry = preferredEntry("TEL");
        return entry ? QVariant(phoneNumber(*entry)) : QVariant();
    }
    if (key == AllPhoneNumbersProperty) {
        QStringList numbers;
        for (const VCardEntry *entry : m_card.findAll("TEL")) {
            numbers.append(phoneNumber(*entry));
        }
        return nonEmpty(numbers);
    }
    if (key == GroupsProperty) {
        QStringList groups;
        for (const VCardEntry *entry : m_card.findAll("CATEGORIES")) {
            groups += entry->listValues();
        }
        return groups;
    }
    if (key == PictureProperty) {
        return picture();
    }
    if (key == VCardProperty) {
        return QString::fromUtf8(m_text.constData(), m_text.size());
    }
    if (key.startsWith(QLatin1String("all-"))) {
        QStringList values;
        for (const VCardEntry *entry : m_card.findAll(key.mid(4).toUpper().toLatin1().constData())) {
            values.append(plainText(*entry));
        }
        return nonEmpty(values);
    }
    const VCardEntry *entry = m_card.find(key.toUpper().toLatin1().constData());
    return entry ? QVariant(plainText(*entry)) : QVariant();
}

bool VCardContact::setCustomProperty(const QString &key, const QVariant &value)
{
    if (!m_monitor) {
        qCWarning(VCARD_LOG) << "Cannot change" << key << "of a card in" << m_path << ": its source is gone";
        return false;
    }
    return m_monitor->editContact(this, key, value);
}

}
