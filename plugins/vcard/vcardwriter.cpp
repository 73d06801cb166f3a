/*
 * Turns property values into vCard content lines and splices bytes into an existing document. Text
 * is escaped first, by escapeText() or escapeList(), and then goes to contentLine(), which chooses
 * between plain folding and quoted-printable by version and content. The finished lines can serve
 * as replacements for applyEdits(). The methods are static and share no state, so the same version
 * must be passed to the escaping and to contentLine().
 */
#include "vcardwriter.h"

#include <algorithm>

namespace Zelvo
{
namespace
{
const int MaxLineOctets = 75;

// Folds after at most 75 octets without cutting a UTF-8 sequence.
QByteArray folded(const QByteArray &line, const QByteArray &eol)
{
    if (line.size() <= MaxLineOctets) {
        return line + eol;
    }
    QByteArray result;
    int pos = 0;
    int limit = MaxLineOctets;
    // 200 ASCII octets become pieces of 75, 74 and 51, the last two each after a blank. The line
    // ending is not counted.
    while (line.size() - pos > limit) {
        int cut = pos + limit;
        // Steps back while the next piece would begin with a UTF-8 continuation byte (10xxxxxx).
        // Stopping at pos + 1 keeps each piece non-empty, so the outer loop ends even on malformed
        // input.
        while (cut > pos + 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        result += line.mid(pos, cut - pos) + eol + ' ';
        pos = cut;
        limit = MaxLineOctets - 1; // the leading blank counts
    }
    return result + line.mid(pos) + eol;
}

QByteArray quotedPrintable(const QByteArray &bytes, int headLength, const QByteArray &eol)
{
    static const char hexDigits[] = "0123456789ABCDEF";
    QByteArray result;
    int lineLength = headLength;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        QByteArray piece;
        // ':' too, so that no continuation line can look like "END:VCARD".
        if (c >= 33 && c <= 126 && c != '=' && c != ':') {
            piece = QByteArray(1, ch);
        } else if (c == ' ') {
            piece = QByteArray(1, ' ');
        } else {
            piece = QByteArray("=") + hexDigits[c >> 4] + hexDigits[c & 15];
        }
        // One column stays free for the '=' of a soft line break. A three-character escape such as
        // =C3 moves to the next line whole, never split.
        if (lineLength + piece.size() > MaxLineOctets - 1) {
            result += '=' + eol;
            lineLength = 0;
            // A line that starts with a blank would read as a folded one.
            if (c == ' ') {
                piece = QByteArray("=20");
            }
        }
        result += piece;
        lineLength += piece.size();
    }
    return result;
}

bool isEncodingParameter(const QPair<QByteArray, QByteArray> &param)
{
    if (param.first == "ENCODING" || param.first == "CHARSET") {
        return true;
    }
    // A parameter without a name is a bare value, as in TEL;QUOTED-PRINTABLE, and only then does
    // the value decide.
    if (!param.first.isEmpty()) {
        return false;
    }
    const QByteArray bare = param.second.toUpper();
    return bare == "QUOTED-PRINTABLE" || bare == "8BIT" || bare == "7BIT";
}
}

QByteArray VCardWriter::lineEnding(const QByteArray &document, const VCardCard &card)
{
    // The first line break inside the card decides for the whole card.
    for (int i = card.begin; i < card.end && i < document.size(); ++i) {
        if (document[i] == '\n') {
            return QByteArrayLiteral("\n");
        }
        if (document[i] == '\r') {
            if (i + 1 < document.size() && document[i + 1] == '\n') {
                return QByteArrayLiteral("\r\n");
            }
            // Some exporters double the CR; a lone CR here would join lines for readers that split at LF.
            if (i + 2 < document.size() && document[i + 1] == '\r' && document[i + 2] == '\n') {
                return QByteArrayLiteral("\r\r\n");
            }
            return QByteArrayLiteral("\r");
        }
    }
    return QByteArrayLiteral("\r\n");
}

QByteArray VCardWriter::contentLine(
    const QByteArray &group, const QByteArray &name, const Parameters &params, const QString &escapedValue, const QByteArray &version, const QByteArray &eol)
{
    QByteArray head = group.isEmpty() ? name : group + '.' + name;
    for (const auto &param : params) {
        if (isEncodingParameter(param)) {
            continue;
        }
        head += ';' + (param.first.isEmpty() ? param.second : param.first + '=' + param.second);
    }
    const QByteArray value = escapedValue.toUtf8();
    // Line breaks fail this test too, so a 2.1 value that holds one is written with =0A instead of
    // ending the content line early.
    const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\n' && c != '\r'; });
    if (version == "2.1" && !ascii) {
        // The head's length, colon included, is handed on because the first encoded line shares
        // its columns with the head.
        head += ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:";
        return head + quotedPrintable(value, head.size(), eol) + eol;
    }
    return folded(head + ':' + value, eol);
}

QString VCardWriter::escapeText(const QString &text, const QByteArray &version)
{
    QString result;
    result.reserve(text.size());
    const bool old = version == "2.1";
    // Each character is handled once, so the added backslashes are not escaped again. The text
    // a,b;c becomes a\,b\;c for 3.0 and a,b\;c for 2.1.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            result += QStringLiteral("\\\\");
            break;
        case ';':
            result += QStringLiteral("\\;");
            break;
        case ',':
            result += old ? QStringLiteral(",") : QStringLiteral("\\,");
            break;
        case '\n':
            // 2.1 carries line breaks through quoted-printable, which contentLine() picks.
            result += old ? QStringLiteral("\n") : QStringLiteral("\\n");
            break;
        // Dropped, so that a CRLF in the text yields one line break, from its LF.
        case '\r':
            break;
        default:
            result += c;
        }
    }
    return result;
}

QString VCardWriter::escapeList(const QStringList &values, const QByteArray &version)
{
    QStringList escaped;
    for (const QString &value : values) {
        QString item = escapeText(value, version);
        // escapeText() leaves commas bare for 2.1, but here a comma also separates the items:
        // "a,b" and "c" must give a\,b,c.
        if (version == "2.1") {
            item.replace(QLatin1Char(','), QLatin1String("\\,"));
        }
        escaped.append(item);
    }
    return escaped.join(QLatin1Char(','));
}

QByteArray VCardWriter::applyEdits(const QByteArray &document, QList<Edit> edits)
{
    // Working from the end backwards keeps the offsets of the remaining edits valid. At the same
    // begin the longer range goes first: with [5, 9) replaced and an insertion at 5, the inserted
    // text lands before the new text instead of being overwritten by it.
    std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.begin > b.begin || (a.begin == b.begin && a.end > b.end); });
    QByteArray result = document;
    for (const Edit &edit : edits) {
        result.replace(int(edit.begin), int(edit.end - edit.begin), edit.replacement);
    }
    return result;
}

}
