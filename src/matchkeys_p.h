#ifndef ZELVO_MATCHKEYS_P_H
#define ZELVO_MATCHKEYS_P_H

#include <QStringList>
#include <QVector>

#include <functional>
#include <vector>

#include "backends/abstractcontact.h"
#include "match.h"
#include "zelvo_export.h"

namespace Zelvo
{
namespace MatchKeys
{
/** What the comparisons read of one record, as the record gives it. */
struct RecordValues
{
    QString name;
    QStringList emails; // trimmed, non-empty
    QStringList phones; // trimmed, non-empty

    static RecordValues of(const AbstractContact::Ptr &record);
};

/**
 * The normalised forms of one record, as the comparisons see them: its name (empty when it
 * has no usable one), its distinct e-mail addresses and one number per distinct text that
 * holds one. They are kept in one block of memory, as a search holds them for every record.
 */
class RecordKeys
{
public:
    RecordKeys() = default;
    RecordKeys(const RecordKeys &other);
    RecordKeys(RecordKeys &&other) noexcept;
    RecordKeys &operator=(RecordKeys other) noexcept;
    ~RecordKeys();

    static RecordKeys of(const AbstractContact::Ptr &record);
    /** Uses and fills the calling thread's caches. */
    static RecordKeys of(const RecordValues &values);
    /** Without the caches, for a record that is normalised once. Safe on any thread. */
    static RecordKeys computed(const RecordValues &values);
    /**
     * 64-bit hashes of keys such that two records that match share at least one of them,
     * appended to @p out; equal keys give equal hashes.
     */
    void appendIndexHashes(std::vector<quint64> *out) const;
    /** How many keys there are: the name if any, the addresses and the numbers. */
    int count() const;

private:
    friend struct KeysBlock;
    char *m_block = nullptr;
};

/** How many CPUs this process may run on (its affinity), at least 1. */
int usableCpus();

/**
 * Calls @p work(part) for part 0 to @p parts - 1, each on its own thread, part 0 on the
 * calling one, and returns when all have returned.
 */
void runInParts(int parts, const std::function<void(int part)> &work);

QList<Match::MatchReason> compare(const RecordKeys &a, const RecordKeys &b);

/**
 * What the comparisons see of @p number read in @p region (an ISO 3166 code, "ZZ" for none),
 * as text; with @p shortcuts false the phone number library reads every number itself.
 */
ZELVO_EXPORT QString phoneKey(const QString &number, const QString &region, bool shortcuts);
/**
 * For every two of @p numbers read in @p region, row by row: whether they are one number, as
 * the duplicates search decides it (@p shortcuts true) or as the phone number library alone does.
 */
ZELVO_EXPORT QVector<bool> phoneMatches(const QStringList &numbers, const QString &region, bool shortcuts);
/** For every two of @p numbers, row by row: whether the search's index puts records with them together. */
ZELVO_EXPORT QVector<bool> phoneIndexPairs(const QStringList &numbers, const QString &region);

/** The values of "all-<key>", or of the single key when the list gives none; trimmed, non-empty. */
QStringList values(const AbstractContact::Ptr &record, const QString &allKey, const QString &singleKey);

/**
 * The ISO 3166 code of the system locale's country, or "ZZ" when libphonenumber does not know it.
 * Exported for the phone numbers field plug-in, which formats numbers for the same region.
 */
ZELVO_EXPORT QString defaultRegion();
}
}

#endif
