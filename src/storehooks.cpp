/*
 * Ties a store change to its side records: the constructor notifies the merge journal,
 * beforeMergeCommit() gathers forgotten pairs in m_forgotten, and afterCommit() announces them.
 */
#include "storehooks_p.h"

#include "keptapart_p.h"
#include "mergejournal_p.h"
#include "personmanager.h"

PersonManagerPrivate *PersonStoreAccess::of(PersonManager *store)
{
    return store->d_func();
}

StoreChangeHooks::StoreChangeHooks(const QSqlDatabase &db)
    : m_db(db)
{
    Zelvo::MergeJournalState::self().beforeChange(m_db);
}

bool StoreChangeHooks::beforeMergeCommit(qlonglong personNumber)
{
    return Zelvo::KeptApartPrivate::forgetWithinPerson(m_db, personNumber, &m_forgotten);
}

void StoreChangeHooks::afterCommit()
{
    if (!m_forgotten.isEmpty()) {
        Zelvo::KeptApartPrivate::announceForgotten(m_forgotten);
        // Emptied so that another call does not announce them again.
        m_forgotten.clear();
    }
}
