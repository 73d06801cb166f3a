/*
 * Presents merged contacts as a two-level tree: persons at the top, their contacts below. A person
 * keeps a slot number while its row shifts, and RowSlots translates between the two with a Fenwick
 * tree. Contacts arrive from the source monitors and merges from the PersonManager store; both end
 * in the add and remove helpers of PersonsModelPrivate, which wrap each change in Qt's row
 * signals. New persons of a batch are gathered and inserted as one run, so other notices must
 * flush that run before they touch a row. The constructor reads the present contacts before it
 * connects to later changes.
 */
#include "personsmodel.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QUrl>

#include "backends/basepersonsdatasource.h"
#include "boundedpicture_p.h"
#include "imageprovideruri_p.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel_p.h"
#include "zelvo_debug.h"

// Q_INIT_RESOURCE has to be used outside any namespace.
static void initZelvoResources()
{
    Q_INIT_RESOURCE(zelvoresources);
}

using namespace Zelvo;

namespace
{
// Marks an index as a person row. A contact row carries its person's slot in the same field, and
// slots count up from 0 as int, so the two cannot collide.
const quintptr s_personInternalId = quintptr(-1);

// The lowest set bit of i.
inline int lowBit(int i)
{
    // In two's complement, -i keeps the lowest set bit of i and inverts all the bits above it: 12
    // (1100) gives 4. In the tree this is how many positions node i sums, and also the step to the
    // next node.
    return i & -i;
}
}

void Zelvo::initResources()
{
    initZelvoResources();
}

// Gives the new slot the highest number so far. Rows follow slot order, so a new person always
// becomes the last row.
int RowSlots::append()
{
    const int slot = m_live.size();
    // The tree must grow before m_live does: rebuild() sums what m_live holds, and the loop below
    // then adds the new slot. The other way round the slot would count twice. Node 0 is unused,
    // hence the + 1.
    if (slot + 1 >= m_tree.size()) {
        rebuild(qMax(64, (m_tree.size() - 1) * 2));
    }
    m_live.append(1);
    // Visits every node whose sum covers this position. Slot 4 is position 5, so with a capacity
    // of 64 the nodes are 5, 6, 8, 16, 32 and 64.
    for (int i = slot + 1; i < m_tree.size(); i += lowBit(i)) {
        ++m_tree[i];
    }
    ++m_rowCount;
    return slot;
}

// The slot number is not handed out again until reset(); it stays behind as a dead slot that
// counts for no row. Removing a dead slot would subtract it twice, hence the assertion.
void RowSlots::remove(int slot)
{
    Q_ASSERT(isLive(slot));
    m_live[slot] = 0;
    for (int i = slot + 1; i < m_tree.size(); i += lowBit(i)) {
        --m_tree[i];
    }
    --m_rowCount;
}

// Starts again with slots 0 to liveSlots - 1, all live, so that slot and row are equal at first.
void RowSlots::reset(int liveSlots)
{
    m_live.fill(1, liveSlots);
    m_rowCount = liveSlots;
    // Without this, reserve() could find the old tree large enough and return early, leaving sums
    // that belong to the old slots.
    m_tree.clear();
    reserve(2 * liveSlots);
}

// Makes room for more than count positions, so that append() need not rebuild on the way there.
// Capacities are 64 times a power of two, which descend() depends on: a count of 200 gives 256.
void RowSlots::reserve(int count)
{
    int capacity = m_tree.size() - 1;
    if (capacity > count) {
        return;
    }
    while (capacity <= count) {
        capacity = qMax(64, capacity * 2);
    }
    rebuild(capacity);
}

void RowSlots::rebuild(int capacity)
{
    // Linear construction: every node passes its sum on to its Fenwick parent.
    m_tree.fill(0, capacity + 1);
    for (int i = 1; i <= capacity; ++i) {
        if (i <= m_live.size()) {
            m_tree[i] += m_live.at(i - 1);
        }
        // Going upwards, node i already has its children's sums when it passes its own on. Node 2
        // has received node 1 before it adds itself to node 4. Positions beyond m_live are spare
        // room and count as zero.
        const int parent = i + lowBit(i);
        if (parent <= capacity) {
            m_tree[parent] += m_tree.at(i);
        }
    }
}

// Counts the live slots before this one, which for a live slot is its row. For slot 6 it adds node
// 6 (positions 5 and 6) and node 4 (positions 1 to 4).
int RowSlots::prefixCount(int slot) const
{
    int row = 0;
    for (int i = slot; i > 0; i -= lowBit(i)) {
        row += m_tree.at(i);
    }
    return row;
}

