#include "matchessolver.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include "keptapart_p.h"
#include "mergejournal.h"
#include "personmanager.h"
#include "personsmodel.h"
#include "zelvo_debug.h"

namespace Zelvo
{
class MatchesSolverPrivate
{
public:
    /** The groups of linked persons, each sorted, in a repeatable order. */
    QList<QStringList> groups() const;
    /** What failed, for errorText(). */
    QString failureText() const;

    QList<Match> m_matches;
    const PersonsModel *m_model = nullptr;
    QList<QStringList> m_failedGroups;
    QStringList m_mergedPersonUris;
    int m_groupCount = 0;
};
}

using namespace Zelvo;

MatchesSolver::MatchesSolver(const QList<Match> &matches, PersonsModel *model, QObject *parent)
    : VJob(parent)
    , d_ptr(new MatchesSolverPrivate)
{
    d_ptr->m_matches = matches;
    d_ptr->m_model = model;
}

MatchesSolver::~MatchesSolver()
{
    delete d_ptr;
}

void MatchesSolver::start()
{
    QMetaObject::invokeMethod(this, "startMatching", Qt::QueuedConnection);
}

QList<QStringList> MatchesSolver::failedGroups() const
{
    Q_D(const MatchesSolver);
    return d->m_failedGroups;
}

QStringList MatchesSolver::mergedPersonUris() const
{
    Q_D(const MatchesSolver);
    return d->m_mergedPersonUris;
}

QList<QStringList> MatchesSolverPrivate::groups() const
{
    // Each group is kept under the URI of one member, its key; every other member maps to the key.
    QHash<QString, QSet<QString>> jobsData;
    QHash<QString, QString> destinationResolver;
    const auto groupOf = [&](const QString &uri) { return jobsData.contains(uri) ? uri : destinationResolver.value(uri); };
    // Persons the user said are different people never end up in one group, not even through
    // a chain of matches that each look right.
    const QHash<QString, QSet<QString>> keptApart = KeptApartPrivate::partnersByPerson();
    const auto membersOf = [&](const QString &uri, const QString &group) { return group.isEmpty() ? QSet<QString>{uri} : jobsData.value(group); };
    const auto apartMember = [&](const QSet<QString> &side, const QSet<QString> &otherSide, QString *member, QString *partner) {
        for (const QString &uri : side) {
            const QSet<QString> partners = keptApart.value(uri);
            for (const QString &other : partners) {
                if (otherSide.contains(other)) {
                    *member = uri;
                    *partner = other;
                    return true;
                }
            }
        }
        return false;
    };

    for (const Match &match : qAsConst(m_matches)) {
        const QString urlA = match.indexA.data(PersonsModel::PersonUriRole).toString();
        const QString urlB = match.indexB.data(PersonsModel::PersonUriRole).toString();
        if (urlA.isEmpty() || urlB.isEmpty()) {
            // A removed row reads as an empty URI, which the store would take for a contact.
            qCWarning(ZELVO_LOG) << "Skipping a match whose persons are no longer in the model:" << urlA << urlB;
            continue;
        }
        if (urlA == urlB) {
            continue; // merged into one person meanwhile
        }
        const QString groupA = groupOf(urlA);
        const QString groupB = groupOf(urlB);
        if (!keptApart.isEmpty() && (groupA.isEmpty() || groupA != groupB)) {
            QString member;
            QString partner;
            if (apartMember(membersOf(urlA, groupA), membersOf(urlB, groupB), &member, &partner)) {
                qCWarning(ZELVO_LOG) << "Skipping the match of" << urlA << "and" << urlB << ": it would join" << member << "and" << partner
                                     << ", which are kept apart";
                continue;
            }
        }
        if (groupA.isEmpty() && groupB.isEmpty()) {
            jobsData.insert(urlB, {urlB, urlA});
            destinationResolver.insert(urlA, urlB);
        } else if (groupA.isEmpty()) {
            jobsData[groupB].insert(urlA);
            destinationResolver.insert(urlA, groupB);
        } else if (groupB.isEmpty()) {
            jobsData[groupA].insert(urlB);
            destinationResolver.insert(urlB, groupA);
        } else if (groupA != groupB) {
            // The match links two groups: they become one, under the key of urlB's group.
            const QSet<QString> moved = jobsData.take(groupA);
            QSet<QString> &target = jobsData[groupB];
            for (const QString &member : moved) {
                target.insert(member);
                destinationResolver.insert(member, groupB);
            }
        }
    }

    QList<QStringList> groups;
    groups.reserve(jobsData.size());
    for (const QSet<QString> &members : qAsConst(jobsData)) {
        QStringList uris = members.values();
        // Sorted, so that a run is repeatable; the store picks the first person URI as target.
        uris.sort();
        groups.append(uris);
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

QString MatchesSolverPrivate::failureText() const
{
    QStringList described;
    for (const QStringList &group : qAsConst(m_failedGroups)) {
        described.append(QLatin1Char('(') + group.join(QLatin1String(", ")) + QLatin1Char(')'));
    }
    return QStringLiteral("%1 of %2 merges failed: %3").arg(m_failedGroups.size()).arg(m_groupCount).arg(described.join(QLatin1String("; ")));
}

void MatchesSolver::startMatching()
{
    Q_D(MatchesSolver);
    d->m_failedGroups.clear();
    d->m_mergedPersonUris.clear();
    const QList<QStringList> groups = d->groups();
    d->m_groupCount = groups.size();
    // The whole run can be undone at once.
    MergeJournal::beginBatch();
    for (const QStringList &uris : groups) {
        const QString person = PersonManager::instance()->mergeContacts(uris);
        if (person.isEmpty()) {
            qCWarning(ZELVO_LOG) << "error: failing to merge contacts:" << uris;
            d->m_failedGroups.append(uris);
        } else {
            d->m_mergedPersonUris.append(person);
        }
    }
    MergeJournal::endBatch();
    if (!d->m_failedGroups.isEmpty()) {
        setError(MergeFailedError);
        setErrorText(d->failureText());
    }
    emitResult();
}
