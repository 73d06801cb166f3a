#include "matchkeys_p.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>

#include <phonenumbers/phonenumberutil.h>
#ifdef ZELVO_HAVE_PHONE_METADATA
#include <phonenumbers/phonemetadata.pb.h>

namespace i18n
{
namespace phonenumbers
{
// The numbering plans compiled into the library, which its PhoneNumberUtil reads too.
int metadata_size();
const void *metadata_get();
}
}
#endif

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

namespace Zelvo
{
namespace MatchKeys
{
namespace
{
enum PhoneFlag : quint8
{
    Parsed = 1,
    // A plus sign and digits that the search has not handed to the library: if the library
    // reads a number from it, its national number is one that forEachNational() names.
    // Read only when a comparison cannot do without.
    Deferred = 2,
    MayLosePrefix = 4, // of the kind PlusDigits::SplitOrShorter
};

// A number as the comparisons see it; all texts are ASCII.
struct PhoneEntry
{
    quint8 flags = 0;
    std::string digits; // the digits as written
    std::string national; // country code, "/" and national significant number, when parsed
    std::string number; // the library's number, serialised, when parsed
};

// A number as a record's keys hold it, or a PhoneEntry.
struct PhoneView
{
    PhoneView() = default;
    PhoneView(const PhoneEntry &entry)
        : flags(entry.flags)
        , digits(entry.digits)
        , national(entry.national)
        , number(entry.number)
    {
    }

    bool parsed() const
    {
        return flags & Parsed;
    }
    bool deferred() const
    {
        return flags & Deferred;
    }

    quint8 flags = 0;
    std::string_view digits;
    std::string_view national;
    std::string_view number;
};

// matchAt() is called for many pairs of the same records (a person against every other
// one), so the costly normalisations are remembered by their input text. The caches are
// per thread so that records can be compared on any thread without locking.
constexpr int s_maxCacheSize = 500000;

template<typename T>
class Cache
{
public:
    void put(const QString &key, const T &value)
    {
        if (m_hash.size() >= s_maxCacheSize) {
            m_hash.clear();
        }
        m_hash.insert(key, value);
    }

