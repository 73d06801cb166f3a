#ifndef ZELVO_VEXTENDABLEITEMDELEGATE_H
#define ZELVO_VEXTENDABLEITEMDELEGATE_H

#include <QPixmap>
#include <QScopedPointer>
#include <QStyledItemDelegate>

#include <Zelvo/platform/widgets/zelvoplatformwidgets_export.h>

class QAbstractItemView;
class VExtendableItemDelegatePrivate;

/**
 * An item delegate that can unfold a widget, the extender, below a row of its view.
 *
 * extendItem() puts the extender on the view's viewport right below the row, and the row's
 * size hint grows by the extender's height, so the rows below make room. The row part keeps
 * its ordinary painting, check box included, and clicks on it still reach the check box.
 * Rows whose data under ShowExtensionIndicatorRole is true get an indicator at their leading
 * edge: the extend pixmap while folded, the contract pixmap while unfolded, or the style's
 * own branch indicator where a pixmap is not set.
 *
 * The delegate owns its extenders: one goes when its row is contracted or removed, when the
 * model is reset, or with the delegate. Extending an unfolded row replaces its extender.
 */
class ZELVOPLATFORMWIDGETS_EXPORT VExtendableItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum ExtendableItemDelegateRole
    {
        /** A bool: whether the row gets the extend/contract indicator. */
        ShowExtensionIndicatorRole = Qt::UserRole + 200,
    };
    Q_ENUM(ExtendableItemDelegateRole)

    /** A child of @p view, which it serves. */
    explicit VExtendableItemDelegate(QAbstractItemView *view);
    ~VExtendableItemDelegate() override;

    /**
     * Shows @p extender below the row of @p index and takes it over. An invalid index, or one
     * of a model other than the view's, is refused with a warning, and the extender deleted.
     */
    void extendItem(QWidget *extender, const QModelIndex &index);
    /** Folds the row of @p index; its extender is deleted. */
    void contractItem(const QModelIndex &index);
    /** Folds every row. */
    void contractAll();
    bool isExtended(const QModelIndex &index) const;
    /** The extender of @p index, or none. */
    QWidget *extender(const QModelIndex &index) const;

    void setExtendPixmap(const QPixmap &pixmap);
    void setContractPixmap(const QPixmap &pixmap);
    QPixmap extendPixmap() const;
    QPixmap contractPixmap() const;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

Q_SIGNALS:
    void extenderCreated(QWidget *extender, const QModelIndex &index);
    /** Emitted while the extender still exists; it is deleted right after. */
    void extenderDestroyed(QWidget *extender, const QModelIndex &index);

protected:
    /**
     * Places @p extender for the item of @p option.rect (the whole item, extender included).
     * The default puts it below the row part, indented past the indicator, full width.
     */
    virtual void updateExtenderGeometry(QWidget *extender, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    /** Where updateExtenderGeometry() puts an extender by default. */
    QRect extenderRect(QWidget *extender, const QStyleOptionViewItem &option, const QModelIndex &index) const;
    /** The item's rectangle without its extender and without the indicator's room. */
    QRect rowRect(const QStyleOptionViewItem &option, const QModelIndex &index) const;

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Q_DISABLE_COPY(VExtendableItemDelegate)
    QScopedPointer<VExtendableItemDelegatePrivate> d_ptr;
    Q_DECLARE_PRIVATE(VExtendableItemDelegate)
};

#endif
