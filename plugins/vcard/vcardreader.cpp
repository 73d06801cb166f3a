#include "vcardreader.h"

#include <QDebug>
#include <QMutex>
#include <QScopedPointer>
#include <QTextCodec>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "vcard_debug.h"

namespace Zelvo
{
namespace
{
bool equalsIgnoringCase(const QByteArray &a, const char *b)
{
    return qstricmp(a.constData(), b) == 0;
}

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool isValidUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        int follow = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
        } else {
            return false;
        }
        if (end - p <= follow) {
            return false;
        }
        for (int i = 1; i <= follow; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += follow + 1;
    }
    return true;
}

QTextCodec *windows1252()
{
    static QTextCodec *codec = QTextCodec::codecForName("Windows-1252");
    return codec;
}

// Some codecs pass code points of the surrogate range through (UTF-32 does); such a string
// turns into "?" when written out again, so every stray surrogate becomes U+FFFD here.
QString withoutStraySurrogates(QString text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

bool isBlank(const char *s, const char *e)
{
    for (; s < e; ++s) {
        if (*s != ' ' && *s != '\t') {
            return false;
        }
    }
    return true;
}

bool startsWithIgnoringCase(const char *s, const char *e, const char *prefix)
{
    const int n = qstrlen(prefix);
    return e - s >= n && qstrnicmp(s, prefix, n) == 0;
}

// "NAME;" or "NAME:" or "group.NAME" at the start of a line.
bool looksLikePropertyStart(const char *s, const char *e)
{
    const char *p = s;
    while (p < e && (isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_' || *p == '.')) {
        ++p;
    }
    return p > s && p < e && (*p == ';' || *p == ':');
}

// Where the physical line that goes on at @p from ends (its CR or LF, or @p size): a few bytes
// at a time, so that a document with only one kind of line end is not searched to its end.
int contentEndOf(const char *d, int from, int size)
{
    const int step = 128;
    for (int at = from; at < size; at += step) {
        const int n = std::min(step, size - at);
        const void *lf = memchr(d + at, '\n', size_t(n));
        const int limit = lf ? int(static_cast<const char *>(lf) - (d + at)) : n;
        if (const void *cr = memchr(d + at, '\r', size_t(limit))) {
            return int(static_cast<const char *>(cr) - d);
        }
        if (lf) {
            return at + limit;
        }
    }
    return size;
}

// Physical lines end in CRLF, LF, CR or CR CR LF (some exporters double the CR).
class LineScanner
{
public:
    LineScanner(const QByteArray &data)
        : m_data(data.constData())
        , m_size(data.size())
    {
    }

    bool next(int *start, int *contentEnd)
    {
        if (!peek(start, contentEnd)) {
            return false;
        }
        advance();
        return true;
    }

    /** The next line, without moving past it. */
    bool peek(int *start, int *contentEnd)
    {
        if (m_pos >= m_size) {
            return false;
        }
        int i = contentEndOf(m_data, m_pos, m_size);
        *start = m_pos;
        *contentEnd = i;
        if (i < m_size) {
            if (m_data[i] == '\n') {
                ++i;
            } else if (i + 2 < m_size && m_data[i + 1] == '\r' && m_data[i + 2] == '\n') {
                i += 3;
            } else if (i + 1 < m_size && m_data[i + 1] == '\n') {
                i += 2;
            } else {
                ++i;
            }
        }
        m_peeked = i;
        return true;
    }

    /** Moves past the line that peek() returned. */
    void advance()
    {
        m_pos = m_peeked;
        ++m_line;
    }

    int pos() const
    {
        return m_pos;
    }
    int line() const
    {
        return m_line;
    }
    void restore(int pos, int line)
    {
        m_pos = pos;
        m_line = line;
    }
    const char *data() const
    {
        return m_data;
    }

private:
    const char *m_data;
    int m_size;
    int m_pos = 0;
    int m_peeked = 0;
    int m_line = 0;
};

// QByteArray::trimmed()'s white space.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void trim(const char *d, int *begin, int *end)
{
    while (*begin < *end && isSpace(d[*begin])) {
        ++*begin;
    }
    while (*end > *begin && isSpace(d[*end - 1])) {
        --*end;
    }
}

void unquote(const char *d, int *begin, int *end)
{
    if (*end - *begin >= 2 && d[*begin] == '"' && d[*end - 1] == '"') {
        ++*begin;
        --*end;
    }
}

// As equalsIgnoringCase() on a QByteArray of the range: the comparison ends at a NUL byte.
bool equalsIgnoringCase(const char *d, int begin, int end, const char *b)
{
    const void *nul = memchr(d + begin, '\0', size_t(end - begin));
    const int n = nul ? int(static_cast<const char *>(nul) - (d + begin)) : end - begin;
    return qstrnicmp(d + begin, n, b) == 0;
}

// QByteArray::toUpper() of one byte.
unsigned char upperCase(unsigned char c)
{
    static const QByteArray table = [] {
        QByteArray bytes(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i) {
            bytes[i] = char(i);
        }
        return bytes.toUpper();
    }();
    return static_cast<unsigned char>(table.at(c));
}

// Of an upper-case name, in as many bits as an entry keeps; the entry's own name is folded to
// upper case on the way.
uint nameKey(const char *s, int n, bool fold)
{
    uint h = 2166136261u;
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        h = (h ^ (fold ? upperCase(c) : c)) * 16777619u;
    }
    return (h ^ (h >> 18)) & 0x3FFFF;
}

// The codecs that cards declare for their 8-bit text, numbered from 1 so that an entry keeps a
// number instead of the name. Cards are read on several threads; a number, once given, stays.
class FallbackCodecs
{
public:
    static FallbackCodecs &instance()
    {
        static FallbackCodecs codecs;
        return codecs;
    }

    // A name that no codec answers to gets 1 (Windows-1252, as decodeText() does for it).
    uint number(const QByteArray &name)
    {
        QTextCodec *codec = QTextCodec::codecForName(name);
        if (!codec) {
            return Unknown;
        }
        const QMutexLocker locker(&m_mutex);
        const int count = m_count.loadRelaxed();
        for (int i = 0; i < count; ++i) {
            if (m_codecs[i] == codec) {
                return uint(i) + First;
            }
        }
        // Qt knows about a hundred codecs; should there ever be more, the rest read as Windows-1252.
        if (count == Capacity) {
            return Unknown;
        }
        m_codecs[count] = codec;
        m_count.storeRelease(count + 1);
        return uint(count) + First;
    }

    QTextCodec *codec(uint number) const
    {
        return number >= First && int(number - First) < m_count.loadAcquire() ? m_codecs[number - First] : windows1252();
    }

private:
    enum : uint
    {
        Unknown = 1,
        First = 2,
    };
    static constexpr int Capacity = 1021; // what the entry's ten bits hold besides 0 and 1

    QMutex m_mutex;
    QTextCodec *m_codecs[Capacity] = {};
    QAtomicInt m_count;
};

// Where a content line's value begins: the first colon outside quotes, else the first colon
// at all (an unbalanced quote must not hide it), else -1.
int findColon(const char *d, int n)
{
    const void *first = memchr(d, ':', size_t(n));
    if (!first) {
        return -1;
    }
    const int colon = int(static_cast<const char *>(first) - d);
    if (!memchr(d, '"', size_t(colon))) {
        return colon;
    }
    bool inQuotes = false;
    for (int i = 0; i < n; ++i) {
        if (d[i] == '"') {
            inQuotes = !inQuotes;
        } else if (!inQuotes && d[i] == ':') {
            return i;
        }
    }
    return colon;
}

// "group.NAME" of "group.NAME;p=v:value", trimmed around, split at the last dot.
struct Head
{
    int groupBegin = 0;
    int groupEnd = -1; // -1: no group
    int nameBegin = 0;
    int nameEnd = 0;
    int paramsBegin = 0; // the first ';', or the colon
};

Head head(const char *d, int colon)
{
    Head h;
    const void *semicolon = memchr(d, ';', size_t(colon));
    h.paramsBegin = semicolon ? int(static_cast<const char *>(semicolon) - d) : colon;
    int begin = 0;
    int end = h.paramsBegin;
    trim(d, &begin, &end);
    h.nameBegin = begin;
    h.nameEnd = end;
    for (int i = end - 1; i >= begin; --i) {
        if (d[i] == '.') {
            h.groupBegin = begin;
            h.groupEnd = i;
            h.nameBegin = i + 1;
            break;
        }
    }
    return h;
}

struct Param
{
    bool bare; // no '=' at all
    int nameBegin;
    int nameEnd;
    int valueBegin;
    int valueEnd;
};

// Calls @p f with each non-empty parameter between @p from (a ';' or the colon) and the
// colon, names and values trimmed, until it returns true.
template<typename F>
void forEachParam(const char *d, int from, int colon, F f)
{
    int i = from;
    while (i < colon) {
        ++i; // past ';'
        const int start = i;
        bool inQuotes = false;
        while (i < colon && (inQuotes || d[i] != ';')) {
            if (d[i] == '"') {
                inQuotes = !inQuotes;
            }
            ++i;
        }
        int begin = start;
        int end = i;
        trim(d, &begin, &end);
        if (begin == end) {
            continue;
        }
        Param p;
        const void *eq = memchr(d + begin, '=', size_t(end - begin));
        if (!eq) {
            p = {true, begin, begin, begin, end};
        } else {
            const int at = int(static_cast<const char *>(eq) - d);
            p = {false, begin, at, at + 1, end};
            trim(d, &p.nameBegin, &p.nameEnd);
            trim(d, &p.valueBegin, &p.valueEnd);
        }
        if (f(p)) {
            return;
        }
    }
}

// The first value of the parameter @p name, unquoted, as a range of @p d; false if none.
bool findParam(const char *d, int from, int colon, const char *name, int *begin, int *end)
{
    bool found = false;
    forEachParam(d, from, colon, [&](const Param &p) {
        if (!equalsIgnoringCase(d, p.nameBegin, p.nameEnd, name)) {
            return false;
        }
        *begin = p.valueBegin;
        *end = p.valueEnd;
        unquote(d, begin, end);
        found = true;
        return true;
    });
    return found;
}

}