// The reverse of prefixCount(): finds the slot shown at a row, in one pass down the tree. The row
// must be below the row count, or the result is no live slot.
int RowSlots::descend(int row) const
{
    // Descend to the last position whose prefix holds at most `row` live slots; the slot
    // after it is the (row + 1)-th live one.
    const int capacity = m_tree.size() - 1;
    int position = 0;
    int remaining = row + 1;
    // Halving visits each possible step only because the capacity is a power of two. With slots
    // live, dead, live and row 1, remaining starts at 2: node 2 holds 1, so position becomes 2 and
    // remaining 1; node 3 holds 1, which is not less, and the answer is slot 2.
    for (int step = capacity; step > 0; step >>= 1) {
        const int next = position + step;
        if (next <= capacity && m_tree.at(next) < remaining) {
            position = next;
            remaining -= m_tree.at(next);
        }
    }
    return position;
}

PersonsModelPrivate::PersonsModelPrivate(PersonsModel *qq)
    : q(qq)
    , m_pictureCache(64 * 1024) // cost in KiB
{
}

PersonsModelPrivate::~PersonsModelPrivate() = default;

// A contact without a recorded merge is a person of its own, under its own URI.
QString PersonsModelPrivate::personUriForContact(const QString &contactUri) const
{
    return contactToPersons.value(contactUri, contactUri);
}

int PersonsModelPrivate::slotForPerson(const QString &personUri) const
{
    // A person gathered in a batch has the slot it will get, which is no slot yet.
    const int slot = personSlots.value(personUri, -1);
    return slot < m_slotContacts.size() ? slot : -1;
}

// The row is worked out anew from the slot at each call, so it is right even after rows above it
// have gone.
QModelIndex PersonsModelPrivate::personIndexForSlot(int slot) const
{
    if (!m_rows.isLive(slot)) {
        return QModelIndex();
    }
    return q->createIndex(m_rows.rowOf(slot), 0, s_personInternalId);
}

// The three lists must grow together, as one slot number indexes them all. With known set,
// personSlots got its entry when the person was gathered, and a second hash insertion is saved.
void PersonsModelPrivate::appendSlot(const MetaContact &metaContact, bool known)
{
    const int slot = m_rows.append();
    m_slotContacts.append(metaContact);
    m_slotNames.append(SlotName());
    if (known) {
        Q_ASSERT(personSlots.value(metaContact.id()) == slot);
    } else {
        personSlots.insert(metaContact.id(), slot);
    }
}

void PersonsModelPrivate::reserveSlots(int more)
{
    const int needed = m_slotContacts.size() + more;
    if (needed > m_slotContacts.capacity()) {
        // Grown by half at least: room for just this many would copy every slot at every batch.
        m_slotContacts.reserve(qMax(needed, m_slotContacts.capacity() + m_slotContacts.capacity() / 2));
    }
    if (m_slotNames.capacity() < m_slotContacts.capacity()) {
        m_slotNames.reserve(m_slotContacts.capacity());
    }
}

void PersonsModelPrivate::addPerson(const MetaContact &metaContact)
{
    const int row = m_rows.rowCount();
    q->beginInsertRows(QModelIndex(), row, row);
    appendSlot(metaContact);
    q->endInsertRows();
}

// Turns the gathered persons into one run of rows with a single pair of signals. The slots
// promised in onContactAdded() come true only if no slot was appended or renumbered since, which
// is why other changes flush first.
void PersonsModelPrivate::flushPendingPersons()
{
    if (m_pendingPersons.isEmpty()) {
        return;
    }
    // Taken first: a handler of the row signals may send the next notice.
    const QVector<MetaContact> persons = std::exchange(m_pendingPersons, {});
    QVector<SlotName> names = std::exchange(m_pendingNames, {});
    const int first = m_rows.rowCount();
    q->beginInsertRows(QModelIndex(), first, first + persons.size() - 1);
    reserveSlots(persons.size());
    for (int i = 0; i < persons.size(); ++i) {
        appendSlot(persons.at(i), true);
        m_slotNames.last() = std::move(names[i]); // without touching each name's text again
    }
    q->endInsertRows();
}

void PersonsModelPrivate::onBatchStarted()
{
    ++m_batchDepth;
}

void PersonsModelPrivate::onBatchFinished()
{
    // Batches of several sources may overlap, so the persons wait until the last open one ends:
    // two starts need two finishes. A finish without a start is ignored.
    if (m_batchDepth > 0 && --m_batchDepth == 0) {
        flushPendingPersons();
    }
}

void PersonsModelPrivate::removePerson(const QString &personUri)
{
    const int slot = slotForPerson(personUri);
    if (slot < 0) {
        return;
    }
    // Asked while the slot is still live; beginRemoveRows() must name the row as views know it
    // before the change.
    const int row = m_rows.rowOf(slot);
    q->beginRemoveRows(QModelIndex(), row, row);
    personSlots.remove(personUri);
    m_rows.remove(slot);
    m_slotContacts[slot] = MetaContact(); // shares one empty block
    m_slotNames[slot] = SlotName();
    q->endRemoveRows();
    // Comes after endRemoveRows(), since it renumbers slots and rewrites persistent indexes, which
    // must not happen in the middle of a row removal. Slot numbers held from before this call may
    // be out of date afterwards.
    compactSlots();
}

