#include "personssortfilterproxymodel.h"

#include "backends/abstractcontact.h"
#include "personsmodel.h"
#include "zelvo_debug.h"

namespace Zelvo
{
class PersonsSortFilterProxyModelPrivate
{
public:
    QStringList m_keys;
    QString m_pattern;
};

PersonsSortFilterProxyModel::PersonsSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
    , d_ptr(new PersonsSortFilterProxyModelPrivate)
{
}

PersonsSortFilterProxyModel::~PersonsSortFilterProxyModel()
{
    delete d_ptr;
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

}
