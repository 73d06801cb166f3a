#ifndef ZELVO_DUPLICATESREFERENCE_H
#define ZELVO_DUPLICATESREFERENCE_H

#include <QVector>

#include "match.h"
#include "personsmodel.h"

// The plain duplicates search that the finder must agree with: every person against every
// earlier one, each record read once, the later row first.
inline QList<Zelvo::Match> allPairsReference(const Zelvo::PersonsModel &model)
{
    using namespace Zelvo;
    QList<Match> matches;
    QVector<AbstractContact::Ptr> seen;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex index = model.index(i, 0);
        const auto record = index.data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
        for (int j = 0; j < seen.size(); ++j) {
            const QList<Match::MatchReason> reasons = Match::matchAt(record, seen.at(j));
            if (!reasons.isEmpty()) {
                matches.append(Match(reasons, QPersistentModelIndex(index), QPersistentModelIndex(model.index(j, 0))));
            }
        }
        seen.append(record);
    }
    return matches;
}

#endif
