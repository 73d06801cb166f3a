#ifndef ZELVO_VCARDREADER_H
#define ZELVO_VCARDREADER_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace Zelvo
{
class VCardParser;

/**
 * One content line of a card, unfolded, with the byte range of its physical lines.
 *
 * The line is kept as it stands in the file (still quoted-printable or base64, still
 * escaped) and shares the parsed document's bytes; a line that had to be unfolded keeps a
 * copy of its own. Group, name, parameters and value are found in it on request, and the
 * accessors decode the value on request, so reading a card costs little more than finding
 * its lines, and a card holds one allocation for all its entries.
 */
struct VCardEntry
{
    VCardEntry()
        : m_kind(InPlace)
        , m_fallbackCodec(0)
        , m_key(0)
    {
    }

    int begin = 0; // first byte of the first physical line
    int end = 0; // past the last line end
    int line = 0; // 1-based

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
    int valueSize() const
    {
        return m_size - int(m_colon) - 1;
    }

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

    enum Kind : uint
    {
        InPlace, // the line stands in the document as it is
        Folded, // it stands there on several physical lines, unfolded on request
        Joined, // its value goes on in ways that only the reader knows (quoted-printable, 2.1 base64): a copy
    };

    /** is() without comparing the keys first. */
    bool isNamed(const char *upperCaseName) const;
    /** The unfolded line; @p keep holds it when it had to be unfolded again. */
    const char *lineData(QByteArray *keep) const;
    /** The value without a copy where it stands in one piece; valid while this entry and @p keep live. */
    QByteArray valueView(QByteArray *keep) const;

    // Beside the three ints above, so that an entry takes 32 bytes.
    uint m_kind : 2;
    // The 8-bit charset that another line of the card declares, for text that declares none:
    // 0 for none, else its number among the codecs that cards declared.
    uint m_fallbackCodec : 10;
    uint m_key : 20; // of the name, to find entries without comparing strings
    QByteArray m_bytes; // the document, or the unfolded line alone (Joined)
    int m_colon = 0; // of the line, where the value begins after it
    int m_size = 0; // of the line, unfolded
};

/** One BEGIN:VCARD ... END:VCARD block, with its byte range in the document. */
struct VCardCard
{
    QVector<VCardEntry> entries; // BEGIN and END lines are not among them
    int begin = 0;
    int end = 0;
    /** Where the END line starts, or end when the card has no END line. */
    int endLineBegin = 0;
    int line = 0;
    bool complete = false; // ends with an END line

    /** The first entry named @p upperCaseName, or null. */
    const VCardEntry *find(const char *upperCaseName) const;
    QList<const VCardEntry *> findAll(const char *upperCaseName) const;
    QByteArray version() const;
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
    enum class Encoding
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
