/*
 * Records moves of contacts between persons in the store's database and plays a batch of them
 * backwards. The recording is done by temporary SQLite triggers on the table of persons:
 * beforeChange() puts a token, origin and time into the one-row temporary table zelvoBatch, and
 * the triggers copy the token beside every row they record. It therefore has to run on the same
 * connection as the change and ahead of it. beginBatch() and endBatch() only steer which token
 * beforeChange() uses, through the shared MergeJournalState. An undo pauses the triggers, works
 * out each contact's net move, checks it against later batches and the present table, writes the
 * old persons back in one transaction and announces them after the commit.
 */
#include "mergejournal.h"
#include "mergejournal_p.h"

#include <QCoreApplication>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <vector>

#include "personmanager.h"
#include "personmanager_p.h"
#include "storehooks_p.h"
#include "zelvo_debug.h"

using namespace Zelvo;

namespace
{
// The batch's own row, made by the first change of each call: a per-row check for it would
// cost more than the change's own record. The flag goes back with a rolled-back transaction.
QString batchTrigger(const char *name, const char *event)
{
    // The trigger acts only while fresh is 1 and then clears it, so a call that changes 500 rows
    // looks for its batch row once. NOT EXISTS keeps a run of several calls, which share a token,
    // at one row. firstChange is one past the highest rowid in undoChanges: 42 when that is 41,
    // and 1 when the table is empty.
    return QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS %1 AFTER %2 ON main.persons WHEN (SELECT fresh FROM zelvoBatch) = 1 BEGIN "
                          "INSERT INTO undoBatches (token, origin, made, firstChange) "
                          "SELECT token, origin, made, (SELECT COALESCE(MAX(rowid), 0) + 1 FROM undoChanges) FROM zelvoBatch "
                          "WHERE NOT EXISTS (SELECT 1 FROM undoBatches WHERE token = (SELECT token FROM zelvoBatch)); "
                          "UPDATE zelvoBatch SET fresh = 0; END")
        .arg(QLatin1String(name), QLatin1String(event));
}

// Batches beyond this many, oldest first, leave the journal when a new one begins.
const int s_keptBatches = 100;

const QString &s_personPrefix = StoreNames::personPrefix;

// An integer 7 becomes the prefix followed by 7; NULL and the text "7" both give an empty string.
// The type is checked as well as the conversion, as toLongLong() would accept the text.
QString personUri(const QVariant &number)
{
    if (number.isNull()) {
        return QString();
    }
    // Rows that another program wrote with a person number that is no integer are put back
    // as they were, but are no person a URI could name.
    bool ok = false;
    const qlonglong value = number.toLongLong(&ok);
    return ok && number.type() == QVariant::LongLong ? s_personPrefix + QString::number(value) : QString();
}

// Two nulls are equal, a null and a value are not. The types must agree too, since QVariant's own
// comparison may convert: the integer 7 and the text "7" count as different here.
bool sameValue(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull()) {
        return a.isNull() && b.isNull();
    }
    return a.type() == b.type() && a == b;
}

// The result is never empty, which matters because undoLatest() takes an empty origin to mean a
// batch of whatever origin.
QString currentOrigin(const QString &origin)
{
    if (!origin.isEmpty()) {
        return origin;
    }
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("unknown") : name;
}

qint64 newToken()
{
    // Random, so that processes never need to agree on a number before their transaction.
    qint64 token = 0;
    while (token == 0) {
        // The shift clears the top bit, so the token is never negative. Zero is drawn again
        // because setCurrent() reads it as "no batch".
        token = qint64(QRandomGenerator::global()->generate64() >> 1);
    }
    return token;
}

// Runs one statement of prepare() and reports a failure at debug level only.
bool run(QSqlQuery &query, const QString &statement)
{
    if (query.exec(statement)) {
        return true;
    }
    // Said once, by the caller: a read-only file refuses this on every merge.
    qCDebug(ZELVO_LOG) << "Couldn't prepare the journal of merges:" << query.lastError().text();
    return false;
}

PersonManagerPrivate *store()
{
    return PersonStoreAccess::of(PersonManager::instance());
}
}

MergeJournalState &MergeJournalState::self()
{
    static MergeJournalState s_state;
    return s_state;
}

