#include "matchessolver.h"

#include <QHash>
#include <QSet>

#include <algorithm>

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

MatchesSolver::~MatchesSolver() = default;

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
    for (const QStringList &uris : groups) {
        const QString person = PersonManager::instance()->mergeContacts(uris);
        if (person.isEmpty()) {
            qCWarning(ZELVO_LOG) << "error: failing to merge contacts:" << uris;
            d->m_failedGroups.append(uris);
        } else {
            d->m_mergedPersonUris.append(person);
        }
    }
    if (!d->m_failedGroups.isEmpty()) {
        setError(MergeFailedError);
        setErrorText(d->failureText());
    }
    emitResult();
}
