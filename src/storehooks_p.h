#ifndef ZELVO_STOREHOOKS_P_H
#define ZELVO_STOREHOOKS_P_H

#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

class PersonManager;
class PersonManagerPrivate;

/** The store's private side, for the kept-apart record and the merge journal. */
struct PersonStoreAccess
{
    static PersonManagerPrivate *of(PersonManager *store);
};

/**
 * What a merge or unmerge of the store does besides writing its own rows. Made before the
 * call's first write and kept until it has announced its changes.
 */
class StoreChangeHooks
{
public:
    /** Opens the call's batch in the merge journal. */
    explicit StoreChangeHooks(const QSqlDatabase &db);

    /**
     * Inside the merge's transaction, once every contact is in person @p personNumber: the
     * persons the user said were different are one now, so that record goes. False when the
     * database refused, which fails the merge.
     */
    bool beforeMergeCommit(qlonglong personNumber);

    /** After the commit: announces what beforeMergeCommit() forgot. */
    void afterCommit();

private:
    QSqlDatabase m_db;
    QVector<QPair<QString, QString>> m_forgotten;
};

#endif