    template<typename Make>
    const T &get(const QString &key, Make make)
    {
        auto it = m_hash.constFind(key);
        if (it != m_hash.constEnd()) {
            return *it;
        }
        if (m_hash.size() >= s_maxCacheSize) {
            m_hash.clear();
        }
        return *m_hash.insert(key, make(key));
    }

private:
    QHash<QString, T> m_hash;
};

thread_local Cache<QString> t_names;
thread_local Cache<PhoneEntry> t_phones;

QString computeNormalizedName(const QString &name)
{
    // Folded after decomposing, as compatibility forms decompose to capitals too, and after
    // dropping the marks, as the iota subscript is a mark that folds to a letter. QChar folds
    // one character to one; full case folding also turns "ß" into "ss".
    const QString decomposed = name.normalized(QString::NormalizationForm_KD);
    QString cleaned;
    cleaned.reserve(decomposed.size());
    for (int i = 0; i < decomposed.size(); ++i) {
        uint cp = decomposed.at(i).unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(decomposed.at(i), decomposed.at(i + 1));
            ++i;
        }
        if (QChar::isMark(cp)) {
            continue;
        }
        cp = QChar::toCaseFolded(cp);
        if (cp == 0x00DF) {
            cleaned.append(QLatin1String("ss"));
        } else if (QChar::isLetter(cp) || QChar::isDigit(cp)) {
            if (QChar::requiresSurrogates(cp)) {
                cleaned.append(QChar(QChar::highSurrogate(cp)));
                cleaned.append(QChar(QChar::lowSurrogate(cp)));
            } else {
                cleaned.append(QChar(cp));
            }
        } else {
            cleaned.append(QLatin1Char(' '));
        }
    }
    // The words in order, joined by single blanks; sorted as views, without a string each.
    std::vector<QStringView> words;
    const QStringView all(cleaned);
    for (int at = 0; at < all.size();) {
        const int blank = int(all.indexOf(QLatin1Char(' '), at));
        const int end = blank < 0 ? int(all.size()) : blank;
        if (end > at) {
            words.push_back(all.mid(at, end - at));
        }
        at = end + 1;
    }
    std::sort(words.begin(), words.end(), [](QStringView a, QStringView b) { return a.compare(b) < 0; });
    QString joined;
    joined.reserve(cleaned.size());
    for (const QStringView word : words) {
        if (!joined.isEmpty()) {
            joined.append(QLatin1Char(' '));
        }
        joined.append(word);
    }
    return joined;
}

std::string digitsOf(const QString &text)
{
    std::string digits;
    for (const QChar c : text) {
        if (c.isDigit()) {
            digits.push_back(char('0' + c.digitValue()));
        }
    }
    return digits;
}

const std::string &phoneRegion()
{
    static const std::string region = defaultRegion().toStdString();
    return region;
}

// Without a region the library reads only numbers that begin with a plus sign: it takes the
// number from the first plus sign or decimal digit of the text (when the text names no phone
// context), and refuses it unless that is a plus. A text whose first such character is an
// ASCII digit, after nothing but other ASCII characters, is therefore refused; telling so
// here spares the library's regular expressions, which are most of the cost of a number.
bool unreadableWithoutRegion(const QString &text)
{
    if (text.contains(QLatin1String("phone-context"), Qt::CaseInsensitive)) {
        return false;
    }
    for (const QChar c : text) {
        const ushort unit = c.unicode();
        if (unit >= '0' && unit <= '9') {
            return true;
        }
        if (unit == '+' || unit >= 0x80) {
            return false;
        }
    }
    return false;
}

// A plus sign followed by nothing but ASCII digits, blanks, dashes, dots, slashes and brackets
// reads as the plus sign and its digits alone: the library reads such a text's digits once
// it has found the plus (none of these characters can start an extension or a second
// number), and its regular expressions cost a third less on the short form. Empty when the
// text has another form.
std::string plusAndDigits(const QString &text)
{
    // The library refuses longer texts before reading them.
    constexpr int maxLength = 250;
    if (text.size() > maxLength || !text.startsWith(QLatin1Char('+'))) {
        return std::string();
    }
    std::string form(1, '+');
    for (int i = 1; i < text.size(); ++i) {
        const ushort unit = text.at(i).unicode();
        if (unit >= '0' && unit <= '9') {
            form.push_back(char(unit));
        } else if (unit != ' ' && unit != '-' && unit != '.' && unit != '/' && unit != '(' && unit != ')') {
            return std::string();
        }
    }
    return form;
}

// What the library may take off the start of a number's national part once it has read the
// calling code: each plan's pattern of national prefixes for parsing (or, lacking one, its
// national prefix), by calling code; null when the plans cannot be read.
const QHash<int, QStringList> *nationalPrefixPatterns()
{
    static const std::unique_ptr<const QHash<int, QStringList>> patterns = []() -> std::unique_ptr<const QHash<int, QStringList>> {
#ifdef ZELVO_HAVE_PHONE_METADATA
        i18n::phonenumbers::PhoneMetadataCollection plans;
        if (!plans.ParseFromArray(i18n::phonenumbers::metadata_get(), i18n::phonenumbers::metadata_size()) || plans.metadata_size() == 0) {
            return nullptr;
        }
        auto byCode = std::make_unique<QHash<int, QStringList>>();
        for (const i18n::phonenumbers::PhoneMetadata &plan : plans.metadata()) {
            const std::string &pattern = plan.national_prefix_for_parsing().empty() ? plan.national_prefix() : plan.national_prefix_for_parsing();
            QStringList &codePatterns = (*byCode)[plan.country_code()];
            if (!pattern.empty()) {
                codePatterns.append(QString::fromStdString(pattern));
            }
        }
        return byCode;
#else
        return nullptr;
#endif
    }();
    return patterns.get();
}

// A calling code's national prefixes as the search tests them.
struct CodePrefixes
{
    std::vector<std::string> digits; // the prefixes that are only digits: the library takes off just those
    QRegularExpression others; // the other patterns as one; an empty pattern when there are none
};

// Each thread compiles its own expressions, so that no two threads match with one object.
thread_local QHash<int, CodePrefixes> t_codePrefixes;

// Null when @p code is no calling code.
const CodePrefixes *codePrefixes(int code)
{
    auto it = t_codePrefixes.find(code);
    if (it == t_codePrefixes.end()) {
        const QHash<int, QStringList> *plans = nationalPrefixPatterns();
        if (!plans || !plans->contains(code)) {
            return nullptr;
        }
        CodePrefixes prefixes;
        QStringList others;
        for (const QString &pattern : plans->value(code)) {
            if (std::all_of(pattern.cbegin(), pattern.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })) {
                const std::string digits = pattern.toStdString();
                if (std::find(prefixes.digits.cbegin(), prefixes.digits.cend(), digits) == prefixes.digits.cend()) {
                    prefixes.digits.push_back(digits);
                }
            } else if (!others.contains(pattern)) {
                others.append(pattern);
            }
        }
        if (!others.isEmpty()) {
            // A match that takes nothing leaves the number as it is; the look-behind makes
            // the expression find a match that takes at least one digit, if there is one.
            prefixes.others = QRegularExpression(QLatin1String("(?:") + others.join(QLatin1Char('|')) + QLatin1String(")(?<=.)"));
        }
        it = t_codePrefixes.insert(code, prefixes);
    }
    return &*it;
}

// How the search may keep a plus sign and digits without asking the library.
enum class PlusDigits
{
    Parse, // it cannot: the library reads them
    Split, // if the library reads a number, its national number is the digits after the calling code
    SplitOrShorter, // that, or those digits less one of the calling code's national prefixes
};

// The library reads the calling code as the first one to three digits that name one, and then
// changes the rest only where a pattern of national prefixes of the code's plan matches some
// of the rest's first digits: a prefix that is only digits is then taken off, any other
// pattern may rewrite the number. Every code the digits could begin with is looked at, and
// the patterns of every plan of a code.
bool startsWith(std::string_view text, std::string_view start)
{
    return text.substr(0, start.size()) == start;
}

PlusDigits plusDigitsKind(std::string_view digits)
{
    // Without a calling code the library reads the digits again as if the plus were not
    // there (as a national number or after an international prefix).
    if (!nationalPrefixPatterns() || startsWith(digits, "0")) {
        return PlusDigits::Parse;
    }
    bool hasCode = false;
    bool prefixed = false;
    int code = 0;
    for (std::size_t length = 1; length <= 3 && length <= digits.size(); ++length) {
        code = code * 10 + digits[length - 1] - '0';
        const CodePrefixes *prefixes = codePrefixes(code);
        if (!prefixes) {
            continue;
        }
        hasCode = true;
        const std::string_view national = digits.substr(length);
        if (!prefixes->others.pattern().isEmpty()
            && (!prefixes->others.isValid()
                || prefixes->others
                       .match(QString::fromLatin1(national.data(), int(national.size())), 0, QRegularExpression::NormalMatch,
                           QRegularExpression::AnchoredMatchOption)
                       .hasMatch())) {
            return PlusDigits::Parse;
        }
        for (const std::string &prefix : prefixes->digits) {
            prefixed = prefixed || startsWith(national, prefix);
        }
    }
    if (!hasCode) {
        return PlusDigits::Parse;
    }
    return prefixed ? PlusDigits::SplitOrShorter : PlusDigits::Split;
}

// Calls @p use(code, national) for every national number ("code/number") the library may read
// from a plus sign and @p digits of the kind @p kind.
template<typename Use>
void forEachNational(std::string_view digits, PlusDigits kind, Use use)
{
    int codeValue = 0;
    for (std::size_t length = 1; length <= 3 && length < digits.size(); ++length) {
        codeValue = codeValue * 10 + digits[length - 1] - '0';
        const std::string_view code = digits.substr(0, length);
        const std::string_view national = digits.substr(length);
        use(code, national);
        if (kind != PlusDigits::SplitOrShorter) {
            continue;
        }
        if (const CodePrefixes *prefixes = codePrefixes(codeValue)) {
            // A copy: use() may look up other codes.
            const std::vector<std::string> digitPrefixes = prefixes->digits;
            for (const std::string &prefix : digitPrefixes) {
                if (national.size() > prefix.size() && startsWith(national, prefix)) {
                    use(code, national.substr(prefix.size()));
                }
            }
        }
    }
}

PhoneEntry computePhone(const QString &text, const std::string &region, bool shortcuts)
{
    PhoneEntry entry;
    entry.digits = digitsOf(text);
    if (shortcuts && region == "ZZ" && unreadableWithoutRegion(text)) {
        return entry;
    }
    const std::string shortForm = shortcuts ? plusAndDigits(text) : std::string();
    const PhoneNumberUtil *util = PhoneNumberUtil::GetInstance();
    PhoneNumber number;
    if (util->Parse(shortForm.empty() ? text.toStdString() : shortForm, region, &number) == PhoneNumberUtil::NO_PARSING_ERROR) {
        std::string nsn;
        util->GetNationalSignificantNumber(number, &nsn);
        entry.flags |= Parsed;
        entry.national = std::to_string(number.country_code()) + '/' + nsn;
        // A dozen bytes instead of the library's object and its strings.
        number.SerializeToString(&entry.number);
    }
    return entry;
}

PhoneEntry phoneOf(const QString &text)
{
    return computePhone(text, phoneRegion(), true);
}

// As the search keeps a number: a plus sign and digits whose national number, if the library
// reads one, is among a few made of the digits is kept unread.
PhoneEntry searchPhone(const QString &text, const std::string &region)
{
    std::string shortForm = plusAndDigits(text);
    if (!shortForm.empty()) {
        const PlusDigits kind = plusDigitsKind(std::string_view(shortForm).substr(1));
        if (kind != PlusDigits::Parse) {
            PhoneEntry entry;
            entry.flags = Deferred | (kind == PlusDigits::SplitOrShorter ? MayLosePrefix : 0);
            shortForm.erase(0, 1);
            entry.digits = std::move(shortForm);
            return entry;
        }
    }
    return computePhone(text, region, true);
}

PhoneEntry searchPhoneOf(const QString &text)
{
    return searchPhone(text, phoneRegion());
}

PlusDigits kindOf(const PhoneView &unread)
{
    return (unread.flags & MayLosePrefix) ? PlusDigits::SplitOrShorter : PlusDigits::Split;
}

// Whether @p national ("code/number") is one that the unread number may be read as.
bool mayBeReadAs(const PhoneView &unread, std::string_view national)
{
    bool found = false;
    forEachNational(unread.digits, kindOf(unread), [&](std::string_view code, std::string_view number) {
        found = found
            || (national.size() == code.size() + 1 + number.size() && national.substr(0, code.size()) == code && national[code.size()] == '/'
                && national.substr(code.size() + 1) == number);
    });
    return found;
}

bool mayBeReadAlike(const PhoneView &a, const PhoneView &b)
{
    bool found = false;
    forEachNational(a.digits, kindOf(a), [&](std::string_view codeA, std::string_view numberA) {
        forEachNational(b.digits, kindOf(b), [&](std::string_view codeB, std::string_view numberB) {
            found = found || (codeA == codeB && numberA == numberB);
        });
    });
    return found;
}

bool samePhoneIn(const PhoneView &a, const PhoneView &b, const std::string &region)
{
    if (a.deferred() || b.deferred()) {
        const PhoneView &unread = a.deferred() ? a : b;
        const PhoneView &other = a.deferred() ? b : a;
        // Against an unparsed number only the digits count.
        if (!other.deferred() && !other.parsed()) {
            return !a.digits.empty() && a.digits == b.digits;
        }
        const auto read = [&region](const PhoneView &p) {
            const std::string text = '+' + std::string(p.digits);
            return computePhone(QString::fromLatin1(text.data(), int(text.size())), region, true);
        };
        if (other.deferred()) {
            // The same digits are the same text for the library; two numbers that cannot be
            // read as one national number are never one.
            if (a.digits == b.digits) {
                return !a.digits.empty();
            }
            if ((!(a.flags & MayLosePrefix) && !(b.flags & MayLosePrefix)) || !mayBeReadAlike(a, b)) {
                return false;
            }
            return samePhoneIn(read(a), read(b), region);
        }
        if (unread.digits != other.digits && !mayBeReadAs(unread, other.national)) {
            return false;
        }
        return samePhoneIn(read(unread), other, region);
    }
    if (!a.parsed() || !b.parsed()) {
        return !a.digits.empty() && a.digits == b.digits;
    }
    // Equal country code and national number are necessary for either kind of match, and
    // much cheaper to check than asking the library.
    if (a.national != b.national) {
        return false;
    }
    PhoneNumber numberA;
    PhoneNumber numberB;
    if (!numberA.ParseFromArray(a.number.data(), int(a.number.size())) || !numberB.ParseFromArray(b.number.data(), int(b.number.size()))) {
        return false;
    }
    const PhoneNumberUtil::MatchType type = PhoneNumberUtil::GetInstance()->IsNumberMatch(numberA, numberB);
    return type == PhoneNumberUtil::EXACT_MATCH || type == PhoneNumberUtil::NSN_MATCH;
}

QStringList toStrings(const QVariant &value)
{
    QStringList result;
    const QStringList list = value.toStringList();
    for (const QString &item : list) {
        const QString trimmed = item.trimmed();
        if (!trimmed.isEmpty()) {
            result.append(trimmed);
        }
    }
    return result;
}
}