// Drops the dead slots once they are at least 64 and no fewer than the live ones. With 100 rows,
// 64 dead slots are left alone; at 100 dead ones, 200 slots shrink to 100. Rows keep their order,
// so views need no signal.
void PersonsModelPrivate::compactSlots()
{
    const int deadSlots = m_rows.slotCount() - m_rows.rowCount();
    if (deadSlots < 64 || deadSlots < m_rows.rowCount()) {
        return;
    }
    Q_ASSERT(m_pendingPersons.isEmpty()); // every notice but a new person's inserts them first
    // Amortised O(1) per removal. Slots are internal identifiers of contact indexes, so
    // persistent ones that views hold are moved to the new slots.
    QVector<int> newSlot(m_rows.slotCount(), -1);
    QVector<MetaContact> compacted;
    QVector<SlotName> compactedNames;
    compacted.reserve(m_rows.rowCount());
    compactedNames.reserve(m_rows.rowCount());
    for (int slot = 0; slot < m_slotContacts.size(); ++slot) {
        if (m_rows.isLive(slot)) {
            newSlot[slot] = compacted.size();
            compacted.append(m_slotContacts.at(slot));
            compactedNames.append(m_slotNames.at(slot));
        }
    }
    const QModelIndexList persistent = q->persistentIndexList();
    QModelIndexList from;
    QModelIndexList to;
    for (const QModelIndex &index : persistent) {
        // Person indexes are found by row alone, and no row moves here. Contact indexes name their
        // person by slot and need the new number, while their row within the person stays.
        if (index.internalId() != s_personInternalId) {
            from.append(index);
            to.append(q->createIndex(index.row(), index.column(), quintptr(newSlot.at(int(index.internalId())))));
        }
    }
    m_slotContacts = compacted;
    m_slotNames = compactedNames;
    for (auto it = personSlots.begin(); it != personSlots.end(); ++it) {
        it.value() = newSlot.at(it.value());
    }
    m_rows.reset(compacted.size());
    q->changePersistentIndexList(from, to);
}

// Announces a change of the person's row, and does nothing for a person without one. The cached
// name is dropped before the signal, because a handler may read the name at once.
void PersonsModelPrivate::personChanged(const QString &personUri)
{
    const int slot = slotForPerson(personUri);
    const QModelIndex index = personIndexForSlot(slot);
    if (index.isValid()) {
        m_slotNames[slot] = SlotName();
        Q_EMIT q->dataChanged(index, index);
    }
}

// Reads the name on first use and keeps it until personChanged() clears it. The reference points
// into m_slotNames, so it must not be held across a change of the model.
const QVariant &PersonsModelPrivate::personName(int slot) const
{
    SlotName &name = m_slotNames[slot];
    if (!name.known) {
        name.name = m_slotContacts.at(slot).personAddressee()->customProperty(AbstractContact::NameProperty);
        name.known = true;
    }
    return name.name;
}

// A person without a row yet gets one together with its first contact; otherwise the contact
// becomes the last child. The person's own row is announced as well, since its contact count has
// changed and its name may have.
void PersonsModelPrivate::addContactToPerson(const QString &personUri, const QString &contactUri, const AbstractContact::Ptr &contact)
{
    const int slot = slotForPerson(personUri);
    if (slot < 0) {
        addPerson(MetaContact(personUri, contactUri, contact));
        return;
    }
    MetaContact &person = m_slotContacts[slot];
    const int position = person.contacts().size();
    q->beginInsertRows(personIndexForSlot(slot), position, position);
    person.insertContact(contactUri, contact);
    q->endInsertRows();
    personChanged(personUri);
}

void PersonsModelPrivate::removeContactRow(int slot, int position)
{
    // The two strings are copies, because removeContact() and the signals below change what the
    // reference leads to.
    MetaContact &person = m_slotContacts[slot];
    const QString contactUri = person.contactUris().at(position);
    const QString personUri = person.id();
    q->beginRemoveRows(personIndexForSlot(slot), position, position);
    person.removeContact(contactUri);
    const bool stillValid = person.isValid();
    // Handlers of rowsRemoved may change the model (an unmerge signals at once), which can move
    // the person list: go on by URI, not through the reference.
    q->endRemoveRows();
    if (stillValid) {
        personChanged(personUri);
    } else {
        removePerson(personUri);
    }
}

