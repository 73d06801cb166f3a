#ifndef ZELVO_VCARDIDENTITY_H
#define ZELVO_VCARDIDENTITY_H

#include <QVector>

#include <functional>

#include "vcardreader.h"

namespace Zelvo
{
/**
 * Which card a contact URI names.
 *
 * A card is known by its UID: "vcard:" and the UID, percent-encoded. Most exports carry none;
 * such a card gets a UID made from its content (a name-based UUID of its lines, counted apart
 * when a file holds the same card twice). The source writes that UID into the card when it
 * may rewrite the file, so that the identity no longer depends on the content; where it may
 * not, the same UID is made again from the content at every load. Either way the URI survives
 * cards inserted or removed around it and the file or folder being moved or renamed, and a
 * file that a phone exports again without UIDs gives its unchanged cards the same URIs.
 */
class VCardIdentity
{
public:
    /** The card's own UID, trimmed; empty when it has none (or an empty one). */
    static QString uid(const VCardCard &card);

    /** For each card its UID, or the one its content gives when it has none (@p missing: whether one had none). */
    static QStringList uids(const QList<VCardCard> &cards, bool *missing = nullptr);

    static QString uri(const QString &uid);

    /** A card that could not have its plain URI: another card holds it. */
    struct Conflict
    {
        int card; // its index in the file
        QString uid;
        QString uri; // the one it gets instead
        QString other; // the file of the card that holds the plain URI
    };

    /**
     * The URIs of the cards of the file at @p path, given their @p uids and the URIs they make
     * (@p plain, as from uri()). @p holder gives the file of the record that holds a URI now
     * (empty: none). A URI held by a card of another file, or by a card earlier in this file,
     * goes to this card with "?in=" and what @p below gives (the file's path below its folder),
     * and "&n=2" and on if that is taken too; each such card is listed in @p conflicts.
     */
    static QStringList urisOf(const QString &path, const std::function<QString()> &below, const QStringList &uids, const QStringList &plain,
        const std::function<QString(const QString &uri)> &holder, QVector<Conflict> *conflicts);

    /**
     * @p edited (an edit of @p original) with the UIDs that the cards of @p original are known
     * by written into those that have none, so that the edit does not give them other
     * identities; @p edited itself when there is nothing to write or it cannot be written.
     */
    static QByteArray keepingUids(const QByteArray &original, const QByteArray &edited, const QString &path);

    /**
     * @p document with a UID line for each card that has none (@p uids as from uids()), in
     * the card's own line ends, after its VERSION line; every other byte stays. Null when
     * nothing is missing, or when the result would not read back as the same cards with
     * those UIDs.
     */
    static QByteArray withUids(const QByteArray &document, const QList<VCardCard> &cards, const QStringList &uids);
};

}

#endif
