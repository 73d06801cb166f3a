#include "vcardreader.h"

#include <QDebug>
#include <QScopedPointer>
#include <QTextCodec>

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

QByteArray unquoted(const QByteArray &value)
{
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
        return value.mid(1, value.size() - 2);
    }
    return value;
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
        int i = m_pos;
        while (i < m_size && m_data[i] != '\n' && m_data[i] != '\r') {
            ++i;
        }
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

// Splits "group.NAME;p=v;bare:value" into the entry; false when there is no colon or no name.
bool parseContentLine(const QByteArray &line, VCardEntry *entry)
{
    const char *d = line.constData();
    const int n = line.size();
    int colon = -1;
    bool inQuotes = false;
    for (int i = 0; i < n; ++i) {
        if (d[i] == '"') {
            inQuotes = !inQuotes;
        } else if (!inQuotes && d[i] == ':') {
            colon = i;
            break;
        }
    }
    if (colon < 0) {
        // An unbalanced quote must not hide the colon.
        colon = line.indexOf(':');
        if (colon < 0) {
            return false;
        }
    }
    int nameEnd = 0;
    while (nameEnd < colon && d[nameEnd] != ';') {
        ++nameEnd;
    }
    QByteArray name = QByteArray(d, nameEnd).trimmed();
    const int dot = name.lastIndexOf('.');
    if (dot >= 0) {
        entry->group = name.left(dot);
        name = name.mid(dot + 1);
    }
    if (name.isEmpty()) {
        return false;
    }
    entry->name = name.toUpper();
    int i = nameEnd;
    while (i < colon) {
        ++i; // past ';'
        const int start = i;
        inQuotes = false;
        while (i < colon && (inQuotes || d[i] != ';')) {
            if (d[i] == '"') {
                inQuotes = !inQuotes;
            }
            ++i;
        }
        const QByteArray param = QByteArray(d + start, i - start).trimmed();
        if (param.isEmpty()) {
            continue;
        }
        const int eq = param.indexOf('=');
        if (eq < 0) {
            entry->params.append({QByteArray(), param});
        } else {
            entry->params.append({param.left(eq).trimmed().toUpper(), param.mid(eq + 1).trimmed()});
        }
    }
    entry->value = QByteArray(d + colon + 1, n - colon - 1);
    return true;
}

}

QByteArray VCardEntry::param(const char *paramName) const
{
    for (const auto &p : params) {
        if (equalsIgnoringCase(p.first, paramName)) {
            return unquoted(p.second);
        }
    }
    return QByteArray();
}

bool VCardEntry::hasType(const char *type) const
{
    for (const auto &p : params) {
        if (p.first.isEmpty()) {
            if (equalsIgnoringCase(p.second, type)) {
                return true;
            }
        } else if (p.first == "TYPE") {
            const QList<QByteArray> types = unquoted(p.second).split(',');
            for (const QByteArray &t : types) {
                if (equalsIgnoringCase(t.trimmed(), type)) {
                    return true;
                }
            }
        }
    }
    return false;
}

bool VCardEntry::isPreferred() const
{
    return hasType("PREF") || !param("PREF").isEmpty();
}

bool VCardEntry::isQuotedPrintable() const
{
    return equalsIgnoringCase(param("ENCODING"), "QUOTED-PRINTABLE") || hasType("QUOTED-PRINTABLE");
}

bool VCardEntry::isBase64() const
{
    const QByteArray encoding = param("ENCODING");
    return equalsIgnoringCase(encoding, "B") || equalsIgnoringCase(encoding, "BASE64") || hasType("BASE64") || hasType("B");
}

bool VCardEntry::isEmbeddedData() const
{
    return isBase64() || value.startsWith("data:") || value.startsWith("DATA:");
}