// Fills the empty model from what the monitors hold now. Stored persons come first, then each
// contact left over as a person of its own. It runs once, from the constructor; a second run would
// add the rows and connections twice.
void PersonsModelPrivate::onContactsFetched()
{
    QMap<QString, AbstractContact::Ptr> remaining;
    for (const AllContactsMonitorPtr &monitor : qAsConst(m_sourceMonitors)) {
        if (!monitor) {
            continue;
        }
        const QMap<QString, AbstractContact::Ptr> contacts = monitor->contacts();
        if (remaining.isEmpty()) {
            remaining = contacts;
        } else {
            for (auto it = contacts.constBegin(); it != contacts.constEnd(); ++it) {
                // When two sources deliver the same URI, the contact of the later monitor replaces
                // the earlier one.
                remaining.insert(it.key(), it.value());
            }
        }
    }

    const QMultiHash<QString, QString> persons = PersonManager::instance(QString())->allPersons();
    contactToPersons.reserve(persons.size());
    // Entries of one key are adjacent in a QMultiHash.
    for (auto it = persons.constBegin(); it != persons.constEnd();) {
        const QString &personUri = it.key();
        QMap<QString, AbstractContact::Ptr> personContacts;
        for (; it != persons.constEnd() && it.key() == personUri; ++it) {
            // Recorded even when no source has delivered the contact, so that it joins the right
            // person if it arrives later. A person none of whose contacts are here gets no row.
            contactToPersons.insert(it.value(), personUri);
            // Taking the contact out keeps it from being shown a second time among the unmerged
            // ones below.
            const AbstractContact::Ptr contact = remaining.take(it.value());
            if (contact) {
                personContacts.insert(it.value(), contact);
            }
        }
        if (!personContacts.isEmpty()) {
            addPerson(MetaContact(personUri, personContacts));
        }
    }

    reserveSlots(remaining.size());
    personSlots.reserve(personSlots.size() + remaining.size());
    for (auto it = remaining.constBegin(); it != remaining.constEnd(); ++it) {
        addPerson(MetaContact(it.key(), it.value()));
    }

    // Room for as many new rows again, so that a burst of merges does not rebuild the tree.
    m_rows.reserve(2 * m_rows.slotCount());

    for (const AllContactsMonitorPtr &monitor : qAsConst(m_sourceMonitors)) {
        if (!monitor) {
            continue;
        }
        connect(monitor.data(), &AllContactsMonitor::contactAdded, this, &PersonsModelPrivate::onContactAdded);
        connect(monitor.data(), &AllContactsMonitor::contactChanged, this, &PersonsModelPrivate::onContactChanged);
        connect(monitor.data(), &AllContactsMonitor::contactRemoved, this, &PersonsModelPrivate::onContactRemoved);
        connect(monitor.data(), &AllContactsMonitor::contactsBatchStarted, this, &PersonsModelPrivate::onBatchStarted);
        connect(monitor.data(), &AllContactsMonitor::contactsBatchFinished, this, &PersonsModelPrivate::onBatchFinished);
    }
}

void PersonsModelPrivate::onMonitorInitialFetchComplete(bool success)
{
    // Listeners of modelInitialized must find the rows of a batch that is still open.
    flushPendingPersons();
    ++initialFetchesDoneCount;
    if (!success) {
        hasError = true;
    }
    // Sources without a monitor sit in the list as null entries and report a failure, so they
    // count here too. One failed source is enough to make the signal say false.
    if (initialFetchesDoneCount == m_sourceMonitors.size()) {
        isInitialized = true;
        Q_EMIT q->modelInitialized(!hasError);
    }
}

void PersonsModelPrivate::onContactAdded(const QString &contactUri, const AbstractContact::Ptr &contact)
{
    const QString personUri = personUriForContact(contactUri);
    if (m_batchDepth > 0) {
        // Grown ahead, sixteen-fold at three quarters full: a source that keeps a hash per
        // contact doubles it when full, and both growing in one turn of the event loop held it
        // twice as long (10 ms each at 65,536 contacts); and a rehash moves every entry at once
        // (10 ms at 49,152 on one CPU, 2.5 at 12,288). Up to 196,608 persons it grows last at
        // 12,288, to the 262,144 buckets that four-fold growth reached at 49,152.
        if (personSlots.size() >= 1024 && personSlots.size() * 4 >= personSlots.capacity() * 3) {
            personSlots.reserve(16 * personSlots.size());
        }
        // One lookup: a new person is given, at once, the slot its row will have when the
        // run of the batch is inserted; it is gathered until then.
        const int known = personSlots.size();
        // The operator inserts the key when it is missing, so a grown hash means a new person.
        // With 10 slots in use and 3 persons gathered, it gets slot 13. A person already known,
        // gathered or shown, falls through to the code below.
        int &slot = personSlots[personUri];
        if (personSlots.size() != known) {
            slot = m_slotContacts.size() + m_pendingPersons.size();
            m_pendingPersons.append(MetaContact(personUri, contactUri, contact));
            // Read in the source's turn when a list ranks the names while they come: it would
            // read the names of all the batch's rows in the turn where a view lays them out.
            // Otherwise they are read when asked for (a program that never shows them keeps
            // neither their time nor their memory).
            m_pendingNames.append(m_readsNamesAhead
                    ? SlotName{m_pendingPersons.constLast().personAddressee()->customProperty(AbstractContact::NameProperty), true}
                    : SlotName());
            return;
        }
    }
    // The contact may belong to a person gathered earlier in this batch, as when two merged
    // contacts arrive together. That person needs its row before a contact can be added to it.
    flushPendingPersons();
    const int slot = slotForPerson(personUri);
    if (slot >= 0 && m_slotContacts.at(slot).contactUris().contains(contactUri)) {
        qCWarning(ZELVO_LOG) << "Source emitted contactAdded for a contact we already know about " << contactUri;
        onContactChanged(contactUri, contact);
        return;
    }
    addContactToPerson(personUri, contactUri, contact);
}

