#ifndef ZELVO_VCARDWRITER_H
#define ZELVO_VCARDWRITER_H

#include "vcardreader.h"

namespace Zelvo
{
/**
 * Writes content lines and splices them into a document, leaving every other byte alone.
 */
class VCardWriter
{
public:
    typedef QList<QPair<QByteArray, QByteArray>> Parameters;

    /** Replaces document bytes [begin, end) with replacement; begin == end inserts. */
    struct Edit
    {
        int begin;
        int end;
        QByteArray replacement;
    };

    /** The line end the card already uses; CRLF when it has none. */
    static QByteArray lineEnding(const QByteArray &document, const VCardCard &card);

    /**
     * One folded content line ending in @p eol. @p escapedValue is text with its escapes
     * already in place; encoding and charset parameters are dropped and, for a 2.1 card with
     * text beyond ASCII, replaced by UTF-8 quoted-printable.
     */
    static QByteArray contentLine(const QByteArray &group, const QByteArray &name, const Parameters &params, const QString &escapedValue,
        const QByteArray &version, const QByteArray &eol);

    static QString escapeText(const QString &text, const QByteArray &version);
    static QString escapeList(const QStringList &values, const QByteArray &version);

    /** Applies non-overlapping edits, in any order. */
    static QByteArray applyEdits(const QByteArray &document, QList<Edit> edits);
};

}

#endif
