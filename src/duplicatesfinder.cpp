#include "duplicatesfinder.h"

#include <QHash>
#include <QVector>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "keptapart_p.h"
#include "matchkeys_p.h"
#include "personsmodel.h"
#include "zelvo_debug.h"

namespace Zelvo
{
class DuplicatesFinderPrivate
{
public:
    const PersonsModel *m_model = nullptr;
    QList<Match> m_matches;
    QString m_personUri;
};
}

using namespace Zelvo;

namespace
{
AbstractContact::Ptr recordAt(const QModelIndex &index)
{
    return index.data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
}

// Rows handed to a normalising thread at a time.
constexpr int s_chunk = 256;

// A key's hash and a row in one number, (hash << rowBits | row) with the hash's low bits
// dropped: sorted, the entries of one hash lie together, by row. At least 32 bits of hash
// remain, so a collision (a candidate pair that the comparison rejects) stays rare.
class KeyEntries
{
public:
    explicit KeyEntries(int rows)
    {
        while ((quint64(1) << m_rowBits) < quint64(rows)) {
            ++m_rowBits;
        }
    }
    quint64 entry(quint64 hash, int row) const
    {
        return hash >> m_rowBits << m_rowBits | quint64(row);
    }
    quint64 hashOf(quint64 entry) const
    {
        return entry >> m_rowBits;
    }
    int rowOf(quint64 entry) const
    {
        return int(entry & ((quint64(1) << m_rowBits) - 1));
    }

private:
    int m_rowBits = 0;
};

// Lets a fixed number of threads wait for each other between the steps of the search.
class Barrier
{
public:
    explicit Barrier(int count)
        : m_count(count)
    {
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int generation = m_generation;
        if (++m_waiting == m_count) {
            m_waiting = 0;
            ++m_generation;
            m_allThere.notify_all();
            return;
        }
        m_allThere.wait(lock, [&] {
            return generation != m_generation;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_allThere;
    const int m_count;
    int m_waiting = 0;
    int m_generation = 0;
};

// Every pair of rows found under one key hash, as (later row << 32 | earlier row), ascending,
// from each thread's entries sorted.
std::vector<quint64> candidatePairs(const KeyEntries &form, std::vector<std::vector<quint64>> &entries)
{
    // Each thread sorted its own entries; they are read side by side, a hash at a time,
    // without a merged copy of them all.
    std::vector<std::size_t> next(entries.size(), 0);
    std::vector<int> rows; // under one hash
    std::vector<quint64> pairs;
    for (;;) {
        bool any = false;
        quint64 hash = 0;
        for (std::size_t part = 0; part < entries.size(); ++part) {
            if (next[part] < entries[part].size() && (!any || form.hashOf(entries[part][next[part]]) < hash)) {
                hash = form.hashOf(entries[part][next[part]]);
                any = true;
            }
        }
        if (!any) {
            break;
        }
        rows.clear();
        for (std::size_t part = 0; part < entries.size(); ++part) {
            for (; next[part] < entries[part].size() && form.hashOf(entries[part][next[part]]) == hash; ++next[part]) {
                rows.push_back(form.rowOf(entries[part][next[part]]));
            }
        }
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end()); // a row under one key twice
        for (std::size_t later = 1; later < rows.size(); ++later) {
            for (std::size_t earlier = 0; earlier < later; ++earlier) {
                pairs.push_back(quint64(rows[later]) << 32 | quint64(rows[earlier]));
            }
        }
    }
    entries = std::vector<std::vector<quint64>>();
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

// Pairs the user said are different people are never suggested again.
void removeKeptApart(const PersonsModel *model, std::vector<quint64> *pairs)
{
    const QHash<QString, QSet<QString>> keptApart = KeptApartPrivate::partnersByPerson();
    if (keptApart.isEmpty()) {
        return;
    }
    QHash<QString, int> rowOf;
    for (auto it = keptApart.cbegin(); it != keptApart.cend(); ++it) {
        const QModelIndex index = model->indexForPersonUri(it.key());
        if (index.isValid()) {
            rowOf.insert(it.key(), index.row());
        }
    }
    QSet<quint64> apart;
    for (auto it = rowOf.cbegin(); it != rowOf.cend(); ++it) {
        for (const QString &other : keptApart.value(it.key())) {
            const int otherRow = rowOf.value(other, -1);
            if (otherRow >= 0) {
                apart.insert(quint64(qMax(it.value(), otherRow)) << 32 | quint64(qMin(it.value(), otherRow)));
            }
        }
    }
    pairs->erase(std::remove_if(pairs->begin(), pairs->end(), [&apart](quint64 pair) { return apart.contains(pair); }), pairs->end());
}
}

DuplicatesFinder::DuplicatesFinder(PersonsModel *model, QObject *parent)
    : VJob(parent)
    , d_ptr(new DuplicatesFinderPrivate)
{
    d_ptr->m_model = model;
}

DuplicatesFinder::~DuplicatesFinder()
{
    delete d_ptr;
}

void DuplicatesFinder::setSpecificPerson(const QString &personUri)
{
    Q_D(DuplicatesFinder);
    d->m_personUri = personUri;
}

QList<Match> DuplicatesFinder::results() const
{
    Q_D(const DuplicatesFinder);
    return d->m_matches;
}

void DuplicatesFinder::start()
{
    Q_D(DuplicatesFinder);
    // The finder may be started again, for example when the model has grown.
    beginRun();
    QMetaObject::invokeMethod(this, d->m_personUri.isEmpty() ? "doSearch" : "doSpecificSearch", Qt::QueuedConnection);
}

namespace
{
// The matches among all rows of @p model. Its tables are gone once it returns, before the
// result goes out to whoever prints or shows it.
void searchAll(const PersonsModel *model, QList<Match> *matches)
{
    const int rows = model ? model->rowCount() : 0;
    // The records are read on this thread, where the model and its sources live, and their
    // values normalised on the others while reading goes on: normalising (phone numbers above
    // all) is most of the work. Below a few thousand records threads do not pay.
    const int threads = qBound(1, MatchKeys::usableCpus(), qMax(1, rows / 1000));
    // The values read wait for their thread in a ring of a few chunks; when it is full, the
    // reading thread normalises the oldest chunk not yet taken. So what waits stays small
    // however fast either side goes.
    const int ring = threads == 1 ? 1 : 4 * threads;
    using Chunk = std::vector<MatchKeys::RecordValues>;
    std::vector<Chunk> waiting(static_cast<std::size_t>(ring), Chunk(static_cast<std::size_t>(s_chunk)));
    const auto valuesAt = [&waiting, ring](int row) -> const MatchKeys::RecordValues & {
        return waiting[std::size_t(row / s_chunk % ring)][std::size_t(row % s_chunk)];
    };
    std::vector<MatchKeys::RecordKeys> keys(rows);
    // Two records can only match when they share a normalised name, address or number: every
    // record's keys are hashed, and the candidates are the pairs of rows under one hash.
    const KeyEntries form(rows);
    std::vector<std::vector<quint64>> entries(threads);
    std::vector<quint64> pairs;
    std::vector<QList<Match::MatchReason>> reasons;
    std::mutex mutex;
    std::condition_variable more; // rows read, or all of them
    std::condition_variable chunkDone;
    int read = 0;
    int taken = 0;
    bool allRead = false;
    std::vector<bool> normalised(std::size_t((rows + s_chunk - 1) / s_chunk), false); // by chunk
    Barrier barrier(threads);

    MatchKeys::runInParts(threads, [&](int part) {
        // Each thread later frees the keys it made: memory goes back to the arena of the
        // thread that took it without waiting for another thread's lock. The values go back
        // the same way: the reading thread replaces them in the ring.
        std::vector<std::pair<int, int>> made;
        std::vector<quint64> hashes;
        const auto normalise = [&](int begin, int end) {
            made.emplace_back(begin, end);
            for (int i = begin; i < end; ++i) {
                keys[i] = MatchKeys::RecordKeys::computed(valuesAt(i));
                hashes.clear();
                keys[i].appendIndexHashes(&hashes);
                for (const quint64 hash : hashes) {
                    entries[part].push_back(form.entry(hash, i));
                }
            }
        };
        // Takes the next chunk read under @p lock and normalises it; false when there is none.
        const auto normaliseNext = [&](std::unique_lock<std::mutex> &lock) {
            if (taken >= read) {
                return false;
            }
            const int begin = taken;
            const int end = qMin(read, taken + s_chunk);
            taken = end;
            lock.unlock();
            normalise(begin, end);
            lock.lock();
            normalised[std::size_t(begin / s_chunk)] = true;
            chunkDone.notify_all();
            return true;
        };
        // About five keys a record in a real address book; room for six spares a doubling.
        // The threads take rows as they come, so any one of them may take most of them (one
        // in four took nearly half). What is reserved and not used is never touched, so it
        // takes address space but no memory.
        entries[part].reserve(std::size_t(rows) * 6);
        if (part == 0) {
            for (int begin = 0; begin < rows; begin += s_chunk) {
                const int end = qMin(rows, begin + s_chunk);
                const int chunk = begin / s_chunk;
                if (threads > 1 && chunk >= ring) {
                    std::unique_lock<std::mutex> lock(mutex);
                    while (!normalised[std::size_t(chunk - ring)]) {
                        if (!normaliseNext(lock)) {
                            chunkDone.wait(lock);
                        }
                    }
                }
                Chunk &slot = waiting[std::size_t(chunk % ring)];
                for (int i = begin; i < end; ++i) {
                    slot[std::size_t(i - begin)] = MatchKeys::RecordValues::of(recordAt(model->index(i, 0)));
                }
                if (threads == 1) {
                    normalise(begin, end);
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex);
                read = end;
                more.notify_all();
            }
            std::lock_guard<std::mutex> lock(mutex);
            allRead = true;
            more.notify_all();
        }

        if (threads > 1) {
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                more.wait(lock, [&] {
                    return taken < read || allRead;
                });
                if (!normaliseNext(lock)) {
                    break;
                }
            }
        }
        std::sort(entries[part].begin(), entries[part].end());
        barrier.wait();
        if (part == 0) {
            waiting = std::vector<Chunk>();
            pairs = candidatePairs(form, entries);
            removeKeptApart(model, &pairs);
            reasons.resize(pairs.size());
        }
        barrier.wait();

        // The same judgement as Match::matchAt() of the two records, on the keys already made.
        const int pairCount = int(pairs.size());
        const int end = int(qint64(pairCount) * (part + 1) / threads);
        for (int p = int(qint64(pairCount) * part / threads); p < end; ++p) {
            reasons[p] = MatchKeys::compare(keys[pairs[p] >> 32], keys[pairs[p] & 0xffffffffu]);
        }
        barrier.wait();
        // The keys are done with before the matches take their room.
        for (const std::pair<int, int> &range : made) {
            for (int i = range.first; i < range.second; ++i) {
                keys[i] = MatchKeys::RecordKeys();
            }
        }

        if (part == 0) {
            std::vector<QPersistentModelIndex> persistent(rows);
            const auto persistentAt = [&](int row) -> const QPersistentModelIndex & {
                if (!persistent[row].isValid()) {
                    persistent[row] = QPersistentModelIndex(model->index(row, 0));
                }
                return persistent[row];
            };
            matches->reserve(int(std::count_if(reasons.cbegin(), reasons.cend(), [](const QList<Match::MatchReason> &found) {
                return !found.isEmpty();
            })));
            for (int p = 0; p < pairCount; ++p) {
                if (!reasons[p].isEmpty()) {
                    matches->append(Match(reasons[p], persistentAt(int(pairs[p] >> 32)), persistentAt(int(pairs[p] & 0xffffffffu))));
                }
            }
        }
    });
}
}

void DuplicatesFinder::doSearch()
{
    Q_D(DuplicatesFinder);
    d->m_matches.clear();
    if (!d->m_model || d->m_model->rowCount() == 0) {
        qCWarning(ZELVO_LOG) << "finding duplicates on empty model!";
    }
    searchAll(d->m_model, &d->m_matches);
    emitResult();
}

void DuplicatesFinder::doSpecificSearch()
{
    Q_D(DuplicatesFinder);
    d->m_matches.clear();
    const PersonsModel *model = d->m_model;
    const QModelIndex personIndex = model ? model->indexForPersonUri(d->m_personUri) : QModelIndex();
    if (!personIndex.isValid()) {
        qCWarning(ZELVO_LOG) << "Cannot look for duplicates of a person the model does not hold:" << d->m_personUri;
        emitResult();
        return;
    }
    const AbstractContact::Ptr person = recordAt(personIndex);
    const QPersistentModelIndex personRow(personIndex);
    const QSet<QString> keptApart = KeptApartPrivate::partnersByPerson().value(personIndex.data(PersonsModel::PersonUriRole).toString());
    const int rows = model->rowCount();
    for (int i = 0; i < rows; ++i) {
        const QModelIndex other = model->index(i, 0);
        const QString otherUri = other.data(PersonsModel::PersonUriRole).toString();
        if (otherUri == d->m_personUri || keptApart.contains(otherUri)) {
            continue;
        }
        const QList<Match::MatchReason> reasons = Match::matchAt(person, recordAt(other));
        if (!reasons.isEmpty()) {
            d->m_matches.append(Match(reasons, personRow, QPersistentModelIndex(other)));
        }
    }
    emitResult();
}