// Announces two rows, the contact's own and its person's, because what the person shows is drawn
// from its contacts.
void PersonsModelPrivate::onContactChanged(const QString &contactUri, const AbstractContact::Ptr &contact)
{
    flushPendingPersons();
    const QString personUri = personUriForContact(contactUri);
    const int slot = slotForPerson(personUri);
    const int position = slot < 0 ? -1 : m_slotContacts.at(slot).contactUris().indexOf(contactUri);
    if (position < 0) {
        qCDebug(ZELVO_LOG) << "Ignoring a change of a contact that is not shown" << contactUri;
        return;
    }
    m_slotContacts[slot].updateContact(contactUri, contact);
    const QModelIndex index = q->createIndex(position, 0, quintptr(slot));
    Q_EMIT q->dataChanged(index, index);
    personChanged(personUri);
}

void PersonsModelPrivate::onContactRemoved(const QString &contactUri)
{
    flushPendingPersons();
    const int slot = slotForPerson(personUriForContact(contactUri));
    const int position = slot < 0 ? -1 : m_slotContacts.at(slot).contactUris().indexOf(contactUri);
    if (position < 0) {
        qCDebug(ZELVO_LOG) << "Ignoring the removal of a contact that is not shown" << contactUri;
        return;
    }
    // The contact's merge stays recorded in case it comes back.
    removeContactRow(slot, position);
}

void PersonsModelPrivate::onAddContactToPerson(const QString &contactUri, const QString &newPersonUri)
{
    flushPendingPersons();
    QString oldPersonUri;
    const auto mapping = contactToPersons.find(contactUri);
    if (mapping == contactToPersons.end()) {
        oldPersonUri = contactUri;
        // The mapping is set before the checks that may return, so that a contact delivered later
        // still lands under its new person.
        contactToPersons.insert(contactUri, newPersonUri);
    } else {
        oldPersonUri = mapping.value();
        mapping.value() = newPersonUri;
    }

    const int oldSlot = slotForPerson(oldPersonUri);
    if (oldSlot < 0) {
        return; // not shown; its source may still deliver it
    }
    const int position = m_slotContacts.at(oldSlot).contactUris().indexOf(contactUri);
    if (position < 0) {
        qCDebug(ZELVO_LOG) << "Merged contact is not shown" << contactUri;
        return;
    }
    if (oldPersonUri == newPersonUri) {
        return; // already there: a model made after the merge, before its notices arrived
    }
    // Copied before the removal, which may clear the slot that holds the contact. The removal may
    // also renumber slots, so the new person is looked up by URI afterwards.
    const AbstractContact::Ptr contact = m_slotContacts.at(oldSlot).contacts().at(position);
    removeContactRow(oldSlot, position);
    addContactToPerson(newPersonUri, contactUri, contact);
}

// Undoes a merge for one contact: it leaves its person and becomes the last row, under its own
// URI. The mapping goes first, so that handlers of the row signals already find the contact
// unmerged.
void PersonsModelPrivate::onRemoveContactsFromPerson(const QString &contactUri)
{
    flushPendingPersons();
    const auto mapping = contactToPersons.constFind(contactUri);
    if (mapping == contactToPersons.constEnd()) {
        // Not merged, so already a person of its own: re-adding it would only move its row.
        return;
    }
    const QString personUri = mapping.value();
    contactToPersons.erase(mapping);

    const int slot = slotForPerson(personUri);
    const int position = slot < 0 ? -1 : m_slotContacts.at(slot).contactUris().indexOf(contactUri);
    if (position < 0) {
        return; // not shown; the dropped mapping is all there is to do
    }
    const AbstractContact::Ptr contact = m_slotContacts.at(slot).contacts().at(position);
    removeContactRow(slot, position);
    addPerson(MetaContact(contactUri, contact));
}

