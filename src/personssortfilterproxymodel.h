#ifndef ZELVO_PERSONSSORTFILTERPROXYMODEL_H
#define ZELVO_PERSONSSORTFILTERPROXYMODEL_H

#include <QSortFilterProxyModel>
#include <QStringList>

#include "zelvo_export.h"

namespace Zelvo
{
class PersonsSortFilterProxyModelPrivate;

/**
 * A sort/filter proxy for a PersonsModel that can also keep only the persons carrying at
 * least one of a list of required properties (for example only those who can be called).
 *
 * The required properties are alternatives: a row is shown when the ordinary filter of the
 * base class accepts it and either the list is empty or the person's record gives a non-null
 * value for any one of the keys.
 */
class ZELVO_EXPORT PersonsSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(QStringList requiredProperties READ requiredProperties WRITE setRequiredProperties)

public:
    explicit PersonsSortFilterProxyModel(QObject *parent = nullptr);
    ~PersonsSortFilterProxyModel() override;

    QStringList requiredProperties() const;
    /** Stores @p properties as given and filters the whole model again, even when unchanged. */
    void setRequiredProperties(const QStringList &properties);

    /** The base class's sort, made callable from scripts. */
    Q_INVOKABLE void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    Q_DISABLE_COPY(PersonsSortFilterProxyModel)
    PersonsSortFilterProxyModelPrivate *const d_ptr;
    Q_DECLARE_PRIVATE(PersonsSortFilterProxyModel)
};

}

#endif