// A card keeps one per line.
static_assert(sizeof(VCardEntry) <= 16, "VCardEntry grew");

namespace
{
// A copy starts with the entry's end and line number, then its line.
const int CopyHeader = 2 * int(sizeof(int));

int copiedInt(const QByteArray &copy, int index)
{
    int value;
    memcpy(&value, copy.constData() + index * int(sizeof(int)), sizeof(int));
    return value;
}

bool isContinuation(const char *d, int start, int contentEnd)
{
    return contentEnd > start && (d[start] == ' ' || d[start] == '\t');
}
}

int VCardEntry::end() const
{
    if (m_kind == Joined) {
        return copiedInt(m_bytes, 0);
    }
    // The physical lines as the reader took them.
    LineScanner scanner(m_bytes);
    scanner.restore(m_begin, 0);
    int start = m_begin;
    int contentEnd = m_begin;
    scanner.next(&start, &contentEnd);
    if (!m_onePhysicalLine) {
        while (scanner.peek(&start, &contentEnd) && isContinuation(scanner.data(), start, contentEnd)) {
            scanner.advance();
        }
    }
    if (m_blankLineAfter && scanner.peek(&start, &contentEnd)) {
        scanner.advance();
    }
    return scanner.pos();
}

int VCardEntry::line() const
{
    if (m_kind == Joined) {
        return copiedInt(m_bytes, 1);
    }
    LineScanner scanner(m_bytes);
    int start;
    int contentEnd;
    while (scanner.next(&start, &contentEnd) && start < m_begin) {
    }
    return scanner.line();
}