QString VCardEntry::escapedText() const
{
    const QByteArray bytes = isQuotedPrintable() ? VCardReader::decodeQuotedPrintable(value) : value;
    const QByteArray charset = param("CHARSET");
    if (charset.isEmpty() && !fallbackCharset.isEmpty() && !isAscii(bytes) && !isValidUtf8(bytes)) {
        return VCardReader::decodeText(bytes, fallbackCharset);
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
    if (isBase64()) {
        return QByteArray::fromBase64(value);
    }
    if (!value.startsWith("data:") && !value.startsWith("DATA:")) {
        return QByteArray();
    }
    // Some writers escape the comma as if the URI were text.
    QByteArray uri = value;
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

const VCardEntry *VCardCard::find(const char *name) const
{
    for (const VCardEntry &entry : entries) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

QList<const VCardEntry *> VCardCard::findAll(const char *name) const
{
    QList<const VCardEntry *> result;
    for (const VCardEntry &entry : entries) {
        if (entry.name == name) {
            result.append(&entry);
        }
    }
    return result;
}

QByteArray VCardCard::version() const
{
    const VCardEntry *entry = find("VERSION");
    return entry ? entry->value.trimmed() : QByteArray();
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

// Some codecs pass code points of the surrogate range through (UTF-32 does); such a string
// turns into "?" when written out again, so every stray surrogate becomes U+FFFD here.
static QString withoutStraySurrogates(QString text)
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

QList<VCardCard> VCardReader::parse(const QByteArray &document, const QString &fileName, const Warn &warn)
{
    auto report = [&](const QString &message) {
        if (warn) {
            warn(message);
        } else {
            qCWarning(VCARD_LOG).noquote() << message;
        }
    };
    QList<VCardCard> cards;
    LineScanner scanner(document);
    const char *d = scanner.data();
    VCardCard card;
    bool inCard = false;
    bool reportedStray = false;

    auto closeCard = [&](int end) {
        card.end = end;
        // A card that declares an 8-bit charset anywhere most likely wrote all its text in it.
        QByteArray declared;
        for (const VCardEntry &entry : qAsConst(card.entries)) {
            const QByteArray charset = entry.param("CHARSET");
            if (!charset.isEmpty() && !equalsIgnoringCase(charset, "UTF-8") && !equalsIgnoringCase(charset, "UTF8")) {
                declared = charset;
                break;
            }
        }
        if (!declared.isEmpty()) {
            for (VCardEntry &entry : card.entries) {
                entry.fallbackCharset = declared;
            }
        }
        if (!card.complete) {
            card.endLineBegin = end;
        }
        cards.append(card);
        card = VCardCard();
        inCard = false;
    };

    int start;
    int contentEnd;
    while (scanner.next(&start, &contentEnd)) {
        if (isBlank(d + start, d + contentEnd)) {
            continue;
        }
        const int line = scanner.line();
        if (d[start] == ' ' || d[start] == '\t') {
            // A continuation whose line was dropped, or indented junk.
            if (inCard) {
                report(vcardMessage("Skipping a stray continuation line in", fileName, "line", line));
            }
            continue;
        }

        // Unfold: a line that begins with a blank continues the previous one.
        QByteArray logical = QByteArray::fromRawData(d + start, contentEnd - start);
        bool copied = false;
        int s;
        int e;
        // After a quoted-printable soft break a leading blank is text, not a fold.
        const bool maybeSoftBreak = logical.endsWith('=') && logical.left(logical.indexOf(':')).toUpper().contains("QUOTED-PRINTABLE");
        while (!maybeSoftBreak && scanner.peek(&s, &e) && e > s && (d[s] == ' ' || d[s] == '\t')) {
            scanner.advance();
            if (!copied) {
                logical = QByteArray(logical.constData(), logical.size());
                copied = true;
            }
            logical.append(d + s + 1, e - s - 1);
        }

        VCardEntry entry;
        if (!parseContentLine(logical, &entry)) {
            if (inCard) {
                report(vcardMessage("Skipping a line that is not a property in", fileName, "line", line));
            } else if (!reportedStray) {
                report(vcardMessage("Skipping text outside any card in", fileName, "line", line));
                reportedStray = true;
            }
            continue;
        }
        if (entry.name == "BEGIN" && equalsIgnoringCase(entry.value.trimmed(), "VCARD")) {
            if (inCard) {
                report(vcardMessage("The card in", fileName, "line", card.line, "has no END; it ends where the next begins, line", line));
                closeCard(start);
            }
            inCard = true;
            card.begin = start;
            card.line = line;
            continue;
        }
        if (entry.name == "END" && equalsIgnoringCase(entry.value.trimmed(), "VCARD")) {
            if (inCard) {
                card.complete = true;
                card.endLineBegin = start;
                closeCard(scanner.pos());
            } else if (!reportedStray) {
                report(vcardMessage("Skipping an END without BEGIN in", fileName, "line", line));
                reportedStray = true;
            }
            continue;
        }
        if (!inCard) {
            if (!reportedStray) {
                report(vcardMessage("Skipping text outside any card in", fileName, "line", line));
                reportedStray = true;
            }
            continue;
        }

        if (entry.isQuotedPrintable()) {
            // Soft line breaks: a trailing '=' joins the next line, even across blank lines.
            while (entry.value.endsWith('=')) {
                const int savedPos = scanner.pos();
                const int savedLine = scanner.line();
                bool joined = false;
                bool crossedBlank = false;
                while (scanner.next(&s, &e)) {
                    if (isBlank(d + s, d + e)) {
                        crossedBlank = true;
                        continue;
                    }
                    // Past a blank line only text that cannot start a property continues the value.
                    if (!startsWithIgnoringCase(d + s, d + e, "END:VCARD") && !startsWithIgnoringCase(d + s, d + e, "BEGIN:VCARD")
                        && !(crossedBlank && looksLikePropertyStart(d + s, d + e))) {
                        entry.value.chop(1);
                        entry.value.append(d + s, e - s);
                        joined = true;
                    }
                    break;
                }
                if (!joined) {
                    scanner.restore(savedPos, savedLine);
                    break;
                }
            }
        } else if (entry.isBase64()) {
            // 2.1 writers put base64 on unindented lines, ended by a blank line.
            while (scanner.peek(&s, &e) && !memchr(d + s, ':', size_t(e - s))) {
                scanner.advance();
                if (isBlank(d + s, d + e)) {
                    break; // the blank line belongs to the value
                }
                entry.value.append(QByteArray(d + s, e - s).trimmed());
            }
        }
        entry.begin = start;
        entry.end = scanner.pos();
        entry.line = line;
        card.entries.append(entry);
    }
    if (inCard) {
        report(vcardMessage("The card in", fileName, "line", card.line, "has no END; it ends with the file"));
        closeCard(document.size());
    }
    return cards;
}

}
