#include "personssortfilterproxymodel.h"

#include "backends/abstractcontact.h"
#include "matchkeys_p.h"
#include "personsmodel.h"
#include "personsmodel_p.h"
#include "zelvo_debug.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <unistd.h>

namespace Zelvo
{
class PersonsSortFilterProxyModelPrivate
{
public:
    struct Rule
    {
        int role;
        Qt::CaseSensitivity caseSensitivity;
        bool localeAware;

        bool operator==(const Rule &other) const
        {
            return role == other.role && caseSensitivity == other.caseSensitivity && localeAware == other.localeAware;
        }
        bool operator!=(const Rule &other) const
        {
            return !(*this == other);
        }
    };

    struct Entry
    {
        QString name; // a shared copy: compared without going through the row's variant again
        int row;
    };

    // A sort asked for with sortInBackground(), until the base class sorts by its ranks.
    struct Background
    {
        int column = 0;
        Qt::SortOrder order = Qt::AscendingOrder;
        Rule rule{-1, Qt::CaseSensitive, false};
        quint64 request = 0;
        int nextRow = 0; // the next row whose name is read
        int attempts = 0;
        bool waitsForLoad = false; // sorts once the model has finished its first load
        int sortedRows = 0; // the rows there were when the last sort during the load was asked for
        std::vector<Entry> entries;
        std::vector<char> changed; // per row: its name may have changed since it was read
    };

    explicit PersonsSortFilterProxyModelPrivate(PersonsSortFilterProxyModel *qq)
        : q(qq)
    {
    }

    ~PersonsSortFilterProxyModelPrivate()
    {
        if (m_worker.joinable()) {
            m_worker.join();
        }
    }

    static bool less(const QString &left, const QString &right, const Rule &rule)
    {
        if (rule.localeAware) {
            return left.localeAwareCompare(right) < 0;
        }
        return left.compare(right, rule.caseSensitivity) < 0;
    }

    Rule currentRule() const
    {
        return Rule{q->sortRole(), q->sortCaseSensitivity(), q->isSortLocaleAware()};
    }

    void forgetRanks()
    {
        m_ranks = std::vector<int>();
        m_rankedModel = nullptr;
        m_sortPass = false;
        m_passRanks = nullptr;
        m_passRows = 0;
        m_calls = 0;
    }
    // A name ranked under a rule that compares UTF-16 code units: its units big-endian in a
    // block of their own (bytes then compare as the units do, and names near each other in
    // the order share cache lines), its first four units as one number (most pairs differ
    // there), its row.
    struct UnitsKey
    {
        quint64 prefix;
        const uchar *units;
        int bytes;
        int row;
    };
    static bool unitsLess(const UnitsKey &left, const UnitsKey &right)
    {
        if (left.prefix != right.prefix) {
            return left.prefix < right.prefix;
        }
        const int common = std::min(left.bytes, right.bytes);
        if (common > 8) {
            const int order = std::memcmp(left.units + 8, right.units + 8, std::size_t(common - 8));
            if (order != 0) {
                return order < 0;
            }
        }
        return left.bytes < right.bytes;
    }
    /** @p items sorted in parts on the CPUs there are, then merged; @p prepare(part, begin, end) and @p done(part, begin, end) run on each part's thread before and after it is sorted. */
    static constexpr int s_maxParts = 8;
    template<typename Item, typename Less, typename Prepare, typename Done>
    static void sortInParts(std::vector<Item> &items, const Less &itemLess, const Prepare &prepare, const Done &done, int maxParts);
    /** Thrown out of a ranking on one thread that the @p cancel of ranked() called off. */
    struct Cancelled
    {
    };
    /**
     * Every name of @p entries ranked under @p rule (ties share a rank), by row; -1 for the rows
     * without one. Any thread; on up to @p maxParts threads. Throws Cancelled once @p cancel is
     * set, when given (with @p maxParts 1 only).
     */
    static std::vector<int> ranked(std::vector<Entry> entries, int rows, const Rule &rule, int maxParts = s_maxParts, const std::atomic<bool> *cancel = nullptr);
    static void collect(const PersonsModel *model, const PersonsModelPrivate *persons, int from, int to, std::vector<Entry> *entries);
    void takeRanks(const PersonsModel *model, std::vector<int> ranks, const Rule &rule);
    void buildRanks(const PersonsModel *model, const PersonsModelPrivate *persons, const Rule &rule);

    const PersonsModel *personsSource() const;
    /** Whether the rows can be ranked apart from the base class's sort. */
    bool mayRankInBackground(int column) const;
    void startBackground();
    /** Whether the request can go on as it was asked for; otherwise sorts at once. */
    bool stillAsAsked();
    void readNames();
    /** While the model loads: the rows read so far ranked and sorted, now and then. */
    void sortMeanwhile(int rows);
    void startRanking(int rows, std::vector<Entry> entries, bool meanwhile);
    void onRanked(quint64 request, std::vector<int> ranks, bool meanwhile);
    /** Dynamic sorting on again if it was turned off for sorts during the load (which sorts); with a filter, @p refilter filters every row again. */
    void endHold(bool refilter = true);
    /** Whether the order may be held for sorts during the load: the base class's filtering of changed rows stops with dynamic sorting. */
    bool mayHoldOrder() const
    {
        return q->dynamicSortFilter() && m_filterIsEmpty && m_keys.isEmpty();
    }
    void dropBackground();
    /** A change of the source while a background sort is asked for. */
    void sourceRowsChanged(bool shifted, int first, int last);