// Serves both levels: for a person row the contact passed in is the person's addressee, for a
// contact row the contact itself. The URI, the list and the count describe the person in either
// case.
QVariant PersonsModelPrivate::dataForContact(const QString &personUri, const AbstractContact::Ptr &contact, int role) const
{
    switch (role) {
    case PersonsModel::FormattedNameRole:
        return contact->customProperty(AbstractContact::NameProperty);
    case PersonsModel::PhotoRole:
        return photo(contact->customProperty(AbstractContact::PictureProperty));
    case PersonsModel::PersonUriRole:
        return personUri;
    case PersonsModel::PersonVCardRole:
        return QVariant::fromValue(contact);
    case PersonsModel::ContactsVCardRole: {
        const int slot = slotForPerson(personUri);
        return QVariant::fromValue(slot < 0 ? AbstractContact::List() : m_slotContacts.at(slot).contacts());
    }
    case PersonsModel::GroupsRole:
        return contact->customProperty(AbstractContact::GroupsProperty);
    case PersonsModel::PhoneNumberRole:
        return contact->customProperty(AbstractContact::PhoneNumberProperty);
    case PersonsModel::PhotoImageProviderUri:
        return photoImageProviderUri(personUri);
    case PersonsModel::NameRole:
        return contact->customProperty(AbstractContact::NameProperty);
    case PersonsModel::UriRole:
        return personUri;
    case PersonsModel::ContactsCountRole: {
        const int slot = slotForPerson(personUri);
        return slot < 0 ? 0 : m_slotContacts.at(slot).contacts().size();
    }
    }
    return QVariant();
}

// Accepts a picture as image, pixmap or URL, and falls back to the default avatar when it is null,
// unreadable or not a local file. Nothing is fetched over a network.
QVariant PersonsModelPrivate::photo(const QVariant &picture) const
{
    if (picture.canConvert<QImage>()) {
        const QImage image = picture.value<QImage>();
        if (!image.isNull()) {
            return image;
        }
    } else if (picture.canConvert<QPixmap>()) {
        const QPixmap pixmap = picture.value<QPixmap>();
        if (!pixmap.isNull()) {
            return pixmap;
        }
    } else if (picture.canConvert<QUrl>()) {
        const QUrl url = picture.toUrl();
        if (url.isLocalFile()) {
            const QVariant decoded = localPicture(url.toLocalFile());
            if (decoded.isValid()) {
                return decoded;
            }
        }
    }
    return defaultAvatar();
}

// Pixmaps exist only in a GUI application; a console program that asks for pictures
// (a command-line tool over the model) gets images instead of a crash.
static QVariant shownPicture(const QImage &image)
{
    if (image.isNull()) {
        return QVariant();
    }
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return QPixmap::fromImage(image);
    }
    return image;
}

// Decodes a picture file once and reuses the result while the file's time and size stay the same.
// An invalid result tells photo() to use the default avatar.
QVariant PersonsModelPrivate::localPicture(const QString &path) const
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        return QVariant();
    }
    const QDateTime modified = info.lastModified();
    if (const CachedPicture *cached = m_pictureCache.object(path)) {
        if (cached->modified == modified && cached->size == info.size()) {
            return cached->picture;
        }
    }

    const QImage image = readBoundedPicture(path, ZELVO_LOG);
    // Failures are cached too, so a broken file is neither decoded nor reported on every paint.
    const int cost = qMax(1, int(image.sizeInBytes() / 1024));
    const QVariant picture = shownPicture(image);
    // The cost is in KiB: 256 by 256 pixels of 4 bytes cost 256, so 256 such pictures fill the
    // cache. A failure has no bytes but costs 1, so failures are limited too. The local copy is
    // returned because insert() may drop the entry at once if it is too large.
    m_pictureCache.insert(path, new CachedPicture{modified, info.size(), picture}, cost);
    return picture;
}

// Loaded at the first request and then shared by all rows without a picture. If loading fails, the
// value stays invalid and the next request tries again.
QVariant PersonsModelPrivate::defaultAvatar() const
{
    if (!m_defaultAvatar.isValid()) {
        m_defaultAvatar = shownPicture(QImage(QStringLiteral(":/org.vantle.zelvo/pixmaps/dummy_avatar.png")));
    }
    return m_defaultAvatar;
}

PersonsModel::PersonsModel(QObject *parent)
    : QAbstractItemModel(parent)
    , d_ptr(new PersonsModelPrivate(this))
{
    Q_D(PersonsModel);
    const QList<BasePersonsDataSource *> sources = PersonPluginManager::dataSourcePlugins();
    for (BasePersonsDataSource *source : sources) {
        const AllContactsMonitorPtr monitor = source->allContactsMonitor();
        if (!monitor) {
            // Kept as a null entry, so that it counts as a source whose first load failed.
            qCWarning(ZELVO_LOG) << "The data source" << source->sourcePluginId() << "gave no contact monitor";
            QMetaObject::invokeMethod(d, "onMonitorInitialFetchComplete", Qt::QueuedConnection, Q_ARG(bool, false));
        } else if (monitor->isInitialFetchComplete()) {
            // Queued, so that the caller can connect to modelInitialized first.
            QMetaObject::invokeMethod(d, "onMonitorInitialFetchComplete", Qt::QueuedConnection, Q_ARG(bool, monitor->initialFetchSuccess()));
        } else {
            connect(monitor.data(), &AllContactsMonitor::initialFetchComplete, d, &PersonsModelPrivate::onMonitorInitialFetchComplete);
        }
        d->m_sourceMonitors.append(monitor);
    }

    // Reads contacts and stored merges before any store signal is connected. A merge or unmerge
    // that is already in the table but not yet announced arrives afterwards as a repeat, which
    // both handlers recognise and ignore.
    d->onContactsFetched();

    PersonManager *store = PersonManager::instance(QString());
    connect(store, &PersonManager::contactAddedToPerson, d, &PersonsModelPrivate::onAddContactToPerson);
    connect(store, &PersonManager::contactRemovedFromPerson, d, &PersonsModelPrivate::onRemoveContactsFromPerson);

    initResources();
}