VCardEntry::Line VCardEntry::unfolded(QByteArray *keep) const
{
    const char *d = m_bytes.constData();
    int size = 0;
    if (m_kind == Joined) {
        d += CopyHeader;
        size = m_bytes.size() - CopyHeader;
    } else if (m_kind == InPlace) {
        size = contentEndOf(d, m_begin, m_bytes.size()) - m_begin;
        d += m_begin;
    } else {
        // As the reader unfolded it: the first line, then each next one without its leading blank.
        LineScanner scanner(m_bytes);
        scanner.restore(m_begin, 0);
        int start = m_begin;
        int contentEnd = m_begin;
        scanner.next(&start, &contentEnd);
        keep->reserve(end() - m_begin);
        keep->append(d + start, contentEnd - start);
        while (scanner.peek(&start, &contentEnd) && isContinuation(d, start, contentEnd)) {
            scanner.advance();
            keep->append(d + start + 1, contentEnd - start - 1);
        }
        d = keep->constData();
        size = keep->size();
    }
    return {d, size, findColon(d, size)};
}

QByteArray VCardEntry::group() const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    const Head h = head(l.data, l.colon);
    return h.groupEnd < 0 ? QByteArray() : QByteArray(l.data + h.groupBegin, h.groupEnd - h.groupBegin);
}

QByteArray VCardEntry::name() const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    const Head h = head(l.data, l.colon);
    return QByteArray(l.data + h.nameBegin, h.nameEnd - h.nameBegin).toUpper();
}

bool VCardEntry::is(const char *upperCaseName) const
{
    return nameKey(upperCaseName, int(qstrlen(upperCaseName)), false) == m_key && isNamed(upperCaseName);
}

bool VCardEntry::isNamed(const char *upperCaseName) const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    const Head h = head(l.data, l.colon);
    const int n = h.nameEnd - h.nameBegin;
    if (qstrlen(upperCaseName) != uint(n)) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (upperCase(static_cast<unsigned char>(l.data[h.nameBegin + i])) != static_cast<unsigned char>(upperCaseName[i])) {
            return false;
        }
    }
    return true;
}

QList<QPair<QByteArray, QByteArray>> VCardEntry::params() const
{
    QList<QPair<QByteArray, QByteArray>> result;
    QByteArray keep;
    const Line l = unfolded(&keep);
    const char *d = l.data;
    forEachParam(d, head(d, l.colon).paramsBegin, l.colon, [&](const Param &p) {
        const QByteArray value(d + p.valueBegin, p.valueEnd - p.valueBegin);
        result.append({p.bare ? QByteArray() : QByteArray(d + p.nameBegin, p.nameEnd - p.nameBegin).toUpper(), value});
        return false;
    });
    return result;
}

QByteArray VCardEntry::value() const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    return QByteArray(l.data + l.colon + 1, l.size - l.colon - 1);
}

int VCardEntry::valueSize() const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    return l.size - l.colon - 1;
}