// Can be repeated on a connection that is already set up, as each statement does nothing when its
// object or row exists. The two undo tables stay in the database file; zelvoBatch and the triggers
// are temporary, so each new connection needs them made again. A NULL token in zelvoBatch switches
// the recording triggers off. They write NULL as the person before for an inserted row and as the
// person after for a deleted one.
bool MergeJournalState::prepare(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    // The column types are left open on purpose: a person number is put back exactly as it was
    // stored, whatever another program wrote.
    const QString statements[] = {
        QStringLiteral("CREATE TABLE IF NOT EXISTS undoBatches (id INTEGER PRIMARY KEY AUTOINCREMENT, token INTEGER UNIQUE NOT NULL, "
                       "origin VARCHAR NOT NULL, made INTEGER NOT NULL, firstChange INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS undoChanges (batch INTEGER NOT NULL, contactID VARCHAR NOT NULL, personBefore, personAfter, "
                       "rowBefore INTEGER)"),
        QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS zelvoBatch (token INTEGER, origin TEXT, made INTEGER, fresh INTEGER)"),
        QStringLiteral("INSERT INTO zelvoBatch SELECT NULL, NULL, NULL, 0 WHERE NOT EXISTS (SELECT 1 FROM zelvoBatch)"),
        batchTrigger("zelvoJournalBatchInsert", "INSERT"),
        batchTrigger("zelvoJournalBatchUpdate", "UPDATE OF personID"),
        batchTrigger("zelvoJournalBatchDelete", "DELETE"),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS zelvoJournalInsert AFTER INSERT ON main.persons "
                       "WHEN (SELECT token FROM zelvoBatch) IS NOT NULL BEGIN "
                       "INSERT INTO undoChanges (batch, contactID, personBefore, personAfter, rowBefore) "
                       "SELECT token, NEW.contactID, NULL, NEW.personID, NULL FROM zelvoBatch; END"),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS zelvoJournalUpdate AFTER UPDATE OF personID ON main.persons "
                       "WHEN (SELECT token FROM zelvoBatch) IS NOT NULL AND OLD.personID IS NOT NEW.personID BEGIN "
                       "INSERT INTO undoChanges (batch, contactID, personBefore, personAfter, rowBefore) "
                       "SELECT token, NEW.contactID, OLD.personID, NEW.personID, OLD.rowid FROM zelvoBatch; END"),
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS zelvoJournalDelete AFTER DELETE ON main.persons "
                       "WHEN (SELECT token FROM zelvoBatch) IS NOT NULL BEGIN "
                       "INSERT INTO undoChanges (batch, contactID, personBefore, personAfter, rowBefore) "
                       "SELECT token, OLD.contactID, OLD.personID, NULL, OLD.rowid FROM zelvoBatch; END"),
        // A batch's changes all come after its first one, so rows below the oldest kept batch's
        // first change belong to batches that have left.
        QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS zelvoJournalPrune AFTER INSERT ON main.undoBatches BEGIN "
                       "DELETE FROM undoBatches WHERE id NOT IN (SELECT id FROM undoBatches ORDER BY id DESC LIMIT ")
            + QString::number(s_keptBatches) + QStringLiteral("); DELETE FROM undoChanges WHERE rowid < (SELECT MIN(firstChange) FROM undoBatches); END"),
    };
    // The order of the list counts: the tables come before the triggers set on them, and
    // zelvoBatch gets its single row before setCurrent() can update it. With 100 batches kept, the
    // insert of a 101st drops the oldest, then the changes below the new oldest one's firstChange.
    for (const QString &statement : statements) {
        if (!run(query, statement)) {
            return false;
        }
    }
    return true;
}

// Sets what the triggers record from now on. Token 0 is stored as NULL and turns recording off;
// another token also arms the trigger that makes the batch's row.
bool MergeJournalState::setCurrent(const QSqlDatabase &db, qint64 token, const QString &origin, qint64 made)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("UPDATE zelvoBatch SET token = ?, origin = ?, made = ?, fresh = ?"));
    // A QVariant with a type but no value is bound as SQL NULL, which the triggers' IS NOT NULL
    // test needs; a plain 0 would pass that test and be recorded.
    query.addBindValue(token == 0 ? QVariant(QVariant::LongLong) : QVariant(token));
    query.addBindValue(origin);
    query.addBindValue(made);
    query.addBindValue(token == 0 ? 0 : 1);
    // An update that finds no row still succeeds in SQL, so the row count is checked too. A
    // missing table and a missing row both come back as false, and the callers then run prepare().
    return query.exec() && query.numRowsAffected() == 1;
}

