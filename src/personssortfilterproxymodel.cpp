#include "personssortfilterproxymodel.h"

#include "backends/abstractcontact.h"
#include "personsmodel.h"
#include "personsmodel_p.h"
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

bool PersonsSortFilterProxyModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    // Sorting calls this n log n times. A persons model keeps its rows' names, so two of them are
    // compared in place, the way the base class compares two strings; everything else (another
    // role, a contact row, a name that is no string, a subclass that may answer differently)
    // goes the base class's way.
    const QAbstractItemModel *model = sourceLeft.model();
    if (model && model == sourceRight.model() && model->metaObject() == &PersonsModel::staticMetaObject
        && (sortRole() == PersonsModel::FormattedNameRole || sortRole() == PersonsModel::NameRole)) {
        const PersonsModelPrivate *persons = static_cast<const PersonsModel *>(model)->d_func();
        const QVariant *left = persons->personNameAt(sourceLeft);
        const QVariant *right = left ? persons->personNameAt(sourceRight) : nullptr;
        if (right && left->userType() == QMetaType::QString && right->userType() == QMetaType::QString) {
            const QString &leftName = *static_cast<const QString *>(left->constData());
            const QString &rightName = *static_cast<const QString *>(right->constData());
            if (isSortLocaleAware()) {
                return leftName.localeAwareCompare(rightName) < 0;
            }
            return leftName.compare(rightName, sortCaseSensitivity()) < 0;
        }
    }
    return QSortFilterProxyModel::lessThan(sourceLeft, sourceRight);
}

}