    PersonsSortFilterProxyModel *const q;
    QStringList m_keys;
    QString m_pattern;

    // A full sort of n rows compares about n log n times. Once the names have been compared as
    // often as there are rows since the rows or the rule last changed, every row's name is ranked
    // once under the rule, and the rest of the sort compares ranks: the same order, far fewer
    // string comparisons. Rows in flux (a source change being taken in) never count.
    std::vector<int> m_ranks; // per top-level source row; -1: no string name, compared as usual
    const QAbstractItemModel *m_rankedModel = nullptr; // the model the ranks are of
    quintptr m_personId = 0; // the internal id of the model's top-level rows
    Rule m_rankRule{-1, Qt::CaseSensitive, false};
    // A sort of the whole list under the ranks' rule is under way: the rule cannot change
    // before it ends, so it need not be asked for at every comparison.
    bool m_sortPass = false;
    // The ranks, while such a sort goes on and no change of the source is being taken in: what
    // the first test of a comparison looks at.
    const int *m_passRanks = nullptr;
    std::size_t m_passRows = 0;
    qint64 m_calls = 0;
    int m_changing = 0; // source changes begun and not yet taken in
    QVector<QMetaObject::Connection> m_sourceConnections;

    bool m_filterIsEmpty = true; // as the base class's filter was when it last filtered the first row
    // Dynamic sorting is off while the model loads, between sorts of the rows come so far: each
    // sort then starts from a mostly sorted order, and rows that come go at the end.
    bool m_holdsOrder = false;
    static constexpr int s_firstSortMeanwhile = 4096;
    std::optional<Background> m_background;
    quint64 m_requests = 0;
    QTimer *m_readTimer = nullptr;
    std::thread m_worker; // ranks the names of one request at a time
    std::atomic<bool> m_workerDone{true};
    bool m_workerMeanwhile = false; // the ranking under way is one of a sort during the load
    struct Ranked
    {
        quint64 request;
        std::vector<int> ranks;
        bool meanwhile;
    };
    std::optional<Ranked> m_ranked; // the last ranks made, until m_rankedTimer has them sorted by
    QTimer *m_rankedTimer = nullptr;
    std::atomic<bool> m_cancelRanking{false};

