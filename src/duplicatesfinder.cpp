#include "duplicatesfinder.h"

#include <QHash>
#include <QVector>

#include <algorithm>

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

void DuplicatesFinder::doSearch()
{
    Q_D(DuplicatesFinder);
    d->m_matches.clear();
    const PersonsModel *model = d->m_model;
    const int rows = model ? model->rowCount() : 0;
    if (rows == 0) {
        qCWarning(ZELVO_LOG) << "finding duplicates on empty model!";
    }

    // Two records can only match when they share a normalised name, address or number, so
    // the candidates are the pairs of rows found under one key. Each key's rows are chained
    // through entryNext, newest first, so a single hash insertion serves every key.
    QVector<AbstractContact::Ptr> records(rows);
    QVector<MatchKeys::RecordValues> values(rows);
    for (int i = 0; i < rows; ++i) {
        records[i] = recordAt(model->index(i, 0));
        values[i] = MatchKeys::RecordValues::of(records[i]);
    }
    const QVector<MatchKeys::RecordKeys> keys = MatchKeys::normaliseAll(values);

    QHash<QString, int> lastEntry;
    lastEntry.reserve(rows * 3);
    QVector<int> entryRow;
    QVector<int> entryNext;
    entryRow.reserve(rows * 3);
    entryNext.reserve(rows * 3);
    for (int i = 0; i < rows; ++i) {
        const QStringList indexKeys = keys.at(i).indexKeys();
        for (const QString &key : indexKeys) {
            int &last = lastEntry[key];
            // lastEntry's default 0 stands for "none", so entries are counted from 1.
            if (last != 0 && entryRow[last - 1] == i) {
                continue; // the same row under the same key twice
            }
            entryRow.append(i);
            entryNext.append(last);
            last = entryRow.size();
        }
    }

    QVector<quint64> pairs;
    for (int head : qAsConst(lastEntry)) {
        for (int later = head; later != 0; later = entryNext[later - 1]) {
            for (int earlier = entryNext[later - 1]; earlier != 0; earlier = entryNext[earlier - 1]) {
                pairs.append(quint64(entryRow[later - 1]) << 32 | quint64(entryRow[earlier - 1]));
            }
        }
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

    // Pairs the user said are different people are never suggested again.
    const QHash<QString, QSet<QString>> keptApart = KeptApartPrivate::partnersByPerson();
    if (!keptApart.isEmpty()) {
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
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [&apart](quint64 pair) { return apart.contains(pair); }), pairs.end());
    }

    // The keys were made on other threads; hand them to this thread's caches for matchAt().
    QVector<bool> remembered(rows, false);
    for (quint64 pair : qAsConst(pairs)) {
        const int i = int(pair >> 32);
        const int j = int(pair & 0xffffffffu);
        for (int row : {i, j}) {
            if (!remembered.at(row)) {
                keys.at(row).remember(values.at(row));
                remembered[row] = true;
            }
        }
        const QList<Match::MatchReason> reasons = Match::matchAt(records[i], records[j]);
        if (!reasons.isEmpty()) {
            d->m_matches.append(Match(reasons, QPersistentModelIndex(model->index(i, 0)), QPersistentModelIndex(model->index(j, 0))));
        }
    }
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
