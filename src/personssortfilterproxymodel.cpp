#include "personssortfilterproxymodel.h"

#include "backends/abstractcontact.h"
#include "personsmodel.h"
#include "personsmodel_p.h"
#include "zelvo_debug.h"

#include <algorithm>
#include <vector>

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
    };

    static bool less(const QString &left, const QString &right, const Rule &rule)
    {
        if (rule.localeAware) {
            return left.localeAwareCompare(right) < 0;
        }
        return left.compare(right, rule.caseSensitivity) < 0;
    }

    void forgetRanks()
    {
        m_ranks = std::vector<int>();
        m_calls = 0;
    }
    void buildRanks(const PersonsModel *model, const PersonsModelPrivate *persons, const Rule &rule);

    QStringList m_keys;
    QString m_pattern;

    // A full sort of n rows compares about n log n times. Once the names have been compared as
    // often as there are rows since the rows or the rule last changed, every row's name is ranked
    // once under the rule, and the rest of the sort compares ranks: the same order, far fewer
    // string comparisons. Rows in flux (a source change being taken in) never count.
    std::vector<int> m_ranks; // per top-level source row; -1: no string name, compared as usual
    quintptr m_personId = 0; // the internal id of the model's top-level rows
    Rule m_rankRule{-1, Qt::CaseSensitive, false};
    qint64 m_calls = 0;
    int m_changing = 0; // source changes begun and not yet taken in
    QVector<QMetaObject::Connection> m_sourceConnections;
};

void PersonsSortFilterProxyModelPrivate::buildRanks(const PersonsModel *model, const PersonsModelPrivate *persons, const Rule &rule)
{
    struct Entry
    {
        QString name; // a shared copy: compared without going through the row's variant again
        int row;
    };
    const int rows = model->rowCount();
    std::vector<Entry> entries;
    entries.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        const QVariant *name = persons->personNameAt(model->index(row, 0));
        if (name && name->userType() == QMetaType::QString) {
            entries.push_back({*static_cast<const QString *>(name->constData()), row});
        }
    }
    const auto entryLess = [&rule](const Entry &left, const Entry &right) {
        return less(left.name, right.name, rule);
    };
    std::sort(entries.begin(), entries.end(), entryLess);
    // Names the rule holds equal share a rank, so they stay in the order the sort keeps them.
    m_ranks.assign(rows, -1);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool tied = i > 0 && !entryLess(entries[i - 1], entries[i]);
        m_ranks[entries[i].row] = tied ? m_ranks[entries[i - 1].row] : int(i);
    }
    m_rankRule = rule;
    m_personId = rows > 0 ? model->index(0, 0).internalId() : 0;
}

PersonsSortFilterProxyModel::PersonsSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
    , d_ptr(new PersonsSortFilterProxyModelPrivate)
{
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
    d->forgetRanks();
    d->m_changing = 0;
    if (model) {
        // Connected before the base class connects, so that the ranks are gone before it
        // compares rows while taking a change in; and once more after it, to count again once
        // the change is in.
        const auto begins = [d] {
            d->forgetRanks();
            ++d->m_changing;
        };
        const auto ends = [d] {
            d->forgetRanks();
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
    QSortFilterProxyModel::sort(column, order);
}

bool PersonsSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    Q_D(const PersonsSortFilterProxyModel);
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
    // Sorting calls this n log n times. A persons model keeps its rows' names, so two of them are
    // compared in place, the way the base class compares two strings; everything else (another
    // role, a contact row, a name that is no string, a subclass that may answer differently)
    // goes the base class's way.
    const QAbstractItemModel *model = sourceLeft.model();
    if (model && model == sourceRight.model() && model->metaObject() == &PersonsModel::staticMetaObject
        && (sortRole() == PersonsModel::FormattedNameRole || sortRole() == PersonsModel::NameRole)) {
        Q_D(const PersonsSortFilterProxyModel);
        auto *sorting = const_cast<PersonsSortFilterProxyModelPrivate *>(d);
        const PersonsSortFilterProxyModelPrivate::Rule rule{sortRole(), sortCaseSensitivity(), isSortLocaleAware()};
        if (!sorting->m_ranks.empty()) {
            if (sorting->m_rankRule == rule && sorting->m_changing == 0) {
                const std::size_t rows = sorting->m_ranks.size();
                if (sourceLeft.internalId() == sorting->m_personId && sourceRight.internalId() == sorting->m_personId
                    && std::size_t(sourceLeft.row()) < rows && std::size_t(sourceRight.row()) < rows) {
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
