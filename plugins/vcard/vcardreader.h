#ifndef ZELVO_VCARDREADER_H
#define ZELVO_VCARDREADER_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <initializer_list>

namespace Zelvo
{
class VCardParser;

/**
 * One content line of a card, unfolded, with the byte range of its physical lines.
 *
 * The line is kept as it stands in the file (still quoted-printable or base64, still
 * escaped) and shares the parsed document's bytes; a line whose value goes on in ways only
 * the reader knows (quoted-printable soft breaks, 2.1 base64) keeps a copy of its own. Group,
 * name, parameters and value are found in it on request, and the accessors decode the value
 * on request, so reading a card costs little more than finding its lines, and a card holds
 * one allocation for all its entries, 16 bytes each.
 */
struct VCardEntry
{
    VCardEntry()
        : m_kind(InPlace)
        , m_onePhysicalLine(0)
        , m_blankLineAfter(0)
        , m_fallbackCodec(0)
        , m_key(0)
    {
    }

    /** First byte of the first physical line. */
    int begin() const
    {
        return m_begin;
    }
    /** Past the last line end. */
    int end() const;
    /** 1-based. */
    int line() const;

    /** "item1" of "item1.EMAIL", or empty. */
    QByteArray group() const;
    /** Upper case. */
    QByteArray name() const;
    /** Whether name() is @p upperCaseName; allocates nothing. */
    bool is(const char *upperCaseName) const;
    /** In file order; a bare 2.1 parameter ("TEL;CELL") has an empty name. Names in upper case, values as written, quotes included. */
    QList<QPair<QByteArray, QByteArray>> params() const;
    /** The value as written. */
    QByteArray value() const;
    int valueSize() const;

    /** The first value of the parameter @p name (case-insensitive), without quotes. */
    QByteArray param(const char *name) const;
    /** TYPE=a,b, TYPE=a;TYPE=b or a bare 2.1 "a". */
    bool hasType(const char *type) const;
    bool isPreferred() const;
    bool isQuotedPrintable() const;
    bool isBase64() const;
    /** An embedded binary value: base64, or a "data:" URI. */
    bool isEmbeddedData() const;

    /** The value as text: quoted-printable and charset resolved, escapes left in place. */
    QString escapedText() const;
    /** The value as text with escapes resolved. */
    QString text() const;
    /** Components separated by unescaped ';' (N, ADR, ORG), each unescaped. */
    QStringList components() const;
    /** Values separated by unescaped ',' (CATEGORIES, NICKNAME), each unescaped and trimmed; empty ones dropped. */
    QStringList listValues() const;
    /** The bytes of an embedded value (base64 or "data:" URI); empty for anything else. */
    QByteArray binaryData() const;

private:
    friend class VCardParser;
    friend struct VCardCard;
    friend class VCardCompactCard;

    enum Kind : uint
    {
        InPlace, // the line stands in the document as it is, on one physical line
        Folded, // it stands there on several physical lines, unfolded on request
        Joined, // its value goes on in ways that only the reader knows (quoted-printable, 2.1 base64): a copy
    };

    /** The unfolded line, its size and where its value begins after the colon. */
    struct Line
    {
        const char *data;
        int size;
        int colon;
    };

    /** is() without comparing the keys first. */
    bool isNamed(const char *upperCaseName) const;
    /** The unfolded line; valid while this entry and @p keep live, @p keep holding it when it had to be unfolded again. */
    Line unfolded(QByteArray *keep) const;

    // What is not kept is found again in the document: the end from the physical lines, the
    // line number by counting them, the colon in the line. A copy (Joined) starts with its
    // end and line number.
    QByteArray m_bytes; // the document, or the copy
    int m_begin = 0;
    uint m_kind : 2;
    uint m_onePhysicalLine : 1; // not unfolded although a blank-led line follows (after a quoted-printable soft break)
    uint m_blankLineAfter : 1; // a blank line after it belongs to its value (2.1 base64)
    // The 8-bit charset that another line of the card declares, for text that declares none:
    // 0 for none, else its number among the codecs that cards declared.
    uint m_fallbackCodec : 10;
    uint m_key : 18; // of the name, to find entries without comparing strings
};

/** One BEGIN:VCARD ... END:VCARD block, with its byte range in the document. */
struct VCardCard
{
    VCardCard()
        : line(0)
        , complete(false)
    {
    }

