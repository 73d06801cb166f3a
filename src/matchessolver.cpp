#include "matchessolver.h"

#include <QHash>
#include <QSet>

#include "personmanager.h"
#include "personsmodel.h"
#include "zelvo_debug.h"

namespace Zelvo
{
class MatchesSolverPrivate
{
public:
    QList<Match> m_matches;
    const PersonsModel *m_model = nullptr;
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

void MatchesSolver::startMatching()
{
    Q_D(MatchesSolver);
    // Each group is kept under the URI of one member, its key; every other member maps to the key.
    QHash<QString, QSet<QString>> jobsData;
    QHash<QString, QString> destinationResolver;
    const auto groupOf = [&](const QString &uri) { return jobsData.contains(uri) ? uri : destinationResolver.value(uri); };

    for (const Match &match : qAsConst(d->m_matches)) {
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

    for (auto it = jobsData.cbegin(); it != jobsData.cend(); ++it) {
        QStringList uris = it.value().values();
        // Sorted, so that a run is repeatable; the store picks the first person URI as target.
        uris.sort();
        if (PersonManager::instance()->mergeContacts(uris).isEmpty()) {
            qCWarning(ZELVO_LOG) << "error: failing to merge contacts:" << uris;
        }
    }
    emitResult();
}