QString defaultRegion()
{
    // QLocale::name() is "language_COUNTRY", or "C" for the neutral locale.
    const QString name = QLocale::system().name();
    const int underscore = name.indexOf(QLatin1Char('_'));
    if (underscore < 0) {
        return QStringLiteral("ZZ");
    }
    const QString code = name.mid(underscore + 1).toUpper();
    std::set<std::string> regions;
    PhoneNumberUtil::GetInstance()->GetSupportedRegions(&regions);
    return regions.count(code.toStdString()) ? code : QStringLiteral("ZZ");
}

QString phoneKey(const QString &number, const QString &region, bool shortcuts)
{
    const PhoneEntry p = computePhone(number, region.toStdString(), shortcuts);
    const QString digits = QString::fromStdString(p.digits);
    if (!(p.flags & Parsed)) {
        return QLatin1String("digits ") + digits;
    }
    PhoneNumber read;
    read.ParseFromString(p.number);
    return QLatin1String("number ") + QString::fromStdString(p.national) + QLatin1String(" extension ") + QString::fromStdString(read.extension())
        + QLatin1String(" leading zeros ") + QString::number(read.italian_leading_zero() ? read.number_of_leading_zeros() : 0)
        + QLatin1String(" digits ") + digits;
}

namespace
{
QString normalizedName(const QString &name)
{
    return t_names.get(name, computeNormalizedName);
}

QString normalizedEmail(const QString &address)
{
    QString text = address.trimmed();
    if (text.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) {
        text = text.mid(7).trimmed();
    }
    return text.toCaseFolded();
}

const PhoneEntry &phone(const QString &number)
{
    return t_phones.get(number, phoneOf);
}
}