// Inside a run all calls share the token, origin and time taken by beginBatch(); outside one, each
// call draws a new token and so becomes its own batch.
void MergeJournalState::beforeChange(const QSqlDatabase &db)
{
    const bool inRun = m_depth > 0;
    const qint64 token = inRun ? m_runToken : newToken();
    const QString origin = inRun ? m_runOrigin : currentOrigin(QString());
    const qint64 made = inRun ? m_runMade : QDateTime::currentMSecsSinceEpoch();
    // The temporary table goes with the connection; the store may have opened it again.
    if (setCurrent(db, token, origin, made)) {
        return;
    }
    // Reached when the connection has no usable zelvoBatch yet. A second failure is not handed to
    // the caller, so the journal cannot hold up a merge; the warning appears once for the life of
    // the shared state.
    if (!prepare(db) || !setCurrent(db, token, origin, made)) {
        if (!m_warned) {
            m_warned = true;
            qCWarning(ZELVO_LOG) << "Merges are not recorded for undo: the journal at" << db.databaseName() << "cannot be written";
        }
    }
}

// Stops the triggers so that an undo's own writes to persons are not recorded as new changes. The
// next beforeChange() sets a token and so resumes recording.
bool MergeJournalState::pause(const QSqlDatabase &db)
{
    return setCurrent(db, 0, QString(), 0) || (prepare(db) && setCurrent(db, 0, QString(), 0));
}

void MergeJournal::beginBatch(const QString &origin)
{
    MergeJournalState &state = MergeJournalState::self();
    // Only the step from 0 to 1 takes a token, so the origin given to a nested call is ignored.
    // The database is not touched here: a run that changes no person leaves no batch behind.
    if (state.m_depth++ == 0) {
        state.m_runToken = newToken();
        state.m_runOrigin = currentOrigin(origin);
        state.m_runMade = QDateTime::currentMSecsSinceEpoch();
    }
}

void MergeJournal::endBatch()
{
    MergeJournalState &state = MergeJournalState::self();
    // The depth must not drop below zero, or the next beginBatch() would not see 0 and would go on
    // with the previous run's token.
    if (state.m_depth == 0) {
        qCWarning(ZELVO_LOG) << "MergeJournal::endBatch() without beginBatch()";
        return;
    }
    --state.m_depth;
}

// A store that cannot be used or read gives an empty list, just as an empty journal does.
QList<MergeJournal::Batch> MergeJournal::batches()
{
    QList<Batch> batches;
    PersonManagerPrivate *d = store();
    if (!d->usable() || !MergeJournalState::self().prepare(d->m_db)) {
        return batches;
    }
    QSqlQuery query(d->m_db);
    query.setForwardOnly(true);
    // One pass over the changes, which carry no index of their own.
    QHash<qint64, int> counts;
    // With no batches MIN() is NULL, the comparison holds for no row and the counts stay empty.
    if (!query.exec(QStringLiteral("SELECT batch, count(*) FROM undoChanges WHERE rowid >= (SELECT MIN(firstChange) FROM undoBatches) GROUP BY batch"))) {
        qCWarning(ZELVO_LOG) << "Couldn't read the journal of merges:" << query.lastError().text();
        return batches;
    }
    while (query.next()) {
        counts.insert(query.value(0).toLongLong(), query.value(1).toInt());
    }
    if (!query.exec(QStringLiteral("SELECT id, origin, made, token FROM undoBatches ORDER BY id"))) {
        qCWarning(ZELVO_LOG) << "Couldn't read the journal of merges:" << query.lastError().text();
        return batches;
    }
    while (query.next()) {
        Batch batch;
        batch.id = query.value(0).toLongLong();
        batch.origin = query.value(1).toString();
        batch.made = QDateTime::fromMSecsSinceEpoch(query.value(2).toLongLong());
        // The counts are keyed by token, not by id. They count recorded changes, not contacts: a
        // contact moved twice in the batch adds two.
        batch.changeCount = counts.value(query.value(3).toLongLong());
        batches.append(batch);
    }
    return batches;
}

// An unknown batch id gives an empty list, the same as a failed read.
QList<MergeJournal::Change> MergeJournal::changes(qint64 batch)
{
    QList<Change> changes;
    PersonManagerPrivate *d = store();
    if (!d->usable() || !MergeJournalState::self().prepare(d->m_db)) {
        return changes;
    }
    QSqlQuery query(d->m_db);
    query.setForwardOnly(true);
    // Changes carry the batch's token while callers know its id, so the join translates. Rowid
    // order is the order in which the triggers wrote the changes.
    query.prepare(QStringLiteral("SELECT c.contactID, c.personBefore, c.personAfter FROM undoChanges c JOIN undoBatches b ON b.token = c.batch "
                                 "WHERE b.id = ? AND c.rowid >= b.firstChange ORDER BY c.rowid"));
    query.addBindValue(batch);
    if (!query.exec()) {
        qCWarning(ZELVO_LOG) << "Couldn't read the journal of merges:" << query.lastError().text();
        return changes;
    }
    while (query.next()) {
        changes.append({query.value(0).toString(), personUri(query.value(1)), personUri(query.value(2))});
    }
    return changes;
}