// What the accessors below ask of a line, once it is unfolded.
namespace
{
QByteArray paramOf(const char *d, int colon, const char *paramName)
{
    int begin;
    int end;
    if (!findParam(d, head(d, colon).paramsBegin, colon, paramName, &begin, &end)) {
        return QByteArray();
    }
    return QByteArray(d + begin, end - begin);
}

bool hasTypeOf(const char *d, int colon, const char *type)
{
    bool found = false;
    forEachParam(d, head(d, colon).paramsBegin, colon, [&](const Param &p) {
        if (p.nameBegin == p.nameEnd) {
            found = equalsIgnoringCase(d, p.valueBegin, p.valueEnd, type);
        } else if (qstrnicmp(d + p.nameBegin, p.nameEnd - p.nameBegin, "TYPE") == 0) {
            int begin = p.valueBegin;
            int end = p.valueEnd;
            unquote(d, &begin, &end);
            while (!found && begin <= end) {
                const void *comma = memchr(d + begin, ',', size_t(end - begin));
                int typeEnd = comma ? int(static_cast<const char *>(comma) - d) : end;
                const int next = typeEnd + 1;
                trim(d, &begin, &typeEnd);
                found = equalsIgnoringCase(d, begin, typeEnd, type);
                begin = next;
            }
        }
        return found;
    });
    return found;
}

struct LineEncoding
{
    bool quotedPrintable = false; // the first ENCODING parameter, or a type, says so
    bool base64 = false; // the same for B or BASE64
};

// One pass over the parameters, as the parser asks this of every line (most have none).
LineEncoding encodingOf(const char *d, int colon)
{
    LineEncoding encoding;
    const int from = head(d, colon).paramsBegin;
    if (from >= colon) {
        return encoding;
    }
    const auto take = [&](int begin, int end) {
        if (equalsIgnoringCase(d, begin, end, "QUOTED-PRINTABLE")) {
            encoding.quotedPrintable = true;
        } else if (equalsIgnoringCase(d, begin, end, "B") || equalsIgnoringCase(d, begin, end, "BASE64")) {
            encoding.base64 = true;
        }
    };
    bool encodingSeen = false;
    forEachParam(d, from, colon, [&](const Param &p) {
        if (p.nameBegin == p.nameEnd) {
            take(p.valueBegin, p.valueEnd); // a bare 2.1 type
        } else if (!encodingSeen && equalsIgnoringCase(d, p.nameBegin, p.nameEnd, "ENCODING")) {
            encodingSeen = true;
            int begin = p.valueBegin;
            int end = p.valueEnd;
            unquote(d, &begin, &end);
            take(begin, end);
        } else if (qstrnicmp(d + p.nameBegin, p.nameEnd - p.nameBegin, "TYPE") == 0) {
            int begin = p.valueBegin;
            int end = p.valueEnd;
            unquote(d, &begin, &end);
            while (begin <= end) {
                const void *comma = memchr(d + begin, ',', size_t(end - begin));
                int typeEnd = comma ? int(static_cast<const char *>(comma) - d) : end;
                const int next = typeEnd + 1;
                trim(d, &begin, &typeEnd);
                take(begin, typeEnd);
                begin = next;
            }
        }
        return false;
    });
    return encoding;
}

bool isQuotedPrintableLine(const char *d, int colon)
{
    return encodingOf(d, colon).quotedPrintable;
}

bool isBase64Line(const char *d, int colon)
{
    return encodingOf(d, colon).base64;
}

QByteArray valueOf(const char *d, int size, int colon)
{
    return QByteArray::fromRawData(d + colon + 1, size - colon - 1);
}
}

QByteArray VCardEntry::param(const char *paramName) const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    return paramOf(l.data, l.colon, paramName);
}

bool VCardEntry::hasType(const char *type) const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    return hasTypeOf(l.data, l.colon, type);
}

bool VCardEntry::isPreferred() const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    return hasTypeOf(l.data, l.colon, "PREF") || !paramOf(l.data, l.colon, "PREF").isEmpty();
}

bool VCardEntry::isQuotedPrintable() const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    return isQuotedPrintableLine(l.data, l.colon);
}

bool VCardEntry::isBase64() const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    return isBase64Line(l.data, l.colon);
}

bool VCardEntry::isEmbeddedData() const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    const QByteArray value = valueOf(l.data, l.size, l.colon);
    return isBase64Line(l.data, l.colon) || value.startsWith("data:") || value.startsWith("DATA:");
}

QString VCardEntry::escapedText() const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    const QByteArray value = valueOf(l.data, l.size, l.colon);
    const QByteArray bytes = isQuotedPrintableLine(l.data, l.colon) ? VCardReader::decodeQuotedPrintable(value) : value;
    const QByteArray charset = paramOf(l.data, l.colon, "CHARSET");
    if (charset.isEmpty() && m_fallbackCodec != 0 && !isAscii(bytes) && !isValidUtf8(bytes)) {
        return withoutStraySurrogates(FallbackCodecs::instance().codec(m_fallbackCodec)->toUnicode(bytes));
    }
    return VCardReader::decodeText(bytes, charset);
}

QString VCardEntry::text() const
{
    return VCardReader::unescape(escapedText());
}

QStringList VCardEntry::components() const
{
    return VCardReader::splitEscaped(escapedText(), QLatin1Char(';'));
}

QStringList VCardEntry::listValues() const
{
    QStringList result;
    const QStringList parts = VCardReader::splitEscaped(escapedText(), QLatin1Char(','));
    for (const QString &part : parts) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty()) {
            result.append(trimmed);
        }
    }
    return result;
}