// A record's keys in one block: its size (4 bytes), the name, the number of e-mail addresses
// and each of them, the number of phone numbers and for each its flags (a byte), digits,
// national number and the library's number. Each text is its length (a base-128 varint) and
// its bytes; the name and the addresses are a byte 0 and Latin-1 when every character fits,
// else a byte 1 and UTF-16, so that two keys are equal exactly when their bytes are.
struct KeysBlock
{
    class Reader
    {
    public:
        explicit Reader(const char *at)
            : m_at(at)
        {
        }
        quint32 count()
        {
            quint32 value = 0;
            for (int shift = 0;; shift += 7) {
                const quint8 byte = quint8(*m_at++);
                value |= quint32(byte & 0x7f) << shift;
                if (!(byte & 0x80)) {
                    return value;
                }
            }
        }
        std::string_view text()
        {
            const quint32 size = count();
            const std::string_view text(m_at, size);
            m_at += size;
            return text;
        }
        PhoneView phone()
        {
            PhoneView view;
            view.flags = quint8(*m_at++);
            view.digits = text();
            view.national = text();
            view.number = text();
            return view;
        }
        void skipPhone()
        {
            ++m_at;
            text();
            text();
            text();
        }

    private:
        const char *m_at;
    };

    // One at a time on a thread.
    class Writer
    {
    public:
        Writer()
            : m_out(m_bytes)
        {
            m_out.clear();
            m_out.append(4, '\0');
        }
        void count(quint32 value)
        {
            count(m_out, value);
        }
        void text(std::string_view text)
        {
            count(quint32(text.size()));
            m_out.append(text);
        }
        // A number's bytes as phone() writes them, to @p out, for bytes() to add later.
        static void phoneTo(std::string &out, const PhoneEntry &entry)
        {
            out.push_back(char(entry.flags));
            for (const std::string *text : {&entry.digits, &entry.national, &entry.number}) {
                count(out, quint32(text->size()));
                out.append(*text);
            }
        }
        void bytes(std::string_view bytes)
        {
            m_out.append(bytes);
        }
        void text(const QString &text)
        {
            if (text.isEmpty()) {
                count(0);
                return;
            }
            const bool latin1 = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
            count(quint32(1 + text.size() * (latin1 ? 1 : 2)));
            m_out.push_back(latin1 ? '\0' : '\1');
            // Written in place: a byte at a time through the string is slow enough to show in
            // Match::matchAt, which makes both records' keys on every call.
            const std::size_t at = m_out.size();
            m_out.resize(at + std::size_t(text.size()) * (latin1 ? 1 : 2));
            char *out = &m_out[at];
            for (const QChar c : text) {
                *out++ = char(c.unicode() & 0xff);
                if (!latin1) {
                    *out++ = char(c.unicode() >> 8);
                }
            }
        }
        void phone(const PhoneEntry &entry)
        {
            phoneTo(m_out, entry);
        }
        RecordKeys finished()
        {
            const quint32 size = quint32(m_out.size());
            std::memcpy(&m_out[0], &size, sizeof(size));
            RecordKeys keys;
            keys.m_block = new char[size];
            std::memcpy(keys.m_block, m_out.data(), size);
            return keys;
        }

