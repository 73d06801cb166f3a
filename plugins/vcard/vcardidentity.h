#ifndef ZELVO_VCARDIDENTITY_H
#define ZELVO_VCARDIDENTITY_H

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

    /** For each card its UID, or the one its content gives when it has none. */
    static QStringList uids(const QList<VCardCard> &cards);

    static QString uri(const QString &uid);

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
