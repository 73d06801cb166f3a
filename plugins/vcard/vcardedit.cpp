/*
 * Builds the vCard bytes that result from a change and leaves storing them to the caller.
 * newCard() writes a whole 3.0 card from a property map, edited() changes one property of an
 * existing card, and withoutCard() cuts a card out of its document. The last two describe changes
 * as byte ranges and hand them to VCardWriter::applyEdits(), so they need the document that the
 * card's offsets refer to. edited() returns an empty array when it refuses a change.
 */
#include "vcardedit.h"

#include <QBuffer>
#include <QImage>
#include <QUrl>

#include <algorithm>

#include "backends/abstractcontact.h"
#include "vcard_debug.h"
#include "vcardcontact.h"
#include "vcardwriter.h"

namespace Zelvo
{
namespace
{
// Vocabulary keys whose vCard property has another name.
QByteArray propertyForKey(const QString &key)
{
    if (key == AbstractContact::NameProperty) {
        return "FN";
    }
    if (key == AbstractContact::EmailProperty || key == AbstractContact::AllEmailsProperty) {
        return "EMAIL";
    }
    if (key == AbstractContact::PhoneNumberProperty || key == AbstractContact::AllPhoneNumbersProperty) {
        return "TEL";
    }
    if (key == AbstractContact::GroupsProperty) {
        return "CATEGORIES";
    }
    if (key == AbstractContact::PictureProperty) {
        return "PHOTO";
    }
    // Empty for a key without a mapping; newCard() and edited() both test for that.
    return QByteArray();
}
}

QByteArray VCardEdit::newCard(const QString &uid, const QVariantMap &properties)
{
    const QByteArray version("3.0");
    const QByteArray eol("\r\n");
    auto line = [&](const QByteArray &name, const QString &escapedValue, const VCardWriter::Parameters &params = {}) {
        return VCardWriter::contentLine(QByteArray(), name, params, escapedValue, version, eol);
    };
    // Merges a single value with the list of all values: single c with list a, b gives c, a, b.
    // The single one then comes first, which is the entry preferredEntry() falls back on when none
    // is marked as preferred. A value already in the list is not added again.
    auto values = [&](const QString &single, const QString &all) {
        QStringList list = properties.value(all).toStringList();
        const QString one = properties.value(single).toString().trimmed();
        if (!one.isEmpty() && !list.contains(one)) {
            list.prepend(one);
        }
        return list;
    };

    const QString name = properties.value(AbstractContact::NameProperty).toString().trimmed();
    QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    card += line("UID", VCardWriter::escapeText(uid, version));
    card += line("FN", VCardWriter::escapeText(name, version));
    // N is required in 3.0; the last word of the name is the best guess at the family name.
    const int space = name.lastIndexOf(QLatin1Char(' '));
    // "One Two Three" gives Three;One Two;;; while a single word has no space, so lastIndexOf()
    // returns -1 and mid(0) makes the whole word the family name.
    const QStringList n = {name.mid(space + 1), space > 0 ? name.left(space) : QString(), QString(), QString(), QString()};
    QStringList escapedN;
    for (const QString &part : n) {
        // Escaped part by part, because the semicolons that join the parts must stay bare.
        escapedN.append(VCardWriter::escapeText(part, version));
    }
    card += line("N", escapedN.join(QLatin1Char(';')));
    for (const QString &email : values(AbstractContact::EmailProperty, AbstractContact::AllEmailsProperty)) {
        card += line("EMAIL", VCardWriter::escapeText(email, version), {{"TYPE", "INTERNET"}});
    }
    for (const QString &number : values(AbstractContact::PhoneNumberProperty, AbstractContact::AllPhoneNumbersProperty)) {
        card += line("TEL", VCardWriter::escapeText(number, version));
    }
    const QStringList groups = properties.value(AbstractContact::GroupsProperty).toStringList();
    if (!groups.isEmpty()) {
        card += line("CATEGORIES", VCardWriter::escapeList(groups, version));
    }
    const QVariant picture = properties.value(AbstractContact::PictureProperty);
    // A URL is stored as a reference, an image is embedded as PNG, and a value that yields no
    // image adds no PHOTO line.
    if (picture.userType() == QMetaType::QUrl) {
        card += line("PHOTO", picture.toUrl().toString(), {{"VALUE", "uri"}});
    } else if (picture.isValid()) {
        const QImage image = qvariant_cast<QImage>(picture);
        if (!image.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            card += line("PHOTO", QString::fromLatin1(png.toBase64()), {{"ENCODING", "b"}, {"TYPE", "PNG"}});
        }
    }
    // Anything else under its vCard name, as text.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        static const QStringList handled = {QStringLiteral("uid"), QStringLiteral("version"), QStringLiteral("fn"), QStringLiteral("n"),
            AbstractContact::VCardProperty, AbstractContact::PresenceProperty};
        const QString &key = it.key();
        // Mapped keys are handled above, and uid, version, fn and n would repeat lines the card
        // already has. The empty key must be caught here, because all_of() is true for an empty
        // range.
        if (!propertyForKey(key).isEmpty() || handled.contains(key) || key.startsWith(QLatin1String("all-")) || key.isEmpty()) {
            continue;
        }
        // The key becomes the property name without escaping, so one with a colon, semicolon or
        // line break must not pass. Uppercase letters are refused too; x-note passes and becomes
        // X-NOTE.
        const bool plainName = std::all_of(key.cbegin(), key.cend(), [](QChar c) {
            return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        });
        if (plainName && it.value().canConvert<QString>()) {
            card += line(key.toUpper().toLatin1(), VCardWriter::escapeText(it.value().toString(), version));
        }
    }
    card += "END:VCARD\r\n";
    return card;
}