    private:
        static void count(std::string &out, quint32 value)
        {
            while (value >= 0x80) {
                out.push_back(char(quint8(value) | 0x80));
                value >>= 7;
            }
            out.push_back(char(value));
        }

        // Each thread's, so that making a block allocates nothing but the block; looked up once
        // per block, not per byte.
        static thread_local std::string m_bytes;
        std::string &m_out;
    };

    static const char *begin(const RecordKeys &keys)
    {
        static const char empty[] = {4, 0, 0, 0, 0, 0, 0};
        return keys.m_block ? keys.m_block : empty;
    }
    static quint32 size(const char *block)
    {
        quint32 size;
        std::memcpy(&size, block, sizeof(size));
        return size;
    }
    static char *copy(const char *block)
    {
        if (!block) {
            return nullptr;
        }
        char *copied = new char[size(block)];
        std::memcpy(copied, block, size(block));
        return copied;
    }

    // Calls name(text), email(text) for each address, phone(view) for each number.
    template<typename Name, typename Email, typename Phone>
    static void read(const RecordKeys &keys, Name name, Email email, Phone phone)
    {
        Reader reader(begin(keys) + 4);
        name(reader.text());
        for (quint32 emails = reader.count(); emails > 0; --emails) {
            email(reader.text());
        }
        for (quint32 phones = reader.count(); phones > 0; --phones) {
            phone(reader.phone());
        }
    }
};