QByteArray VCardEntry::binaryData() const
{
    QByteArray keep;
    const Line l = unfolded(&keep);
    if (isBase64Line(l.data, l.colon)) {
        return QByteArray::fromBase64(valueOf(l.data, l.size, l.colon));
    }
    QByteArray uri(l.data + l.colon + 1, l.size - l.colon - 1);
    if (!uri.startsWith("data:") && !uri.startsWith("DATA:")) {
        return QByteArray();
    }
    // Some writers escape the comma as if the URI were text.
    uri.replace("\\,", ",");
    const int comma = uri.indexOf(',');
    if (comma < 0) {
        return QByteArray();
    }
    const QByteArray header = uri.left(comma);
    const QByteArray payload = uri.mid(comma + 1);
    if (header.endsWith(";base64") || header.endsWith(";BASE64")) {
        return QByteArray::fromBase64(payload);
    }
    return QByteArray::fromPercentEncoding(payload);
}

const VCardEntry *VCardCard::find(const char *upperCaseName) const
{
    const uint key = nameKey(upperCaseName, int(qstrlen(upperCaseName)), false);
    for (const VCardEntry &entry : entries) {
        if (entry.m_key == key && entry.isNamed(upperCaseName)) {
            return &entry;
        }
    }
    return nullptr;
}

QList<const VCardEntry *> VCardCard::findAll(const char *upperCaseName) const
{
    QList<const VCardEntry *> result;
    const uint key = nameKey(upperCaseName, int(qstrlen(upperCaseName)), false);
    for (const VCardEntry &entry : entries) {
        if (entry.m_key == key && entry.isNamed(upperCaseName)) {
            result.append(&entry);
        }
    }
    return result;
}

VCardCompactCard::VCardCompactCard()
    : m_line(0)
    , m_complete(false)
{
}

VCardCompactCard::VCardCompactCard(const VCardCard &card)
    : m_begin(card.begin)
    , m_end(card.end)
    , m_endLineBegin(card.endLineBegin)
    , m_line(card.line)
    , m_complete(card.complete)
{
    m_entries.reserve(card.entries.size());
    for (const VCardEntry &entry : card.entries) {
        const quint32 bits = quint32(entry.m_kind) | quint32(entry.m_onePhysicalLine) << 2 | quint32(entry.m_blankLineAfter) << 3
            | quint32(entry.m_fallbackCodec) << 4 | quint32(entry.m_key) << 14;
        m_entries.append(quint64(quint32(entry.m_begin)) | quint64(bits) << 32);
        if (entry.m_kind == VCardEntry::Joined) {
            m_copies.append(entry.m_bytes);
        }
    }
}

void VCardCompactCard::unpack(quint64 packed, const QByteArray &bytes, VCardEntry *entry)
{
    const quint32 bits = quint32(packed >> 32);
    entry->m_begin = int(quint32(packed));
    entry->m_kind = bits & 3;
    entry->m_onePhysicalLine = (bits >> 2) & 1;
    entry->m_blankLineAfter = (bits >> 3) & 1;
    entry->m_fallbackCodec = (bits >> 4) & 0x3ff;
    entry->m_key = bits >> 14;
    entry->m_bytes = bytes;
}

VCardCard VCardCompactCard::card(const QByteArray &document) const
{
    return made(document, nullptr, 0);
}

VCardCard VCardCompactCard::card(const QByteArray &document, std::initializer_list<const char *> upperCaseNames) const
{
    uint keys[8];
    int count = 0;
    for (const char *name : upperCaseNames) {
        if (count == 8) {
            return made(document, nullptr, 0);
        }
        keys[count++] = nameKey(name, int(qstrlen(name)), false);
    }
    return made(document, keys, count);
}

// Entries whose name key is one of @p keys (all when @p keys is null): names of one key are
// told apart by find() as on the whole card.
VCardCard VCardCompactCard::made(const QByteArray &document, const uint *keys, int keyCount) const
{
    VCardCard card;
    card.begin = m_begin;
    card.end = m_end;
    card.endLineBegin = m_endLineBegin;
    card.line = m_line;
    card.complete = m_complete;
    card.entries.reserve(keys ? 2 : m_entries.size());
    int copy = 0;
    for (const quint64 packed : m_entries) {
        const quint32 bits = quint32(packed >> 32);
        const uint kind = bits & 3;
        const uint key = bits >> 14;
        const bool joined = kind == VCardEntry::Joined;
        if (keys && std::find(keys, keys + keyCount, key) == keys + keyCount) {
            copy += joined ? 1 : 0;
            continue;
        }
        VCardEntry entry;
        unpack(packed, joined ? m_copies.at(copy++) : document, &entry);
        card.entries.append(entry);
    }
    return card;
}

QByteArray VCardCard::version() const
{
    const VCardEntry *entry = find("VERSION");
    return entry ? entry->value().trimmed() : QByteArray();
}

QByteArray VCardReader::fromFileBytes(const QByteArray &fileBytes, Encoding *encoding)
{
    const auto *b = reinterpret_cast<const unsigned char *>(fileBytes.constData());
    const int n = fileBytes.size();
    auto fromUtf16 = [&](Encoding e, int skip) {
        *encoding = e;
        const bool little = e == Encoding::Utf16LittleEndian || e == Encoding::Utf16LittleEndianWithoutBom;
        QTextCodec *codec = QTextCodec::codecForName(little ? "UTF-16LE" : "UTF-16BE");
        return codec->toUnicode(fileBytes.constData() + skip, int(n - skip)).toUtf8();
    };
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        *encoding = Encoding::Utf8WithBom;
        return fileBytes.mid(3);
    }
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        return fromUtf16(Encoding::Utf16LittleEndian, 2);
    }
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        return fromUtf16(Encoding::Utf16BigEndian, 2);
    }
    // UTF-16 without a mark: every card starts with ASCII, so one of the first two bytes is zero.
    if (n >= 4 && b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0) {
        return fromUtf16(Encoding::Utf16LittleEndianWithoutBom, 0);
    }
    if (n >= 4 && b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0) {
        return fromUtf16(Encoding::Utf16BigEndianWithoutBom, 0);
    }
    *encoding = Encoding::Utf8;
    return fileBytes;
}

