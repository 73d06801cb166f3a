#include "vcardidentity.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cstring>

#include "vcardwriter.h"

namespace Zelvo
{
namespace
{
// Names the UIDs this source makes; changing it would give every card without UID a new URI.
const QUuid Namespace(0x3d1f5a2e, 0x8c47, 0x4b0e, 0x9f, 0x31, 0x6a, 0x52, 0xe8, 0x0d, 0xc4, 0x17);

// The card's lines without line ends and folding, so that converting or refolding the file
// keeps the identity.
QByteArray contentKey(const VCardCard &card)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const VCardEntry &entry : card.entries) {
        if (entry.is("UID")) {
            continue;
        }
        hash.addData(entry.group());
        hash.addData(".", 1);
        hash.addData(entry.name());
        const auto params = entry.params();
        for (const auto &param : params) {
            hash.addData(";", 1);
            hash.addData(param.first);
            hash.addData("=", 1);
            hash.addData(param.second);
        }
        hash.addData(":", 1);
        hash.addData(entry.value());
        hash.addData("\n", 1);
    }
    return hash.result();
}
}

QString VCardIdentity::uid(const VCardCard &card)
{
    const VCardEntry *entry = card.find("UID");
    return entry ? entry->text().trimmed() : QString();
}

QStringList VCardIdentity::uids(const QList<VCardCard> &cards, bool *missing)
{
    QStringList result;
    result.reserve(cards.size());
    QHash<QByteArray, int> seen;
    if (missing) {
        *missing = false;
    }
    for (const VCardCard &card : cards) {
        QString own = uid(card);
        if (own.isEmpty()) {
            if (missing) {
                *missing = true;
            }
            QByteArray key = contentKey(card);
            const int repeat = seen[key]++;
            if (repeat > 0) {
                key += '#' + QByteArray::number(repeat);
            }
            own = QUuid::createUuidV5(Namespace, key).toString(QUuid::WithoutBraces);
            if (card.version() == "4.0") {
                own.prepend(QLatin1String("urn:uuid:"));
            }
        }
        result.append(own);
    }
    return result;
}

QString VCardIdentity::uri(const QString &uid)
{
    static const char kept[] = ":@!$&'()*+=-._~";
    // Most UIDs need no encoding at all: the URI is then made in one piece.
    const bool plain = std::all_of(uid.cbegin(), uid.cend(), [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || (u != 0 && u < 0x80 && strchr(kept, char(u)));
    });
    if (plain) {
        return QLatin1String("vcard:") + uid;
    }
    return QLatin1String("vcard:") + QString::fromLatin1(QUrl::toPercentEncoding(uid, kept));
}

QStringList VCardIdentity::urisOf(const QString &path, const std::function<QString()> &below, const QStringList &uids, const QStringList &plain,
    const std::function<QString(const QString &uri)> &holder, QVector<Conflict> *conflicts)
{
    Q_ASSERT(plain.size() == uids.size());
    QStringList uris;
    uris.reserve(uids.size());
    QSet<QString> seen;
    // Held by another card: read from another file, or earlier in this one.
    auto taken = [&](const QString &uri) {
        if (seen.contains(uri)) {
            return true;
        }
        const QString file = holder(uri);
        return !file.isEmpty() && file != path;
    };
    for (int i = 0; i < uids.size(); ++i) {
        QString given = plain.at(i);
        // Most cards have a URI of their own: one look-up.
        const bool earlier = seen.contains(given);
        const QString other = earlier ? path : holder(given);
        if (earlier || (!other.isEmpty() && other != path)) {
            const QString apart = given + QLatin1String("?in=") + QString::fromLatin1(QUrl::toPercentEncoding(below(), "/-._~"));
            given = apart;
            for (int n = 2; taken(given); ++n) {
                given = apart + QLatin1String("&n=") + QString::number(n);
            }
            conflicts->append({i, uids.at(i), given, other});
        }
        if (i + 1 < uids.size()) {
            seen.insert(given); // only later cards of the file look
        }
        uris.append(given);
    }
    return uris;
}

QByteArray VCardIdentity::keepingUids(const QByteArray &original, const QByteArray &edited, const QString &path)
{
    const QList<VCardCard> before = VCardReader::parse(original, path, [](const QString &) {});
    const QByteArray withKnownUids = withUids(edited, VCardReader::parse(edited, path, [](const QString &) {}), uids(before));
    return withKnownUids.isNull() ? edited : withKnownUids;
}

QByteArray VCardIdentity::withUids(const QByteArray &document, const QList<VCardCard> &cards, const QStringList &uids)
{
    if (uids.size() != cards.size()) {
        return QByteArray();
    }
    QList<VCardWriter::Edit> edits;
    for (int i = 0; i < cards.size(); ++i) {
        const VCardCard &card = cards.at(i);
        if (!uid(card).isEmpty()) {
            continue;
        }
        const QByteArray eol = VCardWriter::lineEnding(document, card);
        const QByteArray version = card.version();
        const QString value = VCardWriter::escapeText(uids.at(i), version);
        if (const VCardEntry *empty = card.find("UID")) {
            edits.append({empty->begin(), empty->end(), VCardWriter::contentLine(empty->group(), "UID", {}, value, version, eol)});
            continue;
        }
        const QByteArray line = VCardWriter::contentLine(QByteArray(), "UID", {}, value, version, eol);
        int at = card.endLineBegin;
        if (!card.entries.isEmpty()) {
            const VCardEntry &first = card.entries.first();
            at = first.is("VERSION") ? first.end() : first.begin();
        }
        // The line before may end without a line break (a card cut off at the end of the file).
        const bool needsBreak = at > 0 && document.at(at - 1) != '\n' && document.at(at - 1) != '\r';
        edits.append({at, at, needsBreak ? eol + line : line});
    }
    if (edits.isEmpty()) {
        return QByteArray();
    }
    const QByteArray result = VCardWriter::applyEdits(document, edits);
    // Odd files (a quoted-printable value that runs on, a card cut short) might read otherwise
    // with a line more; then the file is left as it is.
    const QList<VCardCard> again = VCardReader::parse(result, QString(), [](const QString &) {});
    if (again.size() != cards.size()) {
        return QByteArray();
    }
    for (int i = 0; i < again.size(); ++i) {
        if (uid(again.at(i)) != uids.at(i) || again.at(i).entries.size() != cards.at(i).entries.size() + (cards.at(i).find("UID") ? 0 : 1)) {
            return QByteArray();
        }
    }
    return result;
}

}