thread_local std::string KeysBlock::Writer::m_bytes;

RecordKeys::RecordKeys(const RecordKeys &other)
    : m_block(KeysBlock::copy(other.m_block))
{
}

RecordKeys::RecordKeys(RecordKeys &&other) noexcept
    : m_block(other.m_block)
{
    other.m_block = nullptr;
}

RecordKeys &RecordKeys::operator=(RecordKeys other) noexcept
{
    std::swap(m_block, other.m_block);
    return *this;
}

RecordKeys::~RecordKeys()
{
    delete[] m_block;
}

QVector<bool> phoneMatches(const QStringList &numbers, const QString &region, bool shortcuts)
{
    const std::string in = region.toStdString();
    std::vector<PhoneEntry> phones;
    for (const QString &number : numbers) {
        phones.push_back(shortcuts ? searchPhone(number, in) : computePhone(number, in, false));
    }
    QVector<bool> same;
    for (const PhoneEntry &a : phones) {
        for (const PhoneEntry &b : phones) {
            same.append(samePhoneIn(a, b, in));
        }
    }
    return same;
}

QVector<bool> phoneIndexPairs(const QStringList &numbers, const QString &region)
{
    const std::string in = region.toStdString();
    std::vector<std::vector<quint64>> hashes;
    for (const QString &number : numbers) {
        KeysBlock::Writer writer;
        writer.text(QString());
        writer.count(0);
        writer.count(1);
        writer.phone(searchPhone(number, in));
        hashes.emplace_back();
        writer.finished().appendIndexHashes(&hashes.back());
    }
    QVector<bool> together;
    for (const std::vector<quint64> &a : hashes) {
        for (const std::vector<quint64> &b : hashes) {
            together.append(std::any_of(a.cbegin(), a.cend(), [&b](quint64 hash) { return std::find(b.cbegin(), b.cend(), hash) != b.cend(); }));
        }
    }
    return together;
}