    // Views ask for the index of every top-level row after every change of the rows, and the
    // base class looks its mapping of those rows up in a hash each time (the larger part of a
    // view's layout). The indexes of those rows all carry that mapping: known from them, it
    // holds until the base class announces a change of the rows, columns or layout. A
    // persistent index of the first row carries whatever mapping the base class has made
    // since, announced or not (it updates its persistent indexes whenever it makes one); a
    // change of its rows in place, unannounced, filters them again (filterAcceptsRow()).
    mutable const void *m_topLevel = nullptr;
    mutable QPersistentModelIndex m_topAnchor;
    mutable int m_topRows = 0;
    mutable int m_topColumns = 0;
    mutable bool m_topLooked = false; // since the last change: then the base class answers if none is known
    int m_topChanging = 0; // such changes announced and not yet ended
    /** The mapping of the top-level rows, when it may be used without the base class. */
    const void *topLevel() const;
    void forgetTopLevel() const
    {
        m_topLevel = nullptr;
        m_topLooked = false;
    }
};

const void *PersonsSortFilterProxyModelPrivate::topLevel() const
{
    // With the signals blocked, a change would go unannounced.
    if (m_topChanging > 0 || q->signalsBlocked()) {
        forgetTopLevel();
        return nullptr;
    }
    if (m_topLevel && m_topAnchor.internalPointer() == m_topLevel) {
        return m_topLevel;
    }
    if (!m_topLevel && m_topLooked) {
        return nullptr; // no rows, or another kind of index
    }
    m_topLevel = nullptr;
    m_topLooked = true;
    if (q->metaObject() == &PersonsSortFilterProxyModel::staticMetaObject) {
        const int rows = q->QSortFilterProxyModel::rowCount();
        const int columns = q->QSortFilterProxyModel::columnCount();
        if (rows > 0 && columns > 0) {
            const QModelIndex anchor = q->QSortFilterProxyModel::index(0, 0);
            const void *first = anchor.internalPointer();
            // Another Qt may keep something else there: then the base class answers.
            if (first && first == q->QSortFilterProxyModel::index(rows - 1, columns - 1).internalPointer()) {
                m_topAnchor = anchor;
                m_topLevel = first;
                m_topRows = rows;
                m_topColumns = columns;
            }
        }
    }
    return m_topLevel;
}

template<typename Item, typename Less, typename Prepare, typename Done>
void PersonsSortFilterProxyModelPrivate::sortInParts(std::vector<Item> &items, const Less &itemLess, const Prepare &prepare, const Done &done, int maxParts)
{
    const int parts = items.size() < 20000 ? 1 : std::clamp(MatchKeys::usableCpus(), 1, std::clamp(maxParts, 1, s_maxParts));
    std::vector<std::size_t> bounds;
    for (int part = 0; part <= parts; ++part) {
        bounds.push_back(items.size() * part / parts);
    }
    const auto sortPart = [&](int part) {
        const auto begin = items.begin() + bounds[part];
        const auto end = items.begin() + bounds[part + 1];
        prepare(part, begin, end);
        std::sort(begin, end, itemLess);
        done(part, begin, end);
    };
    {
        std::vector<std::thread> threads;
        for (int part = 1; part < parts; ++part) {
            threads.emplace_back(sortPart, part);
        }
        sortPart(0);
        for (std::thread &thread : threads) {
            thread.join();
        }
    }
    for (int width = 1; width < parts; width *= 2) {
        for (int part = 0; part + width < parts; part += 2 * width) {
            const std::size_t end = bounds[std::min(parts, part + 2 * width)];
            std::inplace_merge(items.begin() + bounds[part], items.begin() + bounds[part + width], items.begin() + end, itemLess);
        }
    }
}

std::vector<int> PersonsSortFilterProxyModelPrivate::ranked(std::vector<Entry> entries, int rows, const Rule &rule, int maxParts, const std::atomic<bool> *cancel)
{
    // A sort of a few hundred thousand comparisons cannot be left halfway otherwise.
    const auto cancellable = [cancel](const auto &less) {
        return [cancel, &less](const auto &left, const auto &right) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                throw Cancelled();
            }
            return less(left, right);
        };
    };
    // Names the rule holds equal share a rank, so they stay in the order the sort keeps them.
    std::vector<int> ranks(rows, -1);
    const auto rank = [&ranks](const auto &sorted, const auto &itemLess) {
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            const bool tied = i > 0 && !itemLess(sorted[i - 1], sorted[i]);
            ranks[sorted[i].row] = tied ? ranks[sorted[i - 1].row] : int(i);
        }
    };
    const auto nothing = [](int, auto, auto) {};
    if (rule.localeAware || rule.caseSensitivity != Qt::CaseSensitive) {
        const auto entryLess = [&rule](const Entry &left, const Entry &right) { return less(left.name, right.name, rule); };
        sortInParts(entries, cancellable(entryLess), nothing, nothing, maxParts);
        rank(entries, entryLess);
        return ranks;
    }
    // A plain comparison orders names as their UTF-16 code units: those are compared as bytes,
    // copied away from the names' scattered texts.
    std::vector<UnitsKey> keys(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        keys[i].row = int(i); // the entry, until its units are copied
    }
    std::vector<std::vector<uchar>> blocks(s_maxParts);
    const auto copyUnits = [&](int part, auto begin, auto end) {
        std::vector<uchar> &block = blocks[std::size_t(part)];
        std::size_t size = 0;
        for (auto key = begin; key != end; ++key) {
            size += 2 * std::size_t(entries[key->row].name.size());
        }
        block.resize(size);
        uchar *out = block.data();
        for (auto key = begin; key != end; ++key) {
            const Entry &entry = entries[key->row];
            const ushort *unit = entry.name.utf16();
            const int count = entry.name.size();
            key->units = out;
            key->bytes = 2 * count;
            key->row = entry.row;
            for (int i = 0; i < count; ++i) {
                *out++ = uchar(unit[i] >> 8);
                *out++ = uchar(unit[i]);
            }
            // Padded with zeros, which order as a shorter name does: before any unit.
            key->prefix = 0;
            for (int i = 0; i < 4; ++i) {
                key->prefix = (key->prefix << 16) | (i < count ? unit[i] : 0u);
            }
        }
    };
    const auto layOutInOrder = [&](int part, auto begin, auto end) {
        // The merges then read each part's units front to back instead of here and there.
        std::vector<uchar> &block = blocks[std::size_t(part)];
        std::vector<uchar> sorted(block.size());
        uchar *out = sorted.data();
        for (auto key = begin; key != end; ++key) {
            if (key->bytes > 0) {
                std::memcpy(out, key->units, std::size_t(key->bytes));
            }
            key->units = out;
            out += key->bytes;
        }
        block.swap(sorted);
    };
    sortInParts(keys, cancellable(unitsLess), copyUnits, layOutInOrder, maxParts);
    rank(keys, unitsLess);
    return ranks;
}

void PersonsSortFilterProxyModelPrivate::collect(const PersonsModel *model, const PersonsModelPrivate *persons, int from, int to, std::vector<Entry> *entries)
{
    for (int row = from; row < to; ++row) {
        const QVariant *name = persons->personNameAt(model->index(row, 0));
        if (name && name->userType() == QMetaType::QString) {
            entries->push_back({*static_cast<const QString *>(name->constData()), row});
        }
    }
}

void PersonsSortFilterProxyModelPrivate::takeRanks(const PersonsModel *model, std::vector<int> ranks, const Rule &rule)
{
    m_ranks = std::move(ranks);
    m_passRanks = nullptr;
    m_passRows = 0;
    m_rankedModel = model;
    m_rankRule = rule;
    m_personId = model->rowCount() > 0 ? model->index(0, 0).internalId() : 0;
}

void PersonsSortFilterProxyModelPrivate::buildRanks(const PersonsModel *model, const PersonsModelPrivate *persons, const Rule &rule)
{
    const int rows = model->rowCount();
    std::vector<Entry> entries;
    entries.reserve(rows);
    collect(model, persons, 0, rows, &entries);
    takeRanks(model, ranked(std::move(entries), rows, rule), rule);
}

