#ifndef ZELVO_VCARDEDIT_H
#define ZELVO_VCARDEDIT_H

#include <QByteArray>
#include <QVariantMap>

#include "vcardreader.h"

namespace Zelvo
{
class VCardContact;

/**
 * What an edit through Zelvo makes of a file's document: pure byte work, no file access and
 * no records, so that the monitor reads, edits, writes and takes a file once per change.
 */
class VCardEdit
{
public:
    /** A 3.0 card with @p uid and the vocabulary's @p properties; anything else under its vCard name, as text. */
    static QByteArray newCard(const QString &uid, const QVariantMap &properties);

    /**
     * @p document with the card of @p contact changed so that @p key reads @p value: only
     * name, email, phoneNumber and all-groups can be changed; a null value removes the line.
     * @p document itself when nothing changes; a null array, with a warning, when the change
     * is refused.
     */
    static QByteArray edited(const QByteArray &document, const VCardContact &contact, const QString &key, const QVariant &value);

    /** @p document without @p card. */
    static QByteArray withoutCard(const QByteArray &document, const VCardCard &card);
};

}

#endif
