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
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

namespace Zelvo
{
namespace MatchKeys
{
struct PhoneEntry
{
    bool parsed = false;
    // A plus sign and digits that the search has not handed to the library: if the library
    // reads a number from it, its national number is one that forEachNational() names.
    // Read only when a comparison cannot do without.
    bool deferred = false;
    bool mayLosePrefix = false; // of the kind PlusDigits::SplitOrShorter
    std::unique_ptr<PhoneNumber> number; // when parsed
    QString national; // country code and national significant number, when parsed
    QString digits; // the digits as written
};

namespace
{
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
thread_local Cache<Phone> t_phones;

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

QString digitsOf(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit()) {
            digits.append(QChar(QLatin1Char('0' + c.digitValue())));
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
    QStringList digits; // the prefixes that are only digits: the library takes off just those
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
                if (!prefixes.digits.contains(pattern)) {
                    prefixes.digits.append(pattern);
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
PlusDigits plusDigitsKind(const QString &digits)
{
    // Without a calling code the library reads the digits again as if the plus were not
    // there (as a national number or after an international prefix).
    if (!nationalPrefixPatterns() || digits.startsWith(QLatin1Char('0'))) {
        return PlusDigits::Parse;
    }
    bool hasCode = false;
    bool prefixed = false;
    int code = 0;
    for (int length = 1; length <= 3 && length <= digits.size(); ++length) {
        code = code * 10 + digits.at(length - 1).unicode() - '0';
        const CodePrefixes *prefixes = codePrefixes(code);
        if (!prefixes) {
            continue;
        }
        hasCode = true;
        const QStringRef national = digits.midRef(length);
        if (!prefixes->others.pattern().isEmpty()
            && (!prefixes->others.isValid()
                || prefixes->others.match(national, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchoredMatchOption).hasMatch())) {
            return PlusDigits::Parse;
        }
        for (const QString &prefix : prefixes->digits) {
            prefixed = prefixed || national.startsWith(prefix);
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
void forEachNational(QStringView digits, PlusDigits kind, Use use)
{
    for (int length = 1; length <= 3 && length < digits.size(); ++length) {
        const QStringView code = digits.left(length);
        const QStringView national = digits.mid(length);
        use(code, national);
        if (kind != PlusDigits::SplitOrShorter) {
            continue;
        }
        if (const CodePrefixes *prefixes = codePrefixes(code.toInt())) {
            // A copy: use() may look up other codes.
            const QStringList digitPrefixes = prefixes->digits;
            for (const QString &prefix : digitPrefixes) {
                if (national.size() > prefix.size() && national.startsWith(prefix)) {
                    use(code, national.mid(prefix.size()));
                }
            }
        }
    }
}

Phone computePhone(const QString &text, const std::string &region, bool shortcuts)
{
    auto entry = QSharedPointer<PhoneEntry>::create();
    entry->digits = digitsOf(text);
    if (shortcuts && region == "ZZ" && unreadableWithoutRegion(text)) {
        return entry;
    }
    const std::string shortForm = shortcuts ? plusAndDigits(text) : std::string();
    const PhoneNumberUtil *util = PhoneNumberUtil::GetInstance();
    auto number = std::make_unique<PhoneNumber>();
    if (util->Parse(shortForm.empty() ? text.toStdString() : shortForm, region, number.get()) == PhoneNumberUtil::NO_PARSING_ERROR) {
        std::string nsn;
        util->GetNationalSignificantNumber(*number, &nsn);
        entry->parsed = true;
        entry->national = QString::number(number->country_code()) % QLatin1Char('/') % QString::fromStdString(nsn);
        entry->number = std::move(number);
    }
    return entry;
}

Phone phoneOf(const QString &text)
{
    return computePhone(text, phoneRegion(), true);
}

// As the search keeps a number: a plus sign and digits whose national number, if the library
// reads one, is among a few made of the digits is kept unread.
Phone searchPhone(const QString &text, const std::string &region)
{
    const std::string shortForm = plusAndDigits(text);
    if (!shortForm.empty()) {
        const QString digits = QString::fromLatin1(shortForm.data() + 1, int(shortForm.size()) - 1);
        const PlusDigits kind = plusDigitsKind(digits);
        if (kind != PlusDigits::Parse) {
            auto entry = QSharedPointer<PhoneEntry>::create();
            entry->deferred = true;
            entry->mayLosePrefix = kind == PlusDigits::SplitOrShorter;
            entry->digits = digits;
            return entry;
        }
    }
    return computePhone(text, region, true);
}

Phone searchPhoneOf(const QString &text)
{
    return searchPhone(text, phoneRegion());
}

PlusDigits kindOf(const PhoneEntry &unread)
{
    return unread.mayLosePrefix ? PlusDigits::SplitOrShorter : PlusDigits::Split;
}

// Whether @p national ("code/number") is one that the unread number may be read as.
bool mayBeReadAs(const PhoneEntry &unread, const QString &national)
{
    bool found = false;
    forEachNational(unread.digits, kindOf(unread), [&](QStringView code, QStringView number) {
        found = found
            || (national.size() == code.size() + 1 + number.size() && QStringView(national).left(code.size()) == code
                && national.at(code.size()) == QLatin1Char('/') && QStringView(national).mid(code.size() + 1) == number);
    });
    return found;
}

bool mayBeReadAlike(const PhoneEntry &a, const PhoneEntry &b)
{
    bool found = false;
    forEachNational(a.digits, kindOf(a), [&](QStringView codeA, QStringView numberA) {
        forEachNational(b.digits, kindOf(b), [&](QStringView codeB, QStringView numberB) {
            found = found || (codeA == codeB && numberA == numberB);
        });
    });
    return found;
}

bool samePhoneIn(const Phone &a, const Phone &b, const std::string &region)
{
    if (a->deferred || b->deferred) {
        const Phone &unread = a->deferred ? a : b;
        const Phone &other = a->deferred ? b : a;
        // Against an unparsed number only the digits count.
        if (!other->deferred && !other->parsed) {
            return !a->digits.isEmpty() && a->digits == b->digits;
        }
        const auto read = [&region](const Phone &p) { return p->deferred ? computePhone(QLatin1Char('+') + p->digits, region, true) : p; };
        if (other->deferred) {
            // The same digits are the same text for the library; two numbers that cannot be
            // read as one national number are never one.
            if (a->digits == b->digits) {
                return !a->digits.isEmpty();
            }
            if ((!a->mayLosePrefix && !b->mayLosePrefix) || !mayBeReadAlike(*a, *b)) {
                return false;
            }
            return samePhoneIn(read(a), read(b), region);
        }
        if (unread->digits != other->digits && !mayBeReadAs(*unread, other->national)) {
            return false;
        }
        return samePhoneIn(read(unread), other, region);
    }
    if (!a->parsed || !b->parsed) {
        return !a->digits.isEmpty() && a->digits == b->digits;
    }
    // Equal country code and national number are necessary for either kind of match, and
    // much cheaper to check than asking the library.
    if (a->national != b->national) {
        return false;
    }
    const PhoneNumberUtil::MatchType type = PhoneNumberUtil::GetInstance()->IsNumberMatch(*a->number, *b->number);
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
    const Phone p = computePhone(number, region.toStdString(), shortcuts);
    if (!p->parsed) {
        return QLatin1String("digits ") + p->digits;
    }
    return QLatin1String("number ") + p->national + QLatin1String(" extension ") + QString::fromStdString(p->number->extension())
        + QLatin1String(" leading zeros ") + QString::number(p->number->italian_leading_zero() ? p->number->number_of_leading_zeros() : 0)
        + QLatin1String(" digits ") + p->digits;
}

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

Phone phone(const QString &number)
{
    return t_phones.get(number, phoneOf);
}

bool samePhone(const Phone &a, const Phone &b)
{
    return samePhoneIn(a, b, phoneRegion());
}

QVector<bool> phoneMatches(const QStringList &numbers, const QString &region, bool shortcuts)
{
    const std::string in = region.toStdString();
    QVector<Phone> phones;
    for (const QString &number : numbers) {
        phones.append(shortcuts ? searchPhone(number, in) : computePhone(number, in, false));
    }
    QVector<bool> same;
    for (const Phone &a : qAsConst(phones)) {
        for (const Phone &b : qAsConst(phones)) {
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
        RecordKeys keys;
        keys.phones.append(searchPhone(number, in));
        hashes.emplace_back();
        keys.appendIndexHashes(&hashes.back());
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
    RecordKeys keys;
    keys.name = name(values.name);
    for (const QString &email : values.emails) {
        const QString key = normalizedEmail(email);
        if (!key.isEmpty() && !keys.emails.contains(key)) {
            keys.emails.append(key);
        }
    }
    QStringList phoneTexts; // the text of each of keys.phones
    for (const QString &number : values.phones) {
        if (phoneTexts.contains(number)) {
            continue;
        }
        const Phone p = makePhone(number);
        if (p->parsed || !p->digits.isEmpty()) {
            keys.phones.append(p);
            phoneTexts.append(number);
        }
    }
    return keys;
}

// FNV-1a over the key's kind and its UTF-16 text. A collision only adds a candidate pair,
// which the comparison then rejects.
class KeyHash
{
public:
    explicit KeyHash(char kind)
    {
        mix(quint64(quint8(kind)));
    }
    KeyHash &add(QStringView text)
    {
        for (const QChar c : text) {
            mix(c.unicode() & 0xff);
            mix(c.unicode() >> 8);
        }
        return *this;
    }
    quint64 value() const
    {
        return m_hash;
    }

private:
    void mix(quint64 unit)
    {
        m_hash ^= unit;
        m_hash *= 1099511628211ULL;
    }
    quint64 m_hash = 14695981039346656037ULL;
};

quint64 keyHash(char kind, const QString &text)
{
    return KeyHash(kind).add(text).value();
}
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
    if (!name.isEmpty()) {
        out->push_back(keyHash('a', name));
    }
    for (const QString &email : emails) {
        out->push_back(keyHash('e', email));
    }
    for (const Phone &p : phones) {
        if (p->parsed) {
            out->push_back(keyHash('n', p->national));
        } else if (p->deferred) {
            // Whatever the library would read, it is one of these.
            forEachNational(p->digits, kindOf(*p), [out](QStringView code, QStringView number) {
                out->push_back(KeyHash('n').add(code).add(u"/").add(number).value());
            });
        }
        // An unparsable number is compared by digits with parsed ones too.
        if (!p->digits.isEmpty()) {
            out->push_back(keyHash('d', p->digits));
        }
    }
}

QList<Match::MatchReason> compare(const RecordKeys &a, const RecordKeys &b)
{
    QList<Match::MatchReason> reasons;
    if (!a.name.isEmpty() && a.name == b.name) {
        reasons.append(Match::NameMatch);
    }
    for (const QString &email : a.emails) {
        if (b.emails.contains(email)) {
            reasons.append(Match::EmailMatch);
            break;
        }
    }
    bool phoneFound = false;
    for (const Phone &pa : a.phones) {
        for (const Phone &pb : b.phones) {
            if (samePhone(pa, pb)) {
                phoneFound = true;
                break;
            }
        }
        if (phoneFound) {
            reasons.append(Match::PhoneMatch);
            break;
        }
    }
    return reasons;
}
}
}