const PersonsModel *PersonsSortFilterProxyModelPrivate::personsSource() const
{
    const QAbstractItemModel *model = q->sourceModel();
    return model && model->metaObject() == &PersonsModel::staticMetaObject ? static_cast<const PersonsModel *>(model) : nullptr;
}

bool PersonsSortFilterProxyModelPrivate::mayRankInBackground(int column) const
{
    const int role = q->sortRole();
    return column == 0 && personsSource() && (role == PersonsModel::FormattedNameRole || role == PersonsModel::NameRole);
}

void PersonsSortFilterProxyModelPrivate::startBackground()
{
    Background &background = *m_background;
    background.request = ++m_requests;
    background.rule = currentRule();
    background.nextRow = 0;
    background.entries.clear();
    background.changed.clear();
    background.waitsForLoad = !personsSource()->isInitialized();
    if (background.waitsForLoad) {
        personsSource()->d_func()->m_readsNamesAhead = true;
    }
    m_readTimer->start();
}

bool PersonsSortFilterProxyModelPrivate::stillAsAsked()
{
    if (mayRankInBackground(m_background->column) && currentRule() == m_background->rule) {
        return true;
    }
    // Asked for under other settings: whatever they are now decides, at once.
    q->sort(m_background->column, m_background->order);
    return false;
}

void PersonsSortFilterProxyModelPrivate::readNames()
{
    if (!m_background) {
        return;
    }
    if (!stillAsAsked()) {
        return;
    }
    Background &background = *m_background;
    const PersonsModel *model = personsSource();
    const int rows = model->rowCount();
    if (background.nextRow < rows) {
        // Reading a name that is not known yet decodes it from the record: a slice at a time.
        const PersonsModelPrivate *persons = model->d_func();
        QElapsedTimer timer;
        timer.start();
        // Not reserved to the rows there are: that would copy every entry read so far at each
        // slice of a model still loading.
        while (background.nextRow < rows && timer.elapsed() < 8) {
            const int to = std::min(rows, background.nextRow + 512);
            collect(model, persons, background.nextRow, to, &background.entries);
            background.nextRow = to;
        }
        m_readTimer->start();
        return;
    }
    if (background.waitsForLoad && !model->isInitialized()) {
        sortMeanwhile(rows); // more names when more rows come, the final ranks once they all have
        return;
    }
    if (!m_workerDone) {
        m_readTimer->start(8); // the previous request's ranking has not ended yet
        return;
    }
    startRanking(rows, std::move(background.entries), false);
    background.entries = std::vector<Entry>();
}

void PersonsSortFilterProxyModelPrivate::sortMeanwhile(int rows)
{
    // Each sort starts from the order of the one before, with the rows come since at the end:
    // once the rows have grown by a quarter, so that the last sort, once the load has ended,
    // has few rows to place (each sort costs the view a layout of every row).
    Background &background = *m_background;
    if (!m_workerDone || rows < std::max(s_firstSortMeanwhile, background.sortedRows + background.sortedRows / 4)) {
        return;
    }
    // Only the base class's filtering of changed rows stops with dynamic sorting: with a filter,
    // or with dynamic sorting turned off by the user, the rows wait for the end of the load.
    // On a single CPU too these sorts pay: the ranking runs behind the event loop, and the base
    // class sorts mostly sorted rows in half the time of rows in the order they came.
    if (!m_holdsOrder && !mayHoldOrder()) {
        return;
    }
    background.sortedRows = rows;
    startRanking(rows, background.entries, true);
}

void PersonsSortFilterProxyModelPrivate::startRanking(int rows, std::vector<Entry> entries, bool meanwhile)
{
    if (m_worker.joinable()) {
        m_worker.join();
    }
    m_workerDone = false;
    m_workerMeanwhile = meanwhile;
    m_cancelRanking = false;
    const quint64 request = m_background->request;
    const Rule rule = m_background->rule;
    m_worker = std::thread([this, request, rule, rows, meanwhile, entries = std::move(entries)]() mutable {
        if (meanwhile) {
            // Behind the event loop, as the load is.
            (void)::nice(10);
        }
        // The load goes on meanwhile, on the other CPUs: those ranks are made by one thread.
        std::vector<int> ranks;
        try {
            ranks = ranked(std::move(entries), rows, rule, meanwhile ? 1 : s_maxParts, meanwhile ? &m_cancelRanking : nullptr);
        } catch (const Cancelled &) {
            m_workerDone = true;
            return;
        }
        // The proxy joins this thread before it goes, so it is there to receive the ranks. They are
        // sorted by from a timer: a posted call runs before the timers that are due, so the sort
        // would follow a view's layout (a timer) with no turn of the event loop between them.
        QMetaObject::invokeMethod(
            q,
            [this, request, meanwhile, ranks = std::move(ranks)]() mutable {
                m_ranked = Ranked{request, std::move(ranks), meanwhile};
                m_rankedTimer->start();
            },
            Qt::QueuedConnection);
        m_workerDone = true;
    });
}

