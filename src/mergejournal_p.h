#ifndef ZELVO_MERGEJOURNAL_P_H
#define ZELVO_MERGEJOURNAL_P_H

#include <QSqlDatabase>
#include <QString>

namespace Zelvo
{
/**
 * The process's side of the merge journal.
 *
 * The recording itself is done by temporary triggers on "persons", which exist on this
 * process's connection only: they see the old and the new person number of every row a merge
 * or unmerge writes, inside that very statement, so the journal can never disagree with the
 * table and the store's own code stays as it is. Other programs' connections have no such
 * triggers; the file's schema is untouched by them. Which batch a change belongs to is read
 * from the one-row temporary table "zelvoBatch", whose token is NULL while nothing may be
 * recorded (during an undo).
 */
class MergeJournalState
{
public:
    static MergeJournalState &self();

    /**
     * Called by the store before each merge or unmerge writes: the call's changes go to a batch
     * of their own, or to the open batch of beginBatch().
     */
    void beforeChange(const QSqlDatabase &db);
    /** Stops recording until the next beforeChange(), for the undo's own writes. */
    bool pause(const QSqlDatabase &db);

    /** Makes the journal's tables and this connection's triggers; false when the file refuses. */
    bool prepare(const QSqlDatabase &db);

    int m_depth = 0;
    qint64 m_runToken = 0;
    QString m_runOrigin;
    qint64 m_runMade = 0;
    bool m_warned = false;

private:
    bool setCurrent(const QSqlDatabase &db, qint64 token, const QString &origin, qint64 made);
};
}

#endif
