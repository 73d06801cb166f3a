#ifndef ZELVO_VLOCALIZEDSTRING_H
#define ZELVO_VLOCALIZEDSTRING_H

#include <QString>
#include <QStringList>

#include <Zelvo/platform/zelvoplatform_export.h>

/**
 * A user-visible text, translated when it is turned into a QString.
 *
 * Texts are looked up with GNU gettext in a translation domain ("zelvo5" for Zelvo's widgets),
 * optionally under a message context that tells two uses of the same words apart. The
 * catalogues are read from "share/locale" next to the installed library (found from the
 * library's own location, so a moved install still translates), or from the folder named by
 * the environment variable ZELVO_LOCALE_DIR when it is set. The language follows the usual
 * gettext rules (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
 *
 * @code
 * label->setText(vi18ndc("zelvo5", "Window title", "Merge %1 contacts").subs(count).toString());
 * @endcode
 *
 * The texts given to vi18nd() and vi18ndc() must be string literals (or live as long as the
 * object): they are kept as pointers, and xgettext extracts them from the calls.
 */
class ZELVOPLATFORM_EXPORT VLocalizedString
{
public:
    /** An empty text; toString() gives an empty string. */
    VLocalizedString();
    VLocalizedString(const char *domain, const char *context, const char *text);

    /**
     * Fills the next placeholder: the first subs() call gives "%1", the second "%2", and so on.
     * All placeholders are filled in one pass over the translated text, so a value that itself
     * contains "%2" is shown as it is. A placeholder without a value stays as written.
     */
    VLocalizedString subs(const QString &value) const;
    VLocalizedString subs(int value) const;
    VLocalizedString subs(uint value) const;
    VLocalizedString subs(long value) const;
    VLocalizedString subs(ulong value) const;
    VLocalizedString subs(qlonglong value) const;
    VLocalizedString subs(qulonglong value) const;
    VLocalizedString subs(double value, char format = 'g', int precision = -1) const;
    VLocalizedString subs(QChar value) const;

    /** The translation in the current language, or the source text when there is none. */
    QString toString() const;

    /** True when no text was given. */
    bool isEmpty() const;

    /** The folder the catalogues are read from (where "de/LC_MESSAGES/zelvo5.mo" lies). */
    static QString localeDirectory();

private:
    const char *m_domain = nullptr;
    const char *m_context = nullptr;
    const char *m_text = nullptr;
    QStringList m_arguments;
};

/** @p text in @p domain, without a context. */
ZELVOPLATFORM_EXPORT VLocalizedString vi18nd(const char *domain, const char *text);
/** @p text in @p domain under the message context @p context. */
ZELVOPLATFORM_EXPORT VLocalizedString vi18ndc(const char *domain, const char *context, const char *text);

#endif