namespace
{
// One contact's net change over a batch: where it was before the first change, where the last
// one left it.
struct NetChange
{
    QString contactUri;
    // Null when the contact had no row in persons before the batch; after is null likewise when
    // the batch removed its row.
    QVariant before;
    QVariant after;
    // The rowid the contact's row had, taken from its first change in the batch.
    QVariant rowBefore;
};

// A negative batchId picks the newest batch, narrowed by origin when that is not empty; with an id
// given, origin plays no part in the choice. Success is reported only after the commit, and every
// earlier return leaves succeeded false.
MergeJournal::UndoResult undoBatch(qint64 batchId, const QString &origin)
{
    MergeJournal::UndoResult result;
    PersonManagerPrivate *d = store();
    const QString what = batchId < 0 ? QStringLiteral("the latest batch") : QStringLiteral("batch ") + QString::number(batchId);
    if (!d->usable("undo", what)) {
        return result;
    }
    MergeJournalState &journal = MergeJournalState::self();
    // Recording has to be off before the first write below, or the undo would enter its own moves
    // into the journal.
    if (!journal.prepare(d->m_db) || !journal.pause(d->m_db)) {
        qCWarning(ZELVO_LOG) << "Couldn't undo" << what << ": the journal of merges at" << d->m_path << "cannot be used";
        return result;
    }
    // The journal is read, compared with persons and written back under one transaction, so an
    // early return leaves both as they were.
    Transaction transaction(d->m_db);
    if (!transaction.isActive()) {
        qCWarning(ZELVO_LOG) << "Couldn't undo" << what << transaction.errorText();
        return result;
    }
    // Returns a new, empty result, so contacts already listed as restored are not reported once
    // their moves are rolled back.
    auto failed = [&](const QSqlQuery &query) {
        qCWarning(ZELVO_LOG) << "Couldn't undo" << what << query.lastError().text();
        return MergeJournal::UndoResult(); // the guard rolls back
    };

    QSqlQuery query(d->m_db);
    query.setForwardOnly(true);
    if (batchId >= 0) {
        query.prepare(QStringLiteral("SELECT id, token, firstChange FROM undoBatches WHERE id = ?"));
        query.addBindValue(batchId);
    } else if (!origin.isEmpty()) {
        query.prepare(QStringLiteral("SELECT id, token, firstChange FROM undoBatches WHERE origin = ? ORDER BY id DESC LIMIT 1"));
        query.addBindValue(origin);
    } else {
        query.prepare(QStringLiteral("SELECT id, token, firstChange FROM undoBatches ORDER BY id DESC LIMIT 1"));
    }
    if (!query.exec()) {
        return failed(query);
    }
    if (!query.next()) {
        qCDebug(ZELVO_LOG) << "Nothing to undo:" << what << (origin.isEmpty() ? QString() : QStringLiteral("of ") + origin) << "is not in the journal";
        return result;
    }
    result.batch = query.value(0).toLongLong();
    const qint64 token = query.value(1).toLongLong();
    const qint64 firstChange = query.value(2).toLongLong();
    query.finish();

    query.prepare(QStringLiteral("SELECT contactID, personBefore, personAfter, rowBefore FROM undoChanges WHERE rowid >= ? AND batch = ? ORDER BY rowid"));
    query.addBindValue(firstChange);
    query.addBindValue(token);
    if (!query.exec()) {
        return failed(query);
    }
    // Several changes of one contact fold into one entry: moves from 3 to 5 and then from 5 to 8
    // leave before 3 and after 8. The vector keeps the order in which contacts were first touched,
    // and position finds a contact's entry in it.
    std::vector<NetChange> net;
    QHash<QString, size_t> position;
    while (query.next()) {
        const QString contact = query.value(0).toString();
        auto it = position.find(contact);
        if (it == position.end()) {
            position.insert(contact, net.size());
            net.push_back({contact, query.value(1), query.value(2), query.value(3)});
        } else {
            // before and rowBefore stay as the first change gave them; only the end point moves
            // on.
            net[it.value()].after = query.value(2);
        }
    }
    query.finish();

    // Later batches tell where each contact stood right after this one, and which person
    // numbers were filled again since. A number this batch emptied and a later merge handed out
    // anew belongs to a stranger now: contacts going back there get a new person instead.
    query.prepare(QStringLiteral("SELECT c.contactID, c.personBefore, c.personAfter FROM undoChanges c JOIN undoBatches b ON b.token = c.batch "
                                 "WHERE c.rowid > ? AND b.id > ? ORDER BY b.id, c.rowid"));
    query.addBindValue(firstChange);
    query.addBindValue(result.batch);
    if (!query.exec()) {
        return failed(query);
    }
    QHash<QString, QVariant> laterFirstBefore;
    QSet<qlonglong> filledLater;
    while (query.next()) {
        const QString contact = query.value(0).toString();
        // Only the first later change counts, since its person before is where this batch left the
        // contact. The query's order by batch and rowid makes that one come first.
        if (!laterFirstBefore.contains(contact)) {
            laterFirstBefore.insert(contact, query.value(1));
        }
        // Removals have no person after, and a number stored as text is never renumbered, so only
        // integers are collected.
        if (query.value(2).type() == QVariant::LongLong) {
            filledLater.insert(query.value(2).toLongLong());
        }
    }
    query.finish();
    QHash<qlonglong, bool> handedOutAgain;
    // A number counts as handed out again when a later change put a contact into it and nobody
    // held it right after this batch. Say this batch moved A from 4 to 9, and a later one merged B
    // and C, both without a person, into 4: true, so A must not join them. Had D stayed in 4 all
    // along, the person would be the same one and the answer false.
    auto wasHandedOutAgain = [&](qlonglong number, bool *ok) {
        *ok = true;
        if (!filledLater.contains(number)) {
            return false;
        }
        auto known = handedOutAgain.constFind(number);
        if (known != handedOutAgain.constEnd()) {
            return known.value();
        }
        bool emptied = true;
        // A contact whose first later change starts from this number was still in it after this
        // batch, so the number was not empty.
        for (auto it = laterFirstBefore.cbegin(); emptied && it != laterFirstBefore.cend(); ++it) {
            emptied = !sameValue(it.value(), QVariant(number));
        }
        if (emptied) {
            QSqlQuery members(d->m_db);
            members.setForwardOnly(true);
            members.prepare(QStringLiteral("SELECT contactID FROM persons WHERE personID = ? AND typeof(personID) = 'integer'"));
            members.addBindValue(number);
            if (!members.exec()) {
                failed(members);
                *ok = false;
                return false;
            }
            // A present member without a later change has been there since this batch, which also
            // shows that the number never became empty.
            while (emptied && members.next()) {
                emptied = laterFirstBefore.contains(members.value(0).toString());
            }
        }
        // Kept per number, so several contacts going back to the same person cost one query.
        handedOutAgain.insert(number, emptied);
        return emptied;
    };

    QSqlQuery current(d->m_db);
    current.setForwardOnly(true);
    current.prepare(QStringLiteral("SELECT personID FROM persons WHERE contactID = ?"));
    QSqlQuery update(d->m_db);
    update.prepare(QStringLiteral("UPDATE persons SET personID = ? WHERE contactID = ?"));
    QSqlQuery remove(d->m_db);
    remove.prepare(QStringLiteral("DELETE FROM persons WHERE contactID = ?"));
    QSqlQuery insertAt(d->m_db);
    insertAt.prepare(QStringLiteral("INSERT INTO persons (rowid, contactID, personID) VALUES (?, ?, ?)"));
    QSqlQuery insert(d->m_db);
    insert.prepare(QStringLiteral("INSERT INTO persons (contactID, personID) VALUES (?, ?)"));

    QHash<qlonglong, qlonglong> renumbered;
    QVector<PersonChange> announcements;
    for (const NetChange &change : net) {
        if (sameValue(change.before, change.after)) {
            continue; // moved and moved back within the batch
        }
        current.bindValue(0, change.contactUri);
        if (!current.exec()) {
            return failed(current);
        }
        // A contact without a row reads as null, which matches the after of a contact whose row
        // the batch removed.
        const QVariant now = current.next() ? current.value(0) : QVariant();
        current.finish();
        // If the batch left the contact in 9 and it is now in 12, putting it back would discard
        // the newer change, so it is only listed.
        if (!sameValue(now, change.after)) {
            result.leftAlone.append(change.contactUri);
            continue;
        }

        QVariant target = change.before;
        bool ok = true;
        if (target.type() == QVariant::LongLong && wasHandedOutAgain(target.toLongLong(), &ok)) {
            const qlonglong old = target.toLongLong();
            // Contacts that shared the old number share the new one: if A and B both come from 4,
            // the first draws a number and the second reuses it, so they end up together again.
            if (!renumbered.contains(old)) {
                // The store's own choice, in range and never overflowing; the rows written so far
                // in this transaction already hold the numbers handed out before.
                qlonglong fresh = 0;
                if (!d->nextPersonNumber(&fresh)) {
                    return MergeJournal::UndoResult();
                }
                renumbered.insert(old, fresh);
            }
            target = renumbered.value(old);
        }
        // A failed lookup also returns false, which alone would read as "not handed out again";
        // this check has to stand before the writes.
        if (!ok) {
            return MergeJournal::UndoResult();
        }

        // The contact had no person before the batch, so its row goes rather than being kept with
        // a NULL.
        if (target.isNull()) {
            remove.bindValue(0, change.contactUri);
            if (!remove.exec()) {
                return failed(remove);
            }
        } else if (change.after.isNull()) {
            // Back in its old row, so that an undone unmerge leaves the table as it was.
            bool done = false;
            if (!change.rowBefore.isNull()) {
                insertAt.bindValue(0, change.rowBefore);
                insertAt.bindValue(1, change.contactUri);
                insertAt.bindValue(2, target);
                // The old rowid may have been taken by another row since. That failure is not
                // fatal: the plain insert below lets SQLite choose a rowid.
                done = insertAt.exec();
            }
            if (!done) {
                insert.bindValue(0, change.contactUri);
                insert.bindValue(1, target);
                if (!insert.exec()) {
                    return failed(insert);
                }
            }
        } else {
            update.bindValue(0, target);
            update.bindValue(1, change.contactUri);
            if (!update.exec()) {
                return failed(update);
            }
        }

        const QString targetUri = personUri(target);
        // An empty person URI announces that the contact left its person. A move back from 9 to 4
        // thus gives two entries, first out of 9 and then into 4; a removed row gives only the
        // first, a row put back only the second.
        if (!change.after.isNull()) {
            announcements.append({change.contactUri, QString()});
        }
        if (!targetUri.isEmpty()) {
            announcements.append({change.contactUri, targetUri});
        }
        // targetUri names the person the contact really went to, which after renumbering is the
        // new one and not the one in the journal.
        result.restored.append({change.contactUri, targetUri, personUri(change.after)});
    }

    // All of the batch's changes go, those of contacts left alone included, so the same batch
    // cannot be undone a second time for them.
    query.prepare(QStringLiteral("DELETE FROM undoChanges WHERE rowid >= ? AND batch = ?"));
    query.addBindValue(firstChange);
    query.addBindValue(token);
    if (!query.exec()) {
        return failed(query);
    }
    query.prepare(QStringLiteral("DELETE FROM undoBatches WHERE id = ?"));
    query.addBindValue(result.batch);
    if (!query.exec()) {
        return failed(query);
    }
    if (!transaction.commit()) {
        qCWarning(ZELVO_LOG) << "Couldn't commit the undo of" << what << transaction.errorText();
        return MergeJournal::UndoResult();
    }
    result.succeeded = true;
    if (!result.leftAlone.isEmpty()) {
        qCWarning(ZELVO_LOG) << "Undoing batch" << result.batch << "left alone" << result.leftAlone.size()
                             << "contacts that were changed since:" << result.leftAlone;
    }
    if (!renumbered.isEmpty()) {
        qCWarning(ZELVO_LOG) << "Undoing batch" << result.batch << "put contacts into new persons, as their old person numbers are in use again";
    }
    // Announced only after the commit, so that a listener reading the store finds the restored
    // persons, and a rolled-back undo announces nothing.
    d->announce(announcements);
    return result;
}
}

MergeJournal::UndoResult MergeJournal::undo(qint64 batch)
{
    // undoBatch() takes a negative id as "the latest", so without this check a default Batch,
    // whose id is -1, would undo the newest batch.
    if (batch < 0) {
        qCWarning(ZELVO_LOG) << "No batch" << batch << "to undo";
        return UndoResult();
    }
    return undoBatch(batch, QString());
}

MergeJournal::UndoResult MergeJournal::undoLatest(const QString &origin)
{
    return undoBatch(-1, origin);
}
