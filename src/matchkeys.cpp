#include "matchkeys_p.h"

#include <QHash>
#include <QLocale>
#include <QThread>

#include <phonenumbers/phonenumberutil.h>

#include <sched.h>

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
    PhoneNumber number;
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
    QStringList words = cleaned.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    words.sort();
    return words.join(QLatin1Char(' '));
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

Phone computePhone(const QString &text, const std::string &region, bool shortcuts)
{
    auto entry = QSharedPointer<PhoneEntry>::create();
    entry->digits = digitsOf(text);
    if (shortcuts && region == "ZZ" && unreadableWithoutRegion(text)) {
        return entry;
    }
    const std::string shortForm = shortcuts ? plusAndDigits(text) : std::string();
    const PhoneNumberUtil *util = PhoneNumberUtil::GetInstance();
    if (util->Parse(shortForm.empty() ? text.toStdString() : shortForm, region, &entry->number) == PhoneNumberUtil::NO_PARSING_ERROR) {
        std::string nsn;
        util->GetNationalSignificantNumber(entry->number, &nsn);
        entry->parsed = true;
        entry->national = QString::number(entry->number.country_code()) % QLatin1Char('/') % QString::fromStdString(nsn);
    }
    return entry;
}

Phone phoneOf(const QString &text)
{
    return computePhone(text, phoneRegion(), true);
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
    return QLatin1String("number ") + p->national + QLatin1String(" extension ") + QString::fromStdString(p->number.extension())
        + QLatin1String(" leading zeros ") + QString::number(p->number.italian_leading_zero() ? p->number.number_of_leading_zeros() : 0)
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
    if (!a->parsed || !b->parsed) {
        return !a->digits.isEmpty() && a->digits == b->digits;
    }
    // Equal country code and national number are necessary for either kind of match, and
    // much cheaper to check than asking the library.
    if (a->national != b->national) {
        return false;
    }
    const PhoneNumberUtil::MatchType type = PhoneNumberUtil::GetInstance()->IsNumberMatch(a->number, b->number);
    return type == PhoneNumberUtil::EXACT_MATCH || type == PhoneNumberUtil::NSN_MATCH;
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
    for (const QString &number : values.phones) {
        if (keys.phoneTexts.contains(number)) {
            continue;
        }
        const Phone p = makePhone(number);
        if (p->parsed || !p->digits.isEmpty()) {
            keys.phones.append(p);
            keys.phoneTexts.append(number);
        }
    }
    return keys;
}

// FNV-1a over the key's kind and its UTF-16 text. A collision only adds a candidate pair,
// which the comparison then rejects.
quint64 keyHash(char kind, const QString &text)
{
    quint64 hash = 14695981039346656037ULL;
    const auto mix = [&hash](quint64 unit) {
        hash ^= unit;
        hash *= 1099511628211ULL;
    };
    mix(quint64(quint8(kind)));
    for (const QChar c : text) {
        mix(c.unicode() & 0xff);
        mix(c.unicode() >> 8);
    }
    return hash;
}
}

RecordKeys RecordKeys::of(const RecordValues &values)
{
    return keysOf(values, normalizedName, phone);
}

RecordKeys RecordKeys::computed(const RecordValues &values)
{
    return keysOf(values, computeNormalizedName, phoneOf);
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
    std::vector<std::thread> workers;
    for (int part = 1; part < parts; ++part) {
        workers.emplace_back(work, part);
    }
    work(0);
    for (std::thread &worker : workers) {
        worker.join();
    }
}

QStringList RecordKeys::indexKeys() const
{
    QStringList keys;
    if (!name.isEmpty()) {
        keys.append(QLatin1String("a:") + name);
    }
    for (const QString &email : emails) {
        keys.append(QLatin1String("e:") + email);
    }
    for (const Phone &p : phones) {
        if (p->parsed) {
            keys.append(QLatin1String("n:") + p->national);
        }
        // An unparsable number is compared by digits with parsed ones too.
        if (!p->digits.isEmpty()) {
            keys.append(QLatin1String("d:") + p->digits);
        }
    }
    return keys;
}

void RecordKeys::appendIndexHashes(std::vector<quint64> *out) const
{
    // The same keys as indexKeys(), without making their strings.
    if (!name.isEmpty()) {
        out->push_back(keyHash('a', name));
    }
    for (const QString &email : emails) {
        out->push_back(keyHash('e', email));
    }
    for (const Phone &p : phones) {
        if (p->parsed) {
            out->push_back(keyHash('n', p->national));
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