PersonsModel::~PersonsModel()
{
    delete d_ptr;
}

// Gives the cached name without copying a QVariant; null for contact rows and rows out of range.
// The pointer lasts only until the model next changes. The caller must pass an index of this
// model, which is not checked.
const QVariant *PersonsModelPrivate::personNameAt(const QModelIndex &index) const
{
    if (index.internalId() != s_personInternalId || index.row() < 0 || index.row() >= m_rows.rowCount()) {
        return nullptr;
    }
    return &personName(m_rows.slotAt(index.row()));
}

QModelIndex PersonsModel::index(int row, int column, const QModelIndex &parent) const
{
    Q_D(const PersonsModel);
    // Called twice per comparison when a proxy sorts: a person row's index takes a few
    // instructions, without a call or a stack frame.
    if (!parent.isValid()) {
        return row >= 0 && column == 0 && row < d->m_rows.rowCount() ? createIndex(row, 0, s_personInternalId) : QModelIndex();
    }
    return d->contactIndex(row, column, parent);
}

// The index carries the parent's slot, not its row: the third contact of the person in slot 7 is
// row 2 with id 7, wherever that person is shown. The row count of a contact is 0, so the tree
// ends at two levels.
QModelIndex PersonsModelPrivate::contactIndex(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column != 0 || row >= q->PersonsModel::rowCount(parent)) {
        return QModelIndex();
    }
    return q->createIndex(row, column, quintptr(m_rows.slotAt(parent.row())));
}

// Turns the slot stored in a contact's index back into its person's present row. Persons have no
// parent.
QModelIndex PersonsModel::parent(const QModelIndex &child) const
{
    Q_D(const PersonsModel);
    if (!child.isValid() || child.internalId() == s_personInternalId) {
        return QModelIndex();
    }
    return d->personIndexForSlot(int(child.internalId()));
}

int PersonsModel::rowCount(const QModelIndex &parent) const
{
    Q_D(const PersonsModel);
    if (!parent.isValid()) {
        return d->m_rows.rowCount();
    }
    if (parent.internalId() != s_personInternalId || parent.row() >= d->m_rows.rowCount()) {
        return 0;
    }
    return d->m_slotContacts.at(d->m_rows.slotAt(parent.row())).contacts().size();
}

bool PersonsModel::hasChildren(const QModelIndex &parent) const
{
    Q_D(const PersonsModel);
    // Views ask this of every row they lay out; rowCount() would copy the person's list.
    if (!parent.isValid()) {
        return d->m_rows.rowCount() > 0;
    }
    // Answers true without looking at the contacts: a person is only ever added with at least one,
    // and its row goes when its last removal leaves it invalid.
    return parent.model() == this && parent.internalId() == s_personInternalId && parent.row() < d->m_rows.rowCount();
}

int PersonsModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return 1;
}

QVariant PersonsModel::data(const QModelIndex &index, int role) const
{
    Q_D(const PersonsModel);
    // Views ask for many display roles on each paint. Those below PersonUriRole, other than the
    // name and the photo, are turned away here before any lookup.
    if ((role != FormattedNameRole && role != PhotoRole && role < PersonUriRole) || !index.isValid() || index.row() < 0) {
        return QVariant();
    }
    if (index.internalId() == s_personInternalId) {
        if (index.row() >= d->m_rows.rowCount()) {
            return QVariant();
        }
        // A person may stand for several contacts, so it has no single contact URI to give.
        if (role == ContactUriRole) {
            return QVariant();
        }
        const int slot = d->m_rows.slotAt(index.row());
        if (role == FormattedNameRole || role == NameRole) {
            return d->personName(slot);
        }
        const MetaContact &person = d->m_slotContacts.at(slot);
        return d->dataForContact(person.id(), person.personAddressee(), role);
    }

    const int slot = int(index.internalId());
    // An index kept from before a removal may name a slot that is no longer live.
    if (!d->m_rows.isLive(slot)) {
        return QVariant();
    }
    const MetaContact &person = d->m_slotContacts.at(slot);
    const AbstractContact::List contacts = person.contacts();
    if (index.row() >= contacts.size()) {
        return QVariant();
    }
    // A contact has no contacts of its own. Without this case dataForContact() would answer with
    // the whole list of its person.
    if (role == ContactsVCardRole) {
        return QVariant::fromValue(AbstractContact::List());
    }
    if (role == ContactUriRole) {
        return person.contactUris().at(index.row());
    }
    return d->dataForContact(person.id(), contacts.at(index.row()), role);
}