void PersonsSortFilterProxyModelPrivate::onRanked(quint64 request, std::vector<int> ranks, bool meanwhile)
{
    if (!m_background || m_background->request != request) {
        return;
    }
    if (!stillAsAsked()) {
        return;
    }
    Background &background = *m_background;
    const PersonsModel *model = personsSource();
    if (meanwhile && model->isInitialized()) {
        return; // the final ranks follow, of every row
    }
    if (meanwhile) {
        // Rows that came since the names were read, and those whose name changed since, go at
        // the end in the order they came, as between these sorts: compared as names, a few
        // thousand of them took as long as the rest of the sort. The final sort places them.
        const int rows = model->rowCount();
        int next = int(ranks.size()); // above every rank given
        ranks.resize(std::size_t(std::max(rows, next)), -1);
        for (int row = 0; row < rows; ++row) {
            if (ranks[row] < 0 || (std::size_t(row) < background.changed.size() && background.changed[row])) {
                ranks[row] = next++;
            }
        }
    } else {
        // Names that changed since they were read are compared as names, as are rows that came
        // since (they have no rank): every rank left agrees with the names, so the order is the same.
        for (std::size_t row = 0; row < background.changed.size() && row < ranks.size(); ++row) {
            if (background.changed[row]) {
                ranks[row] = -1;
            }
        }
    }
    const int column = background.column;
    const Qt::SortOrder order = background.order;
    if (meanwhile) {
        if (!m_holdsOrder) {
            if (!mayHoldOrder()) {
                return;
            }
            m_holdsOrder = true;
            q->setDynamicSortFilter(false);
        }
        takeRanks(model, std::move(ranks), currentRule());
        // Not dynamic: the base class sorts again even though the column is the same.
        q->QSortFilterProxyModel::sort(column, order);
        // Those ranks put some rows at the end whatever their names: no other sort may use them.
        forgetRanks();
        return;
    }
    m_background.reset();
    takeRanks(model, std::move(ranks), currentRule());
    // Dynamic sorting on again sorts, from the order of the last sort during the load.
    const bool sorted = m_holdsOrder && q->sortColumn() == column && q->sortOrder() == order;
    endHold();
    if (!sorted) {
        q->QSortFilterProxyModel::sort(column, order);
    }
}

void PersonsSortFilterProxyModelPrivate::endHold(bool refilter)
{
    if (!m_holdsOrder) {
        return;
    }
    m_holdsOrder = false;
    q->setDynamicSortFilter(true);
    if (refilter && (!m_filterIsEmpty || !m_keys.isEmpty())) {
        // A filter set meanwhile: rows whose data changed since were not filtered again.
        q->invalidateFilter();
    }
}

void PersonsSortFilterProxyModelPrivate::dropBackground()
{
    m_background.reset();
    if (m_readTimer) {
        m_readTimer->stop();
    }
    endHold();
}

void PersonsSortFilterProxyModelPrivate::sourceRowsChanged(bool shifted, int first, int last)
{
    if (!m_background) {
        return;
    }
    Background &background = *m_background;
    if (shifted) {
        // Row numbers moved: the names are read again (known by now, so quickly). While the
        // first load goes on, that is all; later, a model that keeps changing is sorted at once.
        if (!background.waitsForLoad && ++background.attempts > 3) {
            q->sort(background.column, background.order);
        } else {
            startBackground();
        }
        return;
    }
    if (first < 0) {
        if (!m_readTimer->isActive()) {
            // New rows at the end: their names are read next, but while the model loads not
            // in the turn where a view lays the rows out, which that would only lengthen.
            m_readTimer->start(background.waitsForLoad ? 10 : 0);
        }
        return;
    }
    if (std::size_t(last) >= background.changed.size()) {
        background.changed.resize(last + 1, 0);
    }
    for (int row = std::max(0, first); row <= last; ++row) {
        background.changed[row] = 1;
    }
}

PersonsSortFilterProxyModel::PersonsSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
    , d_ptr(new PersonsSortFilterProxyModelPrivate(this))
{
    Q_D(PersonsSortFilterProxyModel);
    d->m_readTimer = new QTimer(this);
    d->m_readTimer->setSingleShot(true);
    d->m_readTimer->setInterval(0);
    connect(d->m_readTimer, &QTimer::timeout, this, [d] { d->readNames(); });
    d->m_rankedTimer = new QTimer(this);
    d->m_rankedTimer->setSingleShot(true);
    d->m_rankedTimer->setInterval(0);
    connect(d->m_rankedTimer, &QTimer::timeout, this, [d] {
        if (d->m_ranked) {
            PersonsSortFilterProxyModelPrivate::Ranked ranked = std::move(*d->m_ranked);
            d->m_ranked.reset();
            d->onRanked(ranked.request, std::move(ranked.ranks), ranked.meanwhile);
        }
    });
    const auto topBegins = [d] {
        d->forgetTopLevel();
        ++d->m_topChanging;
    };
    const auto topEnds = [d] {
        d->forgetTopLevel();
        d->m_topChanging = qMax(0, d->m_topChanging - 1);
    };
    // Connected before anyone else can be: forgotten before a view asks again.
    connect(this, &QAbstractItemModel::rowsAboutToBeInserted, this, topBegins);
    connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, topBegins);
    connect(this, &QAbstractItemModel::rowsAboutToBeMoved, this, topBegins);
    connect(this, &QAbstractItemModel::columnsAboutToBeInserted, this, topBegins);
    connect(this, &QAbstractItemModel::columnsAboutToBeRemoved, this, topBegins);
    connect(this, &QAbstractItemModel::columnsAboutToBeMoved, this, topBegins);
    connect(this, &QAbstractItemModel::layoutAboutToBeChanged, this, topBegins);
    connect(this, &QAbstractItemModel::modelAboutToBeReset, this, topBegins);
    connect(this, &QAbstractItemModel::rowsInserted, this, topEnds);
    connect(this, &QAbstractItemModel::rowsRemoved, this, topEnds);
    connect(this, &QAbstractItemModel::rowsMoved, this, topEnds);
    connect(this, &QAbstractItemModel::columnsInserted, this, topEnds);
    connect(this, &QAbstractItemModel::columnsRemoved, this, topEnds);
    connect(this, &QAbstractItemModel::columnsMoved, this, topEnds);
    connect(this, &QAbstractItemModel::layoutChanged, this, topEnds);
    connect(this, &QAbstractItemModel::modelReset, this, topEnds);
    // The base class announces every sort of the whole list this way before it compares.
    connect(this, &QAbstractItemModel::layoutAboutToBeChanged, this, [d] {
        d->m_sortPass = !d->m_ranks.empty() && d->m_rankRule == d->currentRule();
        d->m_passRanks = d->m_sortPass && d->m_changing == 0 ? d->m_ranks.data() : nullptr;
        d->m_passRows = d->m_passRanks ? d->m_ranks.size() : 0;
    });
    connect(this, &QAbstractItemModel::layoutChanged, this, [d] {
        d->m_sortPass = false;
        d->m_passRanks = nullptr;
        d->m_passRows = 0;
    });
}

