/*
 * Holds a pair of persons with the reasons they look alike, and gives it an order, readable texts
 * and display values. Normalising and comparing records is left to MatchKeys.
 */
#include "match.h"

#include "matchkeys_p.h"

using namespace Zelvo;

namespace
{
// Runs during static initialisation, so the type is known by name before a queued connection has
// to carry a Match.
const int s_matchType = qRegisterMetaType<Match>("Zelvo::Match");
}

Match::Match() = default;

Match::Match(const QList<MatchReason> &reasons, const QPersistentModelIndex &indexA, const QPersistentModelIndex &indexB)
    : reasons(reasons)
    , indexA(indexA)
    , indexB(indexB)
{
}

bool Match::operator==(const Match &other) const
{
    return reasons == other.reasons && indexA == other.indexA && indexB == other.indexB;
}

// An index that is no longer valid has row -1 and sorts first. With equal rows the reasons compare
// element by element: {Name} comes before {Name, Email}, and that before {Email}.
bool Match::operator<(const Match &other) const
{
    if (indexA.row() != other.indexA.row()) {
        return indexA.row() < other.indexA.row();
    }
    if (indexB.row() != other.indexB.row()) {
        return indexB.row() < other.indexB.row();
    }
    return reasons < other.reasons;
}

QStringList Match::matchReasons() const
{
    QStringList texts;
    texts.reserve(reasons.size());
    for (MatchReason reason : reasons) {
        switch (reason) {
        case NameMatch:
            texts.append(QStringLiteral("Name"));
            break;
        case EmailMatch:
            texts.append(QStringLiteral("E-mail"));
            break;
        case PhoneMatch:
            texts.append(QStringLiteral("Phone number"));
            break;
        }
    }
    return texts;
}

QList<Match::MatchReason> Match::matchAt(const AbstractContact::Ptr &a, const AbstractContact::Ptr &b)
{
    if (!a || !b) {
        return {};
    }
    return MatchKeys::compare(MatchKeys::RecordKeys::of(a), MatchKeys::RecordKeys::of(b));
}

// Shows the values as the record gives them through MatchKeys::values(), with the same pair of
// properties for each kind.
QString Match::matchValue(MatchReason reason, const AbstractContact::Ptr &contact)
{
    if (!contact) {
        return QString();
    }
    switch (reason) {
    case NameMatch:
        return contact->customProperty(AbstractContact::NameProperty).toString();
    case EmailMatch:
        return MatchKeys::values(contact, AbstractContact::AllEmailsProperty, AbstractContact::EmailProperty).join(QLatin1String(", "));
    case PhoneMatch:
        return MatchKeys::values(contact, AbstractContact::AllPhoneNumbersProperty, AbstractContact::PhoneNumberProperty).join(QLatin1String(", "));
    }
    // Reached only by a value outside the enumeration; without a default label the compiler can
    // warn when a new reason is not handled.
    return QString();
}
