#include "vlocalizedstring.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <dlfcn.h>
#include <libintl.h>

namespace
{
QString findLocaleDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("ZELVO_LOCALE_DIR");
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    // Found from where this library lies, not from the configured prefix, so that an install
    // tree moved elsewhere still finds its catalogues.
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&findLocaleDirectory), &info) && info.dli_fname) {
        const QDir libraryDir = QFileInfo(QFile::decodeName(info.dli_fname)).absoluteDir();
        // The installed layout first; the build tree keeps share/ beside lib/.
        const QStringList candidates{QStringLiteral(ZELVO_LOCALE_RELATIVE_DIR), QStringLiteral("../share/locale")};
        for (const QString &candidate : candidates) {
            const QString path = QDir::cleanPath(libraryDir.absoluteFilePath(candidate));
            if (QFileInfo(path).isDir()) {
                return path;
            }
        }
    }
    return QStringLiteral(ZELVO_INSTALL_LOCALE_DIR);
}

void bindDomain(const char *domain)
{
    static QMutex mutex;
    static QSet<QByteArray> bound;
    QMutexLocker locker(&mutex);
    const QByteArray name(domain);
    if (bound.contains(name)) {
        return;
    }
    bound.insert(name);
    bindtextdomain(domain, QFile::encodeName(VLocalizedString::localeDirectory()).constData());
    // Catalogues are UTF-8 and so are QStrings' sources, whatever the locale's own charset.
    bind_textdomain_codeset(domain, "UTF-8");
}

QString translate(const char *domain, const char *context, const char *text)
{
    if (!domain || !*domain || !*text) {
        return QString::fromUtf8(text);
    }
    bindDomain(domain);
    if (!context) {
        return QString::fromUtf8(dgettext(domain, text));
    }
    // gettext keeps a message context in front of the id, separated by EOT.
    const QByteArray key = QByteArray(context) + '\004' + text;
    const char *translated = dgettext(domain, key.constData());
    if (translated == key.constData()) {
        return QString::fromUtf8(text);
    }
    return QString::fromUtf8(translated);
}
} // namespace

VLocalizedString::VLocalizedString() = default;

VLocalizedString::VLocalizedString(const char *domain, const char *context, const char *text)
    : m_domain(domain)
    , m_context(context)
    , m_text(text)
{
}

VLocalizedString VLocalizedString::subs(const QString &value) const
{
    VLocalizedString result(*this);
    result.m_arguments.append(value);
    return result;
}

VLocalizedString VLocalizedString::subs(int value) const
{
    return subs(QString::number(value));
}

VLocalizedString VLocalizedString::subs(uint value) const
{
    return subs(QString::number(value));
}

VLocalizedString VLocalizedString::subs(long value) const
{
    return subs(QString::number(value));
}

VLocalizedString VLocalizedString::subs(ulong value) const
{
    return subs(QString::number(value));
}

VLocalizedString VLocalizedString::subs(qlonglong value) const
{
    return subs(QString::number(value));
}

VLocalizedString VLocalizedString::subs(qulonglong value) const
{
    return subs(QString::number(value));
}

VLocalizedString VLocalizedString::subs(double value, char format, int precision) const
{
    return subs(QString::number(value, format, precision));
}

VLocalizedString VLocalizedString::subs(QChar value) const
{
    return subs(QString(value));
}

QString VLocalizedString::toString() const
{
    if (!m_text) {
        return QString();
    }
    const QString translated = translate(m_domain, m_context, m_text);
    if (m_arguments.isEmpty()) {
        return translated;
    }

    // One pass: text that a value brings in is never scanned for placeholders again. The
    // longest number that names a value wins, so "%12" is the twelfth value when there are
    // twelve, and the first one followed by "2" otherwise.
    const auto isAsciiDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    QString result;
    result.reserve(translated.size());
    const int length = translated.size();
    int i = 0;
    while (i < length) {
        const QChar c = translated.at(i);
        if (c == QLatin1Char('%')) {
            int number = 0;
            int best = 0;
            int bestEnd = i;
            for (int end = i + 1; end < length && isAsciiDigit(translated.at(end)); ++end) {
                number = number * 10 + translated.at(end).digitValue();
                if (number == 0 || number > m_arguments.size()) {
                    break;
                }
                if (number >= 1) {
                    best = number;
                    bestEnd = end + 1;
                }
            }
            if (best > 0) {
                result += m_arguments.at(best - 1);
                i = bestEnd;
                continue;
            }
        }
        result += c;
        ++i;
    }
    return result;
}

bool VLocalizedString::isEmpty() const
{
    return !m_text || !*m_text;
}

QString VLocalizedString::localeDirectory()
{
    static const QString directory = findLocaleDirectory();
    return directory;
}

VLocalizedString vi18nd(const char *domain, const char *text)
{
    return VLocalizedString(domain, nullptr, text);
}

VLocalizedString vi18ndc(const char *domain, const char *context, const char *text)
{
    return VLocalizedString(domain, context, text);
}
