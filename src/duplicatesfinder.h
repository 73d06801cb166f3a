#ifndef ZELVO_DUPLICATESFINDER_H
#define ZELVO_DUPLICATESFINDER_H

#include <QList>

#include <Zelvo/match.h>
#include <Zelvo/platform/vjob.h>
#include <Zelvo/zelvo_export.h>

namespace Zelvo
{
class PersonsModel;
class DuplicatesFinderPrivate;

/**
 * Looks through the persons of a model for pairs that Match::matchAt() says are one human.
 *
 * Either every pair of persons is judged, or one person (setSpecificPerson()) against all the
 * others. The results come ordered by the later row, then the earlier one; in each match
 * indexA is the later row, or the specific person. Only pairs that share a normalised name,
 * address or number are compared, so the search takes about linear time. The job runs in one
 * event-loop turn after start(); the model must outlive it.
 */
class ZELVO_EXPORT DuplicatesFinder : public VJob
{
    Q_OBJECT
public:
    explicit DuplicatesFinder(PersonsModel *model, QObject *parent = nullptr);
    ~DuplicatesFinder() override;

    /** Compare only @p personUri (as PersonsModel::PersonUriRole gives it) with every other person; empty for all pairs. */
    void setSpecificPerson(const QString &personUri);

    /** The matches of the last run; read them once the job has emitted its result. */
    QList<Match> results() const;

public Q_SLOTS:
    /** Queues the search and returns at once. */
    void start() override;

private Q_SLOTS:
    void doSearch();
    void doSpecificSearch();

private:
    Q_DISABLE_COPY(DuplicatesFinder)
    DuplicatesFinderPrivate *const d_ptr;
    Q_DECLARE_PRIVATE(DuplicatesFinder)
};

}

#endif