// QString::fromUtf8 drops a leading U+FEFF as a byte-order mark; inside a document or a value
// it is text, and dropping it would change what is written back.
static QString fromUtf8KeepingFeff(const QByteArray &bytes)
{
    QTextDecoder decoder(QTextCodec::codecForMib(106), QTextCodec::IgnoreHeader);
    return decoder.toUnicode(bytes);
}

QByteArray VCardReader::toFileBytes(const QByteArray &documentBytes, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8:
        return documentBytes;
    case Encoding::Utf8WithBom:
        return QByteArray("\xEF\xBB\xBF", 3) + documentBytes;
    case Encoding::Utf16LittleEndian:
    case Encoding::Utf16BigEndian:
    case Encoding::Utf16LittleEndianWithoutBom:
    case Encoding::Utf16BigEndianWithoutBom: {
        const bool little = encoding == Encoding::Utf16LittleEndian || encoding == Encoding::Utf16LittleEndianWithoutBom;
        const bool bom = encoding == Encoding::Utf16LittleEndian || encoding == Encoding::Utf16BigEndian;
        QTextCodec *codec = QTextCodec::codecForName(little ? "UTF-16LE" : "UTF-16BE");
        // Qt's UTF-16 encoders write a mark of their own unless told not to.
        const QScopedPointer<QTextEncoder> encoder(codec->makeEncoder(QTextCodec::IgnoreHeader));
        const QByteArray text = encoder->fromUnicode(fromUtf8KeepingFeff(documentBytes));
        return bom ? QByteArray(little ? "\xFF\xFE" : "\xFE\xFF", 2) + text : text;
    }
    }
    return documentBytes;
}

QString VCardReader::decodeText(const QByteArray &bytes, const QByteArray &charset)
{
    if (isAscii(bytes)) {
        return QString::fromLatin1(bytes.constData(), bytes.size());
    }
    if (!charset.isEmpty() && !equalsIgnoringCase(charset, "UTF-8") && !equalsIgnoringCase(charset, "UTF8")) {
        if (QTextCodec *codec = QTextCodec::codecForName(charset)) {
            return withoutStraySurrogates(codec->toUnicode(bytes));
        }
    }
    // Exporters that declare nothing (or claim UTF-8) often write their 8-bit Windows code page.
    if (isValidUtf8(bytes)) {
        return fromUtf8KeepingFeff(bytes);
    }
    return windows1252()->toUnicode(bytes);
}

QByteArray VCardReader::decodeQuotedPrintable(const QByteArray &bytes)
{
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    QByteArray result;
    result.reserve(bytes.size());
    const int n = bytes.size();
    for (int i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '=' && i + 2 < n && hex(bytes[i + 1]) >= 0 && hex(bytes[i + 2]) >= 0) {
            result.append(char(hex(bytes[i + 1]) * 16 + hex(bytes[i + 2])));
            i += 2;
        } else if (c == '=' && i + 1 == n) {
            // A soft break left at the very end.
        } else {
            result.append(c);
        }
    }
    return result;
}

QString VCardReader::unescape(const QString &text)
{
    if (!text.contains(QLatin1Char('\\'))) {
        return text;
    }
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\\') || i + 1 == text.size()) {
            result.append(c);
            continue;
        }
        const QChar next = text.at(++i);
        switch (next.unicode()) {
        case 'n':
        case 'N':
            result.append(QLatin1Char('\n'));
            break;
        case ',':
        case ';':
        case ':':
        case '\\':
            result.append(next);
            break;
        default:
            // Not an escape (a Windows path, say): keep it as written.
            result.append(c);
            result.append(next);
        }
    }
    return result;
}

QStringList VCardReader::splitEscaped(const QString &text, QChar separator)
{
    QStringList parts;
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            ++i;
        } else if (c == separator) {
            parts.append(unescape(text.mid(start, i - start)));
            start = i + 1;
        }
    }
    parts.append(unescape(text.mid(start)));
    return parts;
}


// Reads a document line by line: unfolds each logical line, joins what quoted-printable and
// 2.1 base64 values continue on later lines, and gathers the entries into cards.
class VCardParser
{
public:
    VCardParser(const QByteArray &document, const QString &fileName, const VCardReader::Warn &warn)
        : m_document(lasting(document))
        , m_fileName(fileName)
        , m_warn(warn)
        , m_scanner(m_document)
        , m_d(m_document.constData())
    {
    }