QHash<int, QByteArray> PersonsModel::roleNames() const
{
    QHash<int, QByteArray> roles = QAbstractItemModel::roleNames();
    roles.insert(PersonUriRole, "personUri");
    roles.insert(PersonVCardRole, "personVCard");
    roles.insert(ContactsVCardRole, "contactsVCard");
    roles.insert(PhoneNumberRole, "phoneNumber");
    roles.insert(PhotoImageProviderUri, "photoImageProviderUri");
    roles.insert(NameRole, "name");
    roles.insert(UriRole, "uri");
    roles.insert(ContactsCountRole, "contactsCount");
    roles.insert(ContactUriRole, "contactUri");
    return roles;
}

QModelIndex PersonsModel::indexForPersonUri(const QString &personUri) const
{
    Q_D(const PersonsModel);
    return d->personIndexForSlot(d->slotForPerson(personUri));
}

// Takes person and contact URIs alike, since a URI without a mapping stands for itself. URIs
// without a row are left out, so the result can be shorter than the input, and two contacts of one
// person give the same index twice.
QModelIndexList PersonsModel::indexesForUris(const QStringList &uris) const
{
    Q_D(const PersonsModel);
    QModelIndexList indexes;
    indexes.reserve(uris.size());
    for (const QString &uri : uris) {
        const QModelIndex index = d->personIndexForSlot(d->slotForPerson(d->personUriForContact(uri)));
        if (index.isValid()) {
            indexes.append(index);
        } else {
            qCDebug(ZELVO_LOG) << "No person row for" << uri;
        }
    }
    return indexes;
}

// Merges the persons behind the indexes and returns what the store answers, or an empty string
// when there is nothing to merge. The rows change later, through the store's signals, not here.
QString PersonsModel::createPersonFromIndexes(const QModelIndexList &indexes)
{
    QStringList uris;
    uris.reserve(indexes.size());
    for (const QModelIndex &index : indexes) {
        if (index.model() != this) {
            qCWarning(ZELVO_LOG) << "Not merging an index of another model" << index;
            continue;
        }
        const QString uri = index.data(PersonUriRole).toString();
        // A contact row yields its person's URI, so two contacts of one person count once.
        // Selecting just those leaves a single URI, and the merge is refused.
        if (!uri.isEmpty() && !uris.contains(uri)) {
            uris.append(uri);
        }
    }
    if (uris.size() < 2) {
        qCWarning(ZELVO_LOG) << "Merging needs two persons or more, not" << uris;
        return QString();
    }
    return PersonManager::instance(QString())->mergeContacts(uris);
}

bool PersonsModel::unmerge(const QString &contactUri, const QString &personUri)
{
    PersonManager *store = PersonManager::instance(QString());
    // Asked of the store, not of this model, which hears of merges only once the bus relays them.
    if (personUri.isEmpty() || store->personUriForContact(contactUri) != personUri) {
        qCWarning(ZELVO_LOG) << "Not unmerging" << contactUri << "from" << personUri << ": it is no contact of that person";
        return false;
    }
    return store->unmergeContact(contactUri);
}

bool PersonsModel::isInitialized() const
{
    Q_D(const PersonsModel);
    return d->isInitialized;
}

// Lets a caller read a person row by number without building an index. A row out of range gives an
// invalid QVariant.
QVariant PersonsModel::get(int row, int role) const
{
    const QModelIndex personIndex = index(row, 0);
    return personIndex.isValid() ? data(personIndex, role) : QVariant();
}

// Hands out the property as the contact holds it, past the role filter and the avatar fallback of
// data(). A person row asks the person's addressee, a contact row the contact itself; stale or
// foreign indexes give an invalid QVariant.
QVariant PersonsModel::contactCustomProperty(const QModelIndex &index, const QString &key) const
{
    Q_D(const PersonsModel);
    if (!index.isValid() || index.model() != this) {
        return QVariant();
    }
    if (index.internalId() == s_personInternalId) {
        if (index.row() >= d->m_rows.rowCount()) {
            return QVariant();
        }
        return d->m_slotContacts.at(d->m_rows.slotAt(index.row())).personAddressee()->customProperty(key);
    }
    const int slot = int(index.internalId());
    if (!d->m_rows.isLive(slot)) {
        return QVariant();
    }
    const AbstractContact::List contacts = d->m_slotContacts.at(slot).contacts();
    return index.row() < contacts.size() ? contacts.at(index.row())->customProperty(key) : QVariant();
}