    QVector<VCardEntry> entries; // BEGIN and END lines are not among them
    int begin = 0;
    int end = 0;
    /** Where the END line starts, or end when the card has no END line. */
    int endLineBegin = 0;
    int line : 31; // in one int with the next, so that every record is 8 bytes smaller
    bool complete : 1; // ends with an END line

    /** The first entry named @p upperCaseName, or null. */
    const VCardEntry *find(const char *upperCaseName) const;
    QList<const VCardEntry *> findAll(const char *upperCaseName) const;
    QByteArray version() const;
};

/**
 * A card kept by a holder of many (a record per card): 8 bytes an entry, without the document,
 * which the holder keeps once beside it and gives back to make the card again.
 */
class VCardCompactCard
{
public:
    VCardCompactCard();
    /** @p card's entries must lie in one document (as the reader's cards do). */
    explicit VCardCompactCard(const VCardCard &card);

    /** The card as it was, its entries in @p document. */
    VCardCard card(const QByteArray &document) const;
    /**
     * The card with only the entries named @p upperCaseNames (and perhaps a few others):
     * find() and findAll() of those names answer as on the whole card, for less.
     */
    VCardCard card(const QByteArray &document, std::initializer_list<const char *> upperCaseNames) const;
    int begin() const
    {
        return m_begin;
    }
    int end() const
    {
        return m_end;
    }
    int line() const
    {
        return m_line;
    }

private:
    VCardCard made(const QByteArray &document, const uint *keys, int keyCount) const;
    static void unpack(quint64 packed, const QByteArray &bytes, VCardEntry *entry);

    QVector<quint64> m_entries; // where each begins, and its other 32 bits
    QVector<QByteArray> m_copies; // of the entries that have one, in order
    int m_begin = 0;
    int m_end = 0;
    int m_endLineBegin = 0;
    int m_line : 31;
    bool m_complete : 1;
};

/**
 * A tolerant reader of vCard 2.1, 3.0 and 4.0.
 *
 * Works on "document bytes": UTF-8 (or an 8-bit charset that the values declare), with any
 * byte-order mark removed; fromFileBytes() makes them from a file's bytes and toFileBytes()
 * turns edited document bytes back into the file's own encoding. Never fails: broken lines
 * are skipped with a warning naming the file and line.
 */
class VCardReader
{
public:
    enum class Encoding : quint8
    {
        Utf8,
        Utf8WithBom,
        Utf16LittleEndian,
        Utf16BigEndian,
        // Written back without a byte-order mark, as they came.
        Utf16LittleEndianWithoutBom,
        Utf16BigEndianWithoutBom,
    };

    static QByteArray fromFileBytes(const QByteArray &fileBytes, Encoding *encoding);
    static QByteArray toFileBytes(const QByteArray &documentBytes, Encoding encoding);

    /** Takes a warning instead of the log, so that a caller can hold back a flood of them. */
    typedef std::function<void(const QString &message)> Warn;

    /**
     * Every card of @p document; @p fileName is only used in warnings, which go to @p warn if
     * given. The cards share the document's bytes (a document made with
     * QByteArray::fromRawData() is copied first).
     */
    static QList<VCardCard> parse(const QByteArray &document, const QString &fileName, const Warn &warn = Warn());

    /** A value's text: a declared charset, else UTF-8, else Windows-1252. */
    static QString decodeText(const QByteArray &bytes, const QByteArray &charset);
    static QByteArray decodeQuotedPrintable(const QByteArray &bytes);
    static QString unescape(const QString &text);
    /** Splits at every @p separator not preceded by a backslash, unescaping each part. */
    static QStringList splitEscaped(const QString &text, QChar separator);
};

}

#endif