    QList<VCardCard> run()
    {
        Line line;
        while (nextLine(&line)) {
            takeLine(&line);
        }
        if (m_inCard) {
            report(vcardMessage("The card in", m_fileName, "line", m_card.line, "has no END; it ends with the file"));
            closeCard(m_document.size());
        }
        return m_cards;
    }

private:
    // The entries keep the document's bytes; bytes that only borrow a buffer would not last.
    static QByteArray lasting(QByteArray document)
    {
        if (document.data_ptr()->offset != sizeof(QByteArrayData)) {
            return QByteArray(document.constData(), document.size());
        }
        return document;
    }

    // A logical line: a view of the document, or a copy once it had to be unfolded or joined
    // (with room for what an entry keeps in front of its copy).
    struct Line
    {
        const char *data() const
        {
            return copied ? bytes.constData() + CopyHeader : view;
        }
        int size() const
        {
            return copied ? bytes.size() - CopyHeader : viewSize;
        }
        bool endsWith(char c) const
        {
            return size() > 0 && data()[size() - 1] == c;
        }

        int start = 0;
        int number = 0;
        const char *view = nullptr; // in the document, until copied
        int viewSize = 0;
        QByteArray bytes; // the copy
        bool copied = false;
        bool joined = false; // more than unfolded: the entry keeps the copy
        bool onePhysicalLine = false; // left folded: a blank-led line after it is not its own
        bool blankLineAfter = false; // the blank line after it is part of it
    };

    void report(const QString &message)
    {
        if (m_warn) {
            m_warn(message);
        } else {
            qCWarning(VCARD_LOG).noquote() << message;
        }
    }

    // Text outside any card is reported once per document.
    void reportStray(const char *what, int line)
    {
        if (!m_reportedStray) {
            report(vcardMessage(what, m_fileName, "line", line));
            m_reportedStray = true;
        }
    }

    // The next logical line, unfolded; blank lines and stray continuations are passed over.
    bool nextLine(Line *line)
    {
        int start;
        int contentEnd;
        while (m_scanner.next(&start, &contentEnd)) {
            if (isBlank(m_d + start, m_d + contentEnd)) {
                continue;
            }
            if (m_d[start] == ' ' || m_d[start] == '\t') {
                // A continuation whose line was dropped, or indented junk.
                if (m_inCard) {
                    report(vcardMessage("Skipping a stray continuation line in", m_fileName, "line", m_scanner.line()));
                }
                continue;
            }
            line->start = start;
            line->number = m_scanner.line();
            line->view = m_d + start;
            line->viewSize = contentEnd - start;
            line->bytes.clear();
            line->copied = false;
            line->joined = false;
            line->onePhysicalLine = false;
            line->blankLineAfter = false;
            unfold(line);
            return true;
        }
        return false;
    }

    void copyBytes(Line *line)
    {
        if (!line->copied) {
            line->bytes = QByteArray(CopyHeader, '\0');
            line->bytes.append(line->view, line->viewSize);
            line->copied = true;
        }
    }

    // A line that begins with a blank continues the previous one.
    void unfold(Line *line)
    {
        // After a quoted-printable soft break a leading blank is text, not a fold.
        if (line->endsWith('=')) {
            const QByteArray first = QByteArray::fromRawData(line->data(), line->size());
            if (first.left(first.indexOf(':')).toUpper().contains("QUOTED-PRINTABLE")) {
                line->onePhysicalLine = true;
                return;
            }
        }
        int s;
        int e;
        while (m_scanner.peek(&s, &e) && e > s && (m_d[s] == ' ' || m_d[s] == '\t')) {
            m_scanner.advance();
            copyBytes(line);
            line->bytes.append(m_d + s + 1, e - s - 1);
        }
    }

    // The entry of a content line; false when there is no colon or no name.
    bool makeEntry(const Line &line, VCardEntry *entry) const
    {
        const char *d = line.data();
        const int colon = findColon(d, line.size());
        if (colon < 0) {
            return false;
        }
        const Head h = head(d, colon);
        if (h.nameBegin == h.nameEnd) {
            return false;
        }
        entry->m_begin = line.start;
        entry->m_key = nameKey(d + h.nameBegin, h.nameEnd - h.nameBegin, true);
        entry->m_kind = line.copied ? VCardEntry::Joined : VCardEntry::InPlace;
        entry->m_bytes = line.copied ? line.bytes : m_document;
        return true;
    }

    // While the line is read the entry works on its copy, if there is one (made above); once
    // its end is known, a line that was only unfolded gives the copy up and is unfolded again
    // on request, and a joined one writes its end and line number in front of its copy.
    void pointAt(Line *line, VCardEntry *entry, int end) const
    {
        entry->m_bytes = QByteArray();
        entry->m_kind = line->joined ? VCardEntry::Joined : line->copied ? VCardEntry::Folded : VCardEntry::InPlace;
        entry->m_onePhysicalLine = line->onePhysicalLine;
        entry->m_blankLineAfter = line->blankLineAfter;
        if (line->joined) {
            line->bytes.squeeze();
            char *header = line->bytes.data();
            memcpy(header, &end, sizeof(int));
            memcpy(header + sizeof(int), &line->number, sizeof(int));
            entry->m_bytes = line->bytes;
        } else {
            entry->m_bytes = m_document;
        }
    }

