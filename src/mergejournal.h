#ifndef ZELVO_MERGEJOURNAL_H
#define ZELVO_MERGEJOURNAL_H

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <Zelvo/zelvo_export.h>

namespace Zelvo
{
/**
 * What merges and unmerges did, kept in the person store so that a batch of them can be undone.
 *
 * Every merge and unmerge of the store, in every process of the user, records each contact it
 * changed (the person before, the person after) in the same transaction as the change. One call
 * is one batch, unless the calls are bracketed by beginBatch() and endBatch() (the matches solver
 * does this, so its whole run is one batch). The newest 100 batches are kept.
 *
 * Tables: "undoBatches" (id, token, origin, made, firstChange) and "undoChanges" (batch, contactID,
 * personBefore, personAfter, rowBefore) in the store's database file, made on first use. Programs
 * that do not know them keep working on the table of persons as before.
 *
 * Undoing a batch is one transaction: each contact that is still where the batch left it goes
 * back where it was; a contact changed since is left alone and named in a warning. The changes
 * are announced on the session bus like merges, so every persons model follows. An undone batch
 * leaves the journal.
 *
 * @code
 * const MergeJournal::UndoResult undone = MergeJournal::undoLatest(QStringLiteral("duplicates"));
 * for (const MergeJournal::Change &change : undone.restored) { ... }
 * @endcode
 */
class ZELVO_EXPORT MergeJournal
{
public:
    /** One contact's move. A null person means the contact belonged to no merged person. */
    struct Change
    {
        QString contactUri;
        QString personBefore;
        QString personAfter;
    };

    struct Batch
    {
        qint64 id = -1;
        /** The application that made it (QCoreApplication::applicationName()), or beginBatch()'s origin. */
        QString origin;
        QDateTime made;
        int changeCount = 0;
    };

    struct UndoResult
    {
        /** False when nothing was undone: no such batch, or the database refused. */
        bool succeeded = false;
        qint64 batch = -1;
        /** Contacts put back: personBefore is where they are again, personAfter where the batch had put them. */
        QList<Change> restored;
        /** Contacts changed since the batch, by this or another program; they were not touched. */
        QStringList leftAlone;
    };

    /**
     * Makes every merge and unmerge of this process until endBatch() one batch, recorded under
     * @p origin (the application's name when empty). Calls nest; the outermost pair counts.
     */
    static void beginBatch(const QString &origin = QString());
    static void endBatch();

    /** The batches kept, oldest first. */
    static QList<Batch> batches();
    /** The changes of @p batch, in the order they were made. */
    static QList<Change> changes(qint64 batch);

    /** Undoes the batch @p batch; see the class description. */
    static UndoResult undo(qint64 batch);
    /** Undoes the newest batch, or the newest one of @p origin when it is not empty. */
    static UndoResult undoLatest(const QString &origin = QString());

private:
    MergeJournal() = delete;
};
}

Q_DECLARE_TYPEINFO(Zelvo::MergeJournal::Change, Q_MOVABLE_TYPE);

#endif