QStringList values(const AbstractContact::Ptr &record, const QString &allKey, const QString &singleKey)
{
    QStringList result = toStrings(record->customProperty(allKey));
    if (result.isEmpty()) {
        result = toStrings(record->customProperty(singleKey));
    }
    return result;
}

RecordValues RecordValues::of(const AbstractContact::Ptr &record)
{
    RecordValues values;
    if (record) {
        values.name = record->customProperty(AbstractContact::NameProperty).toString();
        values.emails = MatchKeys::values(record, AbstractContact::AllEmailsProperty, AbstractContact::EmailProperty);
        values.phones = MatchKeys::values(record, AbstractContact::AllPhoneNumbersProperty, AbstractContact::PhoneNumberProperty);
    }
    return values;
}

RecordKeys RecordKeys::of(const AbstractContact::Ptr &record)
{
    return of(RecordValues::of(record));
}

namespace
{
template<typename Name, typename MakePhone>
RecordKeys keysOf(const RecordValues &values, Name name, MakePhone makePhone)
{
    KeysBlock::Writer writer;
    writer.text(name(values.name));
    QStringList emails;
    for (const QString &email : values.emails) {
        const QString key = normalizedEmail(email);
        if (!key.isEmpty() && !emails.contains(key)) {
            emails.append(key);
        }
    }
    writer.count(quint32(emails.size()));
    for (const QString &email : qAsConst(emails)) {
        writer.text(email);
    }
    // The numbers' bytes wait here until their count is written: no copy of each entry.
    static thread_local std::string t_phoneBytes;
    std::string &phoneBytes = t_phoneBytes;
    phoneBytes.clear();
    quint32 phones = 0;
    QStringList phoneTexts; // the text of each number kept
    for (const QString &number : values.phones) {
        if (phoneTexts.contains(number)) {
            continue;
        }
        decltype(auto) p = makePhone(number);
        if ((p.flags & Parsed) || !p.digits.empty()) {
            KeysBlock::Writer::phoneTo(phoneBytes, p);
            ++phones;
            phoneTexts.append(number);
        }
    }
    writer.count(phones);
    writer.bytes(phoneBytes);
    return writer.finished();
}

// FNV-1a over the key's kind and its bytes. A collision only adds a candidate pair, which
// the comparison then rejects.
class KeyHash
{
public:
    explicit KeyHash(char kind)
    {
        mix(quint8(kind));
    }
    KeyHash &add(std::string_view text)
    {
        for (const char c : text) {
            mix(quint8(c));
        }
        return *this;
    }
    quint64 value() const
    {
        return m_hash;
    }

private:
    void mix(quint8 byte)
    {
        m_hash ^= byte;
        m_hash *= 1099511628211ULL;
    }
    quint64 m_hash = 14695981039346656037ULL;
};
}