PersonsSortFilterProxyModel::~PersonsSortFilterProxyModel()
{
    delete d_ptr;
}

void PersonsSortFilterProxyModel::setSourceModel(QAbstractItemModel *model)
{
    Q_D(PersonsSortFilterProxyModel);
    if (model == sourceModel()) {
        // The base class keeps its connections, so these stay where they are, around them.
        QSortFilterProxyModel::setSourceModel(model);
        return;
    }
    for (const QMetaObject::Connection &connection : qAsConst(d->m_sourceConnections)) {
        disconnect(connection);
    }
    d->m_sourceConnections.clear();
    d->forgetTopLevel();
    d->forgetRanks();
    d->dropBackground();
    d->m_changing = 0;
    if (model) {
        // Connected before the base class connects, so that the ranks are gone before it
        // compares rows while taking a change in; and once more after it, to count again once
        // the change is in.
        // The top-level mapping too: the base class follows these even with its signals blocked.
        const auto begins = [d] {
            d->forgetRanks();
            d->forgetTopLevel();
            ++d->m_changing;
        };
        const auto ends = [d] {
            d->forgetRanks();
            d->forgetTopLevel();
            d->m_changing = qMax(0, d->m_changing - 1);
        };
        auto &c = d->m_sourceConnections;
        c.append(connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, begins));
        c.append(connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, begins));
        c.append(connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, begins));
        c.append(connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this, begins));
        c.append(connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, begins));
        c.append(connect(model, &QAbstractItemModel::columnsAboutToBeMoved, this, begins));
        c.append(connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, begins));
        c.append(connect(model, &QAbstractItemModel::modelAboutToBeReset, this, begins));
        // A change of data has no "about to": it begins when it is announced.
        c.append(connect(model, &QAbstractItemModel::dataChanged, this, begins));
        QSortFilterProxyModel::setSourceModel(model);
        c.append(connect(model, &QAbstractItemModel::rowsInserted, this, ends));
        c.append(connect(model, &QAbstractItemModel::rowsRemoved, this, ends));
        c.append(connect(model, &QAbstractItemModel::rowsMoved, this, ends));
        c.append(connect(model, &QAbstractItemModel::columnsInserted, this, ends));
        c.append(connect(model, &QAbstractItemModel::columnsRemoved, this, ends));
        c.append(connect(model, &QAbstractItemModel::columnsMoved, this, ends));
        c.append(connect(model, &QAbstractItemModel::layoutChanged, this, ends));
        c.append(connect(model, &QAbstractItemModel::modelReset, this, ends));
        c.append(connect(model, &QAbstractItemModel::dataChanged, this, ends));
        c.append(connect(model, &QObject::destroyed, this, [d] {
            d->forgetRanks();
            d->dropBackground();
        }));
        // What a sort asked for in the background makes of the changes: rows that move are
        // read again, a name that changes is compared as such.
        c.append(connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [d, model](const QModelIndex &parent, int first, int) {
            if (!parent.isValid()) {
                d->sourceRowsChanged(first < model->rowCount(), -1, -1);
            }
        }));
        if (auto *persons = qobject_cast<PersonsModel *>(model)) {
            c.append(connect(persons, &PersonsModel::modelInitialized, this, [d] {
                if (d->m_workerMeanwhile && !d->m_workerDone) {
                    // Its ranks would only be dropped: the final ranking, of every row, need not wait for it.
                    d->m_cancelRanking = true;
                }
                if (d->m_background && !d->m_readTimer->isActive()) {
                    d->m_readTimer->start();
                }
            }));
        }
        const auto moved = [d](const QModelIndex &parent) {
            if (!parent.isValid()) {
                d->sourceRowsChanged(true, -1, -1);
            }
        };
        c.append(connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, moved));
        c.append(connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, moved));
        c.append(connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, [d] { d->sourceRowsChanged(true, -1, -1); }));
        c.append(connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [d] { d->sourceRowsChanged(true, -1, -1); }));
        c.append(connect(model, &QAbstractItemModel::dataChanged, this, [d](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
            if (topLeft.isValid() && !topLeft.parent().isValid()) {
                d->sourceRowsChanged(false, topLeft.row(), bottomRight.row());
            }
        }));
        return;
    }
    QSortFilterProxyModel::setSourceModel(model);
}

