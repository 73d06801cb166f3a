#ifndef ZELVO_MATCHESSOLVER_H
#define ZELVO_MATCHESSOLVER_H

#include <QList>
#include <QScopedPointer>

#include "match.h"
#include "platform/vjob.h"
#include "zelvo_export.h"

namespace Zelvo
{
class PersonsModel;
class MatchesSolverPrivate;

/**
 * Merges the persons of a list of matches, one merge per group of linked persons.
 *
 * Matches that share a person, directly or through others, make one group, and each group
 * becomes one person through the person store. A group the store refuses is reported with a
 * warning and does not stop the others; the job's error stays 0. The persons model shows the
 * new persons once the store's announcements arrive, after the job has finished.
 */
class ZELVO_EXPORT MatchesSolver : public VJob
{
    Q_OBJECT
public:
    MatchesSolver(const QList<Match> &matches, PersonsModel *model, QObject *parent = nullptr);
    ~MatchesSolver() override;

    /** Queues the merging and returns at once. */
    void start() override;

private Q_SLOTS:
    void startMatching();

private:
    Q_DISABLE_COPY(MatchesSolver)
    QScopedPointer<MatchesSolverPrivate> d_ptr;
    Q_DECLARE_PRIVATE(MatchesSolver)
};

}

#endif
