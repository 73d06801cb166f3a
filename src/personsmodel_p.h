#ifndef ZELVO_PERSONSMODEL_P_H
#define ZELVO_PERSONSMODEL_P_H

#include <QCache>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariant>
#include <QVector>

#include "backends/allcontactsmonitor.h"
#include "metacontact.h"

namespace Zelvo
{
class PersonsModel;

/** A person row's name, once read from its record. */
struct SlotName
{
    QVariant name;
    bool known = false;
};
}

// Moved as bytes when the slots grow: a copy of each name touched every name's text (8 ms of a
// batch's turn at 94,000 rows on one CPU).
Q_DECLARE_TYPEINFO(Zelvo::SlotName, Q_MOVABLE_TYPE);

namespace Zelvo
{
/** Registers the core library's resources (the default avatar). */
void initResources();

/**
 * Row numbers over stable slots: a Fenwick tree counting the live slots.
 *
 * Every person gets a slot when its row is appended and keeps it until the row goes; a
 * removed row only clears its slot. The row of a slot is the number of live slots before
 * it and the slot of a row is found by descending the tree, both in O(log n), and neither
 * a removal nor an append renumbers anything. Keeping one QPersistentModelIndex per row
 * instead makes Qt rewrite every one of them on every row removal, and a hash of plain row
 * numbers would need the same renumbering by hand: O(n) per merge notice, which freezes
 * large address books. Cleared slots are squeezed out once they outnumber the live ones
 * (PersonsModelPrivate::compactSlots), so the cost stays amortised O(log n) and memory O(n).
 */
class RowSlots
{
public:
    /** Appends a live slot at the end, which becomes the last row; returns the slot. */
    int append();
    /** Clears a live slot; the rows after it move up by one. */
    void remove(int slot);
    /** Forgets every slot and makes @p liveSlots live ones, 0 .. liveSlots - 1. */
    void reset(int liveSlots);
    /** Makes room for @p count slots without a rebuild. */
    void reserve(int count);

    bool isLive(int slot) const
    {
        return slot >= 0 && slot < m_live.size() && m_live.at(slot);
    }
    // Until the first removal, and again after each compaction, slots and rows coincide.
    int rowOf(int slot) const
    {
        return m_rowCount == m_live.size() ? slot : prefixCount(slot);
    }
    int slotAt(int row) const
    {
        return m_rowCount == m_live.size() ? row : descend(row);
    }
    int rowCount() const
    {
        return m_rowCount;
    }
    int slotCount() const
    {
        return m_live.size();
    }

private:
    void rebuild(int capacity);
    int prefixCount(int slot) const;
    int descend(int row) const;

    QVector<int> m_tree; // 1-based; m_tree.size() - 1 is a power of two
    QVector<char> m_live;
    int m_rowCount = 0;
};

class PersonsModelPrivate : public QObject
{
    Q_OBJECT
public:
    explicit PersonsModelPrivate(PersonsModel *qq);
    ~PersonsModelPrivate() override;

    void onContactsFetched();
    QString personUriForContact(const QString &contactUri) const;
    /** The person's slot, or -1 when it has no row. */
    int slotForPerson(const QString &personUri) const;
    QModelIndex personIndexForSlot(int slot) const;
    /** A row's slot, contacts and name; the caller announces the row. @p known: its slot is in personSlots already. */
    void appendSlot(const MetaContact &metaContact, bool known = false);
    void addPerson(const MetaContact &metaContact);
    /** The index of a contact row: out of line, so that a person row's index stays cheap. */
    Q_NEVER_INLINE QModelIndex contactIndex(int row, int column, const QModelIndex &parent) const;
    /** Room for @p more slots, grown geometrically. */
    void reserveSlots(int more);
    void removePerson(const QString &personUri);
    void personChanged(const QString &personUri);
    /** Appends a contact row under the person, making the person's row when it has none. */
    void addContactToPerson(const QString &personUri, const QString &contactUri, const AbstractContact::Ptr &contact);
    /** Drops the contact's row, then the person's row when that was its last contact. */
    void removeContactRow(int slot, int position);
    void compactSlots();
    /** Inserts the persons gathered during a batch of the sources, as one run of rows. */
    void flushPendingPersons();
    /** The person row's name, read from its record once per change of the person. */
    const QVariant &personName(int slot) const;
    /** The name of the person row at @p index (an index of this model), or null for a contact row. */
    const QVariant *personNameAt(const QModelIndex &index) const;

    QVariant dataForContact(const QString &personUri, const AbstractContact::Ptr &contact, int role) const;
    QVariant photo(const QVariant &picture) const;
    /** The decoded file (a QPixmap, or a QImage without a GUI application), or an invalid QVariant. */
    QVariant localPicture(const QString &path) const;
    QVariant defaultAvatar() const;

    PersonsModel *const q;
    // Every contact known to belong to a merged person, held by a source or not.
    QHash<QString, QString> contactToPersons;
    // A person's slot; its row comes from m_rows. Contact indexes carry their person's slot
    // as internal identifier, so they stay right when rows above them come or go.
    QHash<QString, int> personSlots;
    QVector<MetaContact> m_slotContacts;
    // Sorting asks for every row's name many times; a record may decode it on every call.
    mutable QVector<SlotName> m_slotNames;
    RowSlots m_rows;
    // New persons of a batch of a source's notices, not yet rows: their rows come as one run.
    // personSlots holds the slots they will have (slotForPerson() does not tell them).
    QVector<MetaContact> m_pendingPersons;
    QVector<SlotName> m_pendingNames; // theirs, read as they come when m_readsNamesAhead
    // Set by a sort/filter proxy that ranks the names while the first load goes on.
    mutable bool m_readsNamesAhead = false;
    int m_batchDepth = 0;
    QVector<AllContactsMonitorPtr> m_sourceMonitors;
    int initialFetchesDoneCount = 0;
    bool isInitialized = false;
    bool hasError = false;

    struct CachedPicture
    {
        QDateTime modified;
        qint64 size;
        QVariant picture;
    };
    // Views ask for the picture of every painted row: decode a file once per version of it.
    mutable QCache<QString, CachedPicture> m_pictureCache;
    mutable QVariant m_defaultAvatar;

public Q_SLOTS:
    void onMonitorInitialFetchComplete(bool success = true);
    void onBatchStarted();
    void onBatchFinished();
    void onContactAdded(const QString &contactUri, const Zelvo::AbstractContact::Ptr &contact);
    void onContactChanged(const QString &contactUri, const Zelvo::AbstractContact::Ptr &contact);
    void onContactRemoved(const QString &contactUri);
    void onAddContactToPerson(const QString &contactUri, const QString &newPersonUri);
    void onRemoveContactsFromPerson(const QString &contactUri);
};

}

#endif