QStringList PersonsSortFilterProxyModel::requiredProperties() const
{
    Q_D(const PersonsSortFilterProxyModel);
    return d->m_keys;
}

void PersonsSortFilterProxyModel::setRequiredProperties(const QStringList &properties)
{
    Q_D(PersonsSortFilterProxyModel);
    d->m_keys = properties;
    if (!properties.isEmpty()) {
        d->endHold(false); // changed rows are filtered again from now on
    }
    invalidate();
}

QString PersonsSortFilterProxyModel::filterPattern() const
{
    Q_D(const PersonsSortFilterProxyModel);
    return d->m_pattern;
}

void PersonsSortFilterProxyModel::setFilterPattern(const QString &pattern)
{
    Q_D(PersonsSortFilterProxyModel);
    if (pattern == d->m_pattern) {
        return;
    }
    d->m_pattern = pattern;
    const QRegularExpression::PatternOptions options
        = filterCaseSensitivity() == Qt::CaseInsensitive ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption;
    QRegularExpression expression(pattern, options);
    if (!expression.isValid()) {
        qCDebug(ZELVO_LOG) << "Filtering for" << pattern << "literally:" << expression.errorString();
        expression.setPattern(QRegularExpression::escape(pattern));
    }
    setFilterRegularExpression(expression);
    Q_EMIT filterPatternChanged();
}

void PersonsSortFilterProxyModel::sort(int column, Qt::SortOrder order)
{
    Q_D(PersonsSortFilterProxyModel);
    d->dropBackground();
    QSortFilterProxyModel::sort(column, order);
}

void PersonsSortFilterProxyModel::sortInBackground(int column, Qt::SortOrder order)
{
    Q_D(PersonsSortFilterProxyModel);
    if (!d->mayRankInBackground(column)) {
        sort(column, order);
        return;
    }
    d->m_background.emplace();
    d->m_background->column = column;
    d->m_background->order = order;
    d->startBackground();
}

QModelIndex PersonsSortFilterProxyModel::index(int row, int column, const QModelIndex &parent) const
{
    Q_D(const PersonsSortFilterProxyModel);
    if (!parent.isValid()) {
        if (const void *topLevel = d->topLevel()) {
            const bool valid = row >= 0 && column >= 0 && row < d->m_topRows && column < d->m_topColumns;
            return valid ? createIndex(row, column, const_cast<void *>(topLevel)) : QModelIndex();
        }
    }
    return QSortFilterProxyModel::index(row, column, parent);
}

bool PersonsSortFilterProxyModel::hasChildren(const QModelIndex &parent) const
{
    Q_D(const PersonsSortFilterProxyModel);
    // Views ask this of every row they lay out. The base class makes each row's mapping to
    // answer (a mapping that every later change of the rows then has to keep up to date).
    // Without any filter a row shows every child of its source row, so the model answers.
    if (d->m_filterIsEmpty && d->m_keys.isEmpty() && parent.isValid() && parent.model() == this
        && metaObject() == &PersonsSortFilterProxyModel::staticMetaObject && d->personsSource()) {
        const void *topLevel = d->topLevel();
        if (topLevel && parent.internalPointer() == topLevel && parent.row() < d->m_topRows) {
            return true; // a person's row: it has a row for each of the person's contacts
        }
        const QModelIndex source = mapToSource(parent);
        return source.isValid() && sourceModel()->hasChildren(source);
    }
    return QSortFilterProxyModel::hasChildren(parent);
}

Qt::ItemFlags PersonsSortFilterProxyModel::flags(const QModelIndex &index) const
{
    // Views ask this of every row they lay out. A persons model gives every row of its own the
    // item models' default flags, and a valid row of this proxy maps to one of its rows.
    const QAbstractItemModel *source = sourceModel();
    if (index.isValid() && index.model() == this && source && source->metaObject() == &PersonsModel::staticMetaObject
        && metaObject() == &PersonsSortFilterProxyModel::staticMetaObject) {
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }
    return QSortFilterProxyModel::flags(index);
}

bool PersonsSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    Q_D(const PersonsSortFilterProxyModel);
    if (!sourceParent.isValid()) {
        // The base class may be changing its top-level rows in place, its signals blocked.
        d->forgetTopLevel();
    }
    if (sourceRow == 0 && !sourceParent.isValid()) {
        // The base class filters the first top-level row whenever its filter may have changed
        // (and before it tells anyone of what changed): the one place to see whether it has one.
        auto *filtering = const_cast<PersonsSortFilterProxyModelPrivate *>(d);
        filtering->m_filterIsEmpty = filterRegularExpression().pattern().isEmpty() && filterRegExp().pattern().isEmpty();
        if (filtering->m_holdsOrder && !filtering->m_filterIsEmpty) {
            // Not while the base class filters: it would sort in the middle of it.
            QMetaObject::invokeMethod(
                const_cast<PersonsSortFilterProxyModel *>(this), [filtering] { filtering->endHold(); }, Qt::QueuedConnection);
        }
    }
    const QModelIndex index = sourceModel() ? sourceModel()->index(sourceRow, 0, sourceParent) : QModelIndex();
    if (!QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent)) {
        return false;
    }
    if (d->m_keys.isEmpty()) {
        return true;
    }
    // A model that carries no contact record here (not a persons model) has none of the
    // required properties, so its rows are hidden while the list is non-empty.
    const AbstractContact::Ptr contact = index.data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
    if (!contact) {
        return false;
    }
    for (const QString &key : qAsConst(d->m_keys)) {
        if (!contact->customProperty(key).isNull()) {
            return true;
        }
    }
    return false;
}

bool PersonsSortFilterProxyModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    // Called n log n times by a sort: two ranked person rows are compared first, in a few
    // instructions and without a stack frame; everything else is out of line.
    const PersonsSortFilterProxyModelPrivate *d = d_func();
    if (const int *ranks = d->m_passRanks) {
        // Negative rows wrap to large ones.
        const std::size_t left = std::size_t(unsigned(sourceLeft.row()));
        const std::size_t right = std::size_t(unsigned(sourceRight.row()));
        if (left < d->m_passRows && right < d->m_passRows && sourceLeft.internalId() == d->m_personId && sourceRight.internalId() == d->m_personId
            && sourceLeft.model() == d->m_rankedModel && sourceRight.model() == d->m_rankedModel) {
            const int leftRank = ranks[left];
            const int rightRank = ranks[right];
            if ((leftRank | rightRank) >= 0) {
                return leftRank < rightRank;
            }
        }
    }
    return lessThanOutOfLine(sourceLeft, sourceRight);
}

bool PersonsSortFilterProxyModel::lessThanOutOfLine(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    Q_D(const PersonsSortFilterProxyModel);
    if (d->m_holdsOrder && d->m_changing > 0) {
        const QAbstractItemModel *persons = d->personsSource();
        if (persons && sourceLeft.model() == persons && sourceRight.model() == persons && sourceLeft.internalId() == d->m_personId
            && sourceRight.internalId() == d->m_personId) {
            // Rows that come while the order is held go at the end, in the order they came.
            return sourceLeft.row() < sourceRight.row();
        }
    }
    if (!d->m_ranks.empty() && d->m_changing == 0 && sourceLeft.model() == d->m_rankedModel && sourceRight.model() == d->m_rankedModel
        && sourceLeft.internalId() == d->m_personId && sourceRight.internalId() == d->m_personId) {
        const std::size_t rows = d->m_ranks.size();
        if (std::size_t(sourceLeft.row()) < rows && std::size_t(sourceRight.row()) < rows) {
            const int leftRank = d->m_ranks[sourceLeft.row()];
            const int rightRank = d->m_ranks[sourceRight.row()];
            if (leftRank >= 0 && rightRank >= 0 && (d->m_sortPass || d->currentRule() == d->m_rankRule)) {
                return leftRank < rightRank;
            }
        }
    }
    // Sorting calls this n log n times. A persons model keeps its rows' names, so two of them are
    // compared in place, the way the base class compares two strings; everything else (another
    // role, a contact row, a name that is no string, a subclass that may answer differently)
    // goes the base class's way.
    const QAbstractItemModel *model = sourceLeft.model();
    if (model && model == sourceRight.model() && model->metaObject() == &PersonsModel::staticMetaObject
        && (sortRole() == PersonsModel::FormattedNameRole || sortRole() == PersonsModel::NameRole)) {
        auto *sorting = const_cast<PersonsSortFilterProxyModelPrivate *>(d);
        const PersonsSortFilterProxyModelPrivate::Rule rule{sortRole(), sortCaseSensitivity(), isSortLocaleAware()};
        if (!sorting->m_ranks.empty()) {
            if (sorting->m_rankRule == rule && sorting->m_changing == 0) {
                const std::size_t rows = sorting->m_ranks.size();
                if (sourceLeft.internalId() == sorting->m_personId && sourceRight.internalId() == sorting->m_personId && std::size_t(sourceLeft.row()) < rows
                    && std::size_t(sourceRight.row()) < rows) {
                    const int leftRank = sorting->m_ranks[sourceLeft.row()];
                    const int rightRank = sorting->m_ranks[sourceRight.row()];
                    if (leftRank >= 0 && rightRank >= 0) {
                        return leftRank < rightRank;
                    }
                }
            } else {
                sorting->forgetRanks();
            }
        }
        const PersonsModelPrivate *persons = static_cast<const PersonsModel *>(model)->d_func();
        const QVariant *left = persons->personNameAt(sourceLeft);
        const QVariant *right = left ? persons->personNameAt(sourceRight) : nullptr;
        if (right && left->userType() == QMetaType::QString && right->userType() == QMetaType::QString) {
            if (sorting->m_ranks.empty() && sorting->m_changing == 0 && ++sorting->m_calls >= qMax(2, model->rowCount())) {
                sorting->buildRanks(static_cast<const PersonsModel *>(model), persons, rule);
            }
            return PersonsSortFilterProxyModelPrivate::less(
                *static_cast<const QString *>(left->constData()), *static_cast<const QString *>(right->constData()), rule);
        }
    }
    return QSortFilterProxyModel::lessThan(sourceLeft, sourceRight);
}

}
