#ifndef ZELVO_PERSONSSORTFILTERPROXYMODEL_H
#define ZELVO_PERSONSSORTFILTERPROXYMODEL_H

#include <QSortFilterProxyModel>
#include <QStringList>

#include <Zelvo/zelvo_export.h>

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
    /**
     * A search text for the ordinary filter: a regular expression, or, when it is not a valid
     * one (a lone "(" typed into a search field), the text itself, matched literally. The
     * filter's case sensitivity stays as filterCaseSensitivity says.
     */
    Q_PROPERTY(QString filterPattern READ filterPattern WRITE setFilterPattern NOTIFY filterPatternChanged)

public:
    explicit PersonsSortFilterProxyModel(QObject *parent = nullptr);
    ~PersonsSortFilterProxyModel() override;

    /** Also follows @p model's changes, so that sorting by name never compares stale names. */
    void setSourceModel(QAbstractItemModel *model) override;

    QStringList requiredProperties() const;
    /** Stores @p properties as given and filters the whole model again, even when unchanged. */
    void setRequiredProperties(const QStringList &properties);

    QString filterPattern() const;
    void setFilterPattern(const QString &pattern);

    /** The base class's sort, made callable from scripts. Drops a sort asked for with sortInBackground(). */
    Q_INVOKABLE void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    /**
     * Sorts as sort() does, in the same order, without holding the event loop while the names
     * are compared: over a PersonsModel sorted by name, the names are read from the event loop
     * a slice at a time and ranked on another thread, and the rows are then sorted by those
     * ranks from the event loop (layoutChanged() is emitted as by sort()). Over a model still in
     * its first load, the names are read as they come and the rows are sorted once it has
     * ended; meanwhile, once there are a few thousand of them, the rows come so far are sorted
     * now and then, the last sort starting from the order of the one before. Between those,
     * dynamic sorting is off (rows that come go at the end in the order they came; this is done
     * only while no filter is set, dynamic sorting was on and the process may use more than
     * one CPU). sortColumn() and
     * dynamicSortFilter() tell when every row is sorted. A change of the model meanwhile is
     * taken into account; sort() or setSourceModel() drops the request (and turns dynamic
     * sorting on again). Anything else (another role or model) is sorted at once.
     */
    Q_INVOKABLE void sortInBackground(int column, Qt::SortOrder order = Qt::AscendingOrder);

    /** The base class's index; for a top-level row, without looking its mapping up each time. */
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    /** The base class's answer; over a PersonsModel, without making the row's mapping. */
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    /** The base class's answer; over a PersonsModel, without mapping the row to the source. */
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    void filterPatternChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    /** The base class's order; over a PersonsModel's names it reads them without copies. */
    bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;

private:
    Q_NEVER_INLINE bool lessThanOutOfLine(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const;

    Q_DISABLE_COPY(PersonsSortFilterProxyModel)
    PersonsSortFilterProxyModelPrivate *const d_ptr;
    Q_DECLARE_PRIVATE(PersonsSortFilterProxyModel)
};

}

#endif
