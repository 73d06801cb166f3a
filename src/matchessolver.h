#ifndef ZELVO_MATCHESSOLVER_H
#define ZELVO_MATCHESSOLVER_H

#include <QList>
#include <QStringList>

#include <Zelvo/match.h>
#include <Zelvo/platform/vjob.h>
#include <Zelvo/zelvo_export.h>

namespace Zelvo
{
class PersonsModel;
class MatchesSolverPrivate;

/**
 * Merges the persons of a list of matches, one merge per group of linked persons.
 *
 * Matches that share a person, directly or through others, make one group, and each group
 * becomes one person through the person store. A group the store refuses (a contact merged
 * elsewhere meanwhile, a read-only or damaged database) is left unchanged and does not stop
 * the others. The persons model shows the new persons once the store's announcements
 * arrive, after the job has finished.
 *
 * The report, read in a handler of finished() or result():
 * - error() is NoError when every group was merged, MergeFailedError when at least one was
 *   refused; errorText() then says how many and which;
 * - failedGroups() lists the refused groups, mergedPersonUris() the persons that were made
 *   or grew.
 *
 * @code
 * auto *solver = new MatchesSolver(matches, model, this);
 * connect(solver, &VJob::finished, this, [](VJob *job) {
 *     auto *solver = static_cast<MatchesSolver *>(job);
 *     if (solver->error() == MatchesSolver::MergeFailedError) {
 *         for (const QStringList &group : solver->failedGroups()) { ... }
 *     }
 * });
 * solver->start();
 * @endcode
 */
class ZELVO_EXPORT MatchesSolver : public VJob
{
    Q_OBJECT
public:
    enum Error
    {
        /** At least one group could not be merged; see failedGroups(). */
        MergeFailedError = VJob::UserDefinedError,
    };

    MatchesSolver(const QList<Match> &matches, PersonsModel *model, QObject *parent = nullptr);
    ~MatchesSolver() override;

    /** Queues the merging and returns at once. */
    void start() override;

    /**
     * The groups the store refused, in the order they were tried, each as the sorted list of
     * URIs (person URIs of the model's rows) that was handed to the store. Empty when every
     * group was merged, and before the job has finished.
     */
    QList<QStringList> failedGroups() const;

    /** The person URIs the merged groups became, in the order they were merged. */
    QStringList mergedPersonUris() const;

private Q_SLOTS:
    void startMatching();

private:
    Q_DISABLE_COPY(MatchesSolver)
    MatchesSolverPrivate *const d_ptr;
    Q_DECLARE_PRIVATE(MatchesSolver)
};

}

#endif
