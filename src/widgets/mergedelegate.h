#ifndef ZELVO_MERGEDELEGATE_H
#define ZELVO_MERGEDELEGATE_H

#include <QItemSelection>

#include <Zelvo/platform/widgets/vextendableitemdelegate.h>
#include <Zelvo/widgets/zelvowidgets_export.h>

/**
 * Paints the groups of Zelvo::MergeDialog's list: each row is one person, followed by the
 * avatars of up to five of its duplicates (the row's children) from the row's middle on.
 * A selected (or double-clicked) row unfolds a label below it that names every duplicate,
 * why it matched, and the values that matched.
 *
 * The children carry their avatar under Qt::DecorationRole and their Zelvo::Match under
 * Zelvo::MergeDialog::MergeReasonRole.
 */
class ZELVOWIDGETS_EXPORT MergeDelegate : public VExtendableItemDelegate
{
    Q_OBJECT
public:
    /** A child of @p view. */
    explicit MergeDelegate(QAbstractItemView *view);
    ~MergeDelegate() override;

    /** The size of the avatars, also the size hint of the dialog's items: 35 × 35. */
    static QSize pictureSize();

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

public Q_SLOTS:
    /** Folds @p parent if it is unfolded, unfolds it otherwise. */
    void onClickContactParent(const QModelIndex &parent);
    /** Folds the row that lost the selection, unfolds the one that gained it. */
    void onSelectedContactsChanged(const QItemSelection &now, const QItemSelection &old);

private:
    QWidget *buildMultipleLineLabel(const QModelIndex &idx);

    static const QSize s_arrowSize;
    static const QSize s_decorationSize;
};

#endif