QByteArray VCardEdit::edited(const QByteArray &document, const VCardContact &contact, const QString &key, const QVariant &value)
{
    const QByteArray propertyName = propertyForKey(key);
    if (propertyName.isEmpty() || key == AbstractContact::PictureProperty || key == AbstractContact::AllEmailsProperty
        || key == AbstractContact::AllPhoneNumbersProperty) {
        qCWarning(VCARD_LOG) << "Cannot change" << key << "of a vCard; only name, email, phoneNumber and all-groups";
        return QByteArray();
    }
    // Must outlive the edits being collected: target and existing point at its entries.
    const VCardCard card = contact.card();
    const QByteArray version = card.version();
    const QByteArray eol = VCardWriter::lineEnding(document, card);
    QList<VCardWriter::Edit> edits;

    auto lineFor = [&](const VCardEntry *like, const QString &escapedValue) {
        // A replaced line keeps its group, name and parameters, so its TYPE survives a new value;
        // an added line has just the property name.
        return like ? VCardWriter::contentLine(like->group(), like->name(), like->params(), escapedValue, version, eol)
                    : VCardWriter::contentLine(QByteArray(), propertyName, {}, escapedValue, version, eol);
    };
    // Replaces the line of target, or adds one before END; a null value removes the line.
    auto put = [&](const VCardEntry *target, const QString &escapedValue) {
        if (target) {
            edits.append({target->begin(), target->end(), escapedValue.isNull() ? QByteArray() : lineFor(target, escapedValue)});
        } else if (!escapedValue.isNull()) {
            const int at = card.endLineBegin;
            // Without a line break before this position the new line would run on from the text in
            // front of it. Testing at > 0 first keeps the index inside the document.
            const bool needsBreak = at > 0 && document[int(at - 1)] != '\n' && document[int(at - 1)] != '\r';
            edits.append({at, at, (needsBreak ? eol : QByteArray()) + lineFor(nullptr, escapedValue)});
        }
    };

    if (key == AbstractContact::GroupsProperty) {
        const QStringList groups = value.toStringList();
        const QList<const VCardEntry *> existing = card.findAll("CATEGORIES");
        // VCardContact::customProperty() merges the groups of all CATEGORIES lines, so the full
        // list goes into the first line and the others are removed; otherwise old groups would
        // still show. With no such line, value(0) is null and put() adds one. An empty list
        // removes them all.
        put(existing.value(0), groups.isEmpty() ? QString() : VCardWriter::escapeList(groups, version));
        for (int i = 1; i < existing.size(); ++i) {
            put(existing.at(i), QString());
        }
    } else {
        const QString text = value.toString().trimmed();
        if (key == AbstractContact::NameProperty && text.isEmpty()) {
            qCWarning(VCARD_LOG) << "Refusing to give the card in" << contact.path() << "an empty name";
            return QByteArray();
        }
        // The same entry that customProperty() reads for this key, so the new value is the one
        // shown afterwards.
        const VCardEntry *target = key == AbstractContact::NameProperty ? card.find("FN") : VCardContact::preferredEntry(card, propertyName.constData());
        // A null string is what put() takes as removal: an empty email drops the preferred EMAIL
        // line and leaves the others.
        QString escaped = text.isEmpty() ? QString() : VCardWriter::escapeText(text, version);
        // A number stored as a tel: URI stays one. The encoding spares spaces, which then become
        // hyphens: +1 555 0100 turns into tel:+1-555-0100.
        if (target && propertyName == "TEL" && !escaped.isNull() && target->text().trimmed().startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) {
            escaped = QLatin1String("tel:") + QString::fromLatin1(QUrl::toPercentEncoding(text, "+-.()/ ").replace(' ', "-"));
        }
        put(target, escaped);
    }
    return VCardWriter::applyEdits(document, edits);
}

QByteArray VCardEdit::withoutCard(const QByteArray &document, const VCardCard &card)
{
    return VCardWriter::applyEdits(document, {{card.begin, card.end, QByteArray()}});
}

}
