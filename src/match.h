#ifndef ZELVO_MATCH_H
#define ZELVO_MATCH_H

#include <QList>
#include <QMetaType>
#include <QPersistentModelIndex>
#include <QStringList>

#include <Zelvo/backends/abstractcontact.h>
#include <Zelvo/zelvo_export.h>

namespace Zelvo
{
/**
 * Two persons of a persons model that look like the same human, and why.
 *
 * How two records are compared (matchAt):
 * - NameMatch: the "name" values are equal and non-empty after normalisation. A name is
 *   normalised by compatibility decomposition, dropping combining marks, case folding,
 *   turning every character that is neither a letter nor a digit into a space, and sorting
 *   the words, joined by one space: "José Müller", "jose muller" and "Müller, José" are
 *   one name.
 * - EmailMatch: the records share an address of "all-email" (or of "email" when a record
 *   gives no addresses in "all-email"). Addresses are compared trimmed, without a
 *   "mailto:" prefix (in any case), and case-folded.
 * - PhoneMatch: the records share a phone number of "all-phoneNumber" (or "phoneNumber").
 *   Numbers are parsed by libphonenumber with the default region of the system locale's
 *   country, and two parsed numbers are the same when libphonenumber calls them an exact
 *   or a national-significant-number match; so "+44 20 7946 0958" and "020 7946 0958"
 *   (with a British locale) are one number, "+1 207 946 0958" is another. A number that
 *   libphonenumber cannot parse is compared by its digits, exactly, with the digits of
 *   the other record's numbers.
 *
 * Reasons come in the order NameMatch, EmailMatch, PhoneMatch, and matchAt(a, b) gives
 * the same reasons as matchAt(b, a).
 */
class ZELVO_EXPORT Match
{
    Q_GADGET
public:
    enum MatchReason
    {
        NameMatch = 0,
        EmailMatch = 1,
        PhoneMatch = 2,
    };
    Q_ENUM(MatchReason)

    Match();
    Match(const QList<MatchReason> &reasons, const QPersistentModelIndex &indexA, const QPersistentModelIndex &indexB);

    bool operator==(const Match &other) const;
    /** Orders by the row of indexA, then of indexB, then by the reasons. */
    bool operator<(const Match &other) const;

    /** One short readable text per entry of reasons, in the same order. */
    QStringList matchReasons() const;

    /** Why @p a and @p b describe the same human; empty when they do not. Null records never match. */
    static QList<MatchReason> matchAt(const AbstractContact::Ptr &a, const AbstractContact::Ptr &b);

    /**
     * What @p reason compares in @p contact, for display: the name, or all of the record's
     * e-mail addresses (phone numbers) joined by ", ", so a reader finds the shared one.
     */
    static QString matchValue(MatchReason reason, const AbstractContact::Ptr &contact);

    QList<MatchReason> reasons;
    QPersistentModelIndex indexA;
    QPersistentModelIndex indexB;
};

}

Q_DECLARE_METATYPE(Zelvo::Match)

#endif