    void takeLine(Line *line)
    {
        VCardEntry entry;
        if (!makeEntry(*line, &entry)) {
            if (m_inCard) {
                report(vcardMessage("Skipping a line that is not a property in", m_fileName, "line", line->number));
            } else {
                reportStray("Skipping text outside any card in", line->number);
            }
            return;
        }
        if (isCardMark(entry, "BEGIN")) {
            beginCard(*line);
            return;
        }
        if (isCardMark(entry, "END")) {
            endCard(*line);
            return;
        }
        if (!m_inCard) {
            reportStray("Skipping text outside any card in", line->number);
            return;
        }
        const LineEncoding encoding = encodingOf(line->data(), findColon(line->data(), line->size()));
        if (encoding.quotedPrintable) {
            joinSoftBreaks(line);
        } else if (encoding.base64) {
            joinBase64Lines(line);
        }
        pointAt(line, &entry, m_scanner.pos());
        m_card.entries.append(entry);
    }

    static bool isCardMark(const VCardEntry &entry, const char *name)
    {
        if (!entry.is(name)) {
            return false;
        }
        QByteArray keep;
        const VCardEntry::Line l = entry.unfolded(&keep);
        int begin = l.colon + 1;
        int end = l.size;
        trim(l.data, &begin, &end);
        return equalsIgnoringCase(l.data, begin, end, "VCARD");
    }

    void beginCard(const Line &line)
    {
        if (m_inCard) {
            report(vcardMessage("The card in", m_fileName, "line", m_card.line, "has no END; it ends where the next begins, line", line.number));
            closeCard(line.start);
        }
        m_inCard = true;
        m_card.begin = line.start;
        m_card.line = line.number;
    }

    void endCard(const Line &line)
    {
        if (!m_inCard) {
            reportStray("Skipping an END without BEGIN in", line.number);
            return;
        }
        m_card.complete = true;
        m_card.endLineBegin = line.start;
        closeCard(m_scanner.pos());
    }

    // Soft line breaks: a trailing '=' joins the next line, even across blank lines.
    void joinSoftBreaks(Line *line)
    {
        int s;
        int e;
        while (line->endsWith('=')) {
            const int savedPos = m_scanner.pos();
            const int savedLine = m_scanner.line();
            bool joined = false;
            bool crossedBlank = false;
            while (m_scanner.next(&s, &e)) {
                if (isBlank(m_d + s, m_d + e)) {
                    crossedBlank = true;
                    continue;
                }
                // Past a blank line only text that cannot start a property continues the value.
                if (!startsWithIgnoringCase(m_d + s, m_d + e, "END:VCARD") && !startsWithIgnoringCase(m_d + s, m_d + e, "BEGIN:VCARD")
                    && !(crossedBlank && looksLikePropertyStart(m_d + s, m_d + e))) {
                    copyBytes(line);
                    line->joined = true;
                    line->bytes.chop(1);
                    line->bytes.append(m_d + s, e - s);
                    joined = true;
                }
                break;
            }
            if (!joined) {
                m_scanner.restore(savedPos, savedLine);
                break;
            }
        }
    }

    // 2.1 writers put base64 on unindented lines, ended by a blank line.
    void joinBase64Lines(Line *line)
    {
        int s;
        int e;
        while (m_scanner.peek(&s, &e) && !memchr(m_d + s, ':', size_t(e - s))) {
            m_scanner.advance();
            if (isBlank(m_d + s, m_d + e)) {
                line->blankLineAfter = true; // the blank line belongs to the value
                break;
            }
            int begin = s;
            int end = e;
            trim(m_d, &begin, &end);
            copyBytes(line);
            line->joined = true;
            line->bytes.append(m_d + begin, end - begin);
        }
    }

    void closeCard(int end)
    {
        m_card.end = end;
        m_card.entries.squeeze();
        if (!m_card.complete) {
            m_card.endLineBegin = end;
        }
        applyFallbackCharset(&m_card);
        m_cards.append(m_card);
        m_card = VCardCard();
        m_inCard = false;
    }

    // A card that declares an 8-bit charset anywhere most likely wrote all its text in it.
    static void applyFallbackCharset(VCardCard *card)
    {
        for (const VCardEntry &entry : qAsConst(card->entries)) {
            QByteArray keep;
            const VCardEntry::Line l = entry.unfolded(&keep);
            const char *d = l.data;
            int begin;
            int end;
            if (!findParam(d, head(d, l.colon).paramsBegin, l.colon, "CHARSET", &begin, &end) || begin == end) {
                continue;
            }
            if (!equalsIgnoringCase(d, begin, end, "UTF-8") && !equalsIgnoringCase(d, begin, end, "UTF8")) {
                const uint codec = FallbackCodecs::instance().number(QByteArray(d + begin, end - begin));
                for (VCardEntry &other : card->entries) {
                    other.m_fallbackCodec = codec;
                }
                return;
            }
        }
    }

    QByteArray m_document;
    const QString &m_fileName;
    const VCardReader::Warn &m_warn;
    LineScanner m_scanner;
    const char *m_d;
    QList<VCardCard> m_cards;
    VCardCard m_card;
    bool m_inCard = false;
    bool m_reportedStray = false;
};

QList<VCardCard> VCardReader::parse(const QByteArray &document, const QString &fileName, const Warn &warn)
{
    return VCardParser(document, fileName, warn).run();
}

}