RecordKeys RecordKeys::of(const RecordValues &values)
{
    return keysOf(values, normalizedName, phone);
}

RecordKeys RecordKeys::computed(const RecordValues &values)
{
    return keysOf(values, computeNormalizedName, searchPhoneOf);
}

int usableCpus()
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        return qMax(1, CPU_COUNT(&allowed));
    }
    return qMax(1, QThread::idealThreadCount());
}

void runInParts(int parts, const std::function<void(int part)> &work)
{
    // The locale is read here, on the caller's thread, not by the first worker that parses.
    phoneRegion();
    nationalPrefixPatterns();
    std::vector<std::thread> workers;
    for (int part = 1; part < parts; ++part) {
        workers.emplace_back(work, part);
    }
    work(0);
    for (std::thread &worker : workers) {
        worker.join();
    }
}

void RecordKeys::appendIndexHashes(std::vector<quint64> *out) const
{
    KeysBlock::read(
        *this,
        [out](std::string_view name) {
            if (!name.empty()) {
                out->push_back(KeyHash('a').add(name).value());
            }
        },
        [out](std::string_view email) { out->push_back(KeyHash('e').add(email).value()); },
        [out](const PhoneView &p) {
            if (p.parsed()) {
                out->push_back(KeyHash('n').add(p.national).value());
            } else if (p.deferred()) {
                // Whatever the library would read, it is one of these.
                forEachNational(p.digits, kindOf(p), [out](std::string_view code, std::string_view number) {
                    out->push_back(KeyHash('n').add(code).add("/").add(number).value());
                });
            }
            // An unparsable number is compared by digits with parsed ones too.
            if (!p.digits.empty()) {
                out->push_back(KeyHash('d').add(p.digits).value());
            }
        });
}

int RecordKeys::count() const
{
    int keys = 0;
    KeysBlock::read(
        *this, [&keys](std::string_view name) { keys += name.empty() ? 0 : 1; }, [&keys](std::string_view) { ++keys; }, [&keys](const PhoneView &) { ++keys; });
    return keys;
}

QList<Match::MatchReason> compare(const RecordKeys &a, const RecordKeys &b)
{
    QList<Match::MatchReason> reasons;
    KeysBlock::Reader readerA(KeysBlock::begin(a) + 4);
    KeysBlock::Reader readerB(KeysBlock::begin(b) + 4);
    const std::string_view nameA = readerA.text();
    const std::string_view nameB = readerB.text();
    if (!nameA.empty() && nameA == nameB) {
        reasons.append(Match::NameMatch);
    }
    const quint32 emailsA = readerA.count();
    const quint32 emailsB = readerB.count();
    const KeysBlock::Reader emailsOfB = readerB;
    for (quint32 i = 0; i < emailsB; ++i) {
        readerB.text();
    }
    bool emailFound = false;
    for (quint32 i = 0; i < emailsA; ++i) {
        const std::string_view email = readerA.text();
        KeysBlock::Reader other = emailsOfB;
        for (quint32 j = 0; j < emailsB && !emailFound; ++j) {
            emailFound = other.text() == email;
        }
    }
    if (emailFound) {
        reasons.append(Match::EmailMatch);
    }
    const quint32 phonesA = readerA.count();
    const quint32 phonesB = readerB.count();
    bool phoneFound = false;
    for (quint32 i = 0; i < phonesA && !phoneFound; ++i) {
        const PhoneView pa = readerA.phone();
        KeysBlock::Reader other = readerB;
        for (quint32 j = 0; j < phonesB && !phoneFound; ++j) {
            phoneFound = samePhoneIn(pa, other.phone(), phoneRegion());
        }
    }
    if (phoneFound) {
        reasons.append(Match::PhoneMatch);
    }
    return reasons;
}
}
}
