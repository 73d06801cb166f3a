/*
 * Keeps a hash from persistent model indexes to widgets and makes room for each widget inside its
 * row's own rectangle. extendItem() stores a widget, announces a new size hint and queues a
 * repositioning. sizeHint() adds the widget's height, and rowRect() takes the same height off
 * again, so that painting and check box clicks use just the upper part. Widgets are placed from
 * paint() or from reposition(), which runs off a zero timer after model changes and viewport
 * resizes. The model's signals are connected by watchModel(), which extendItem() calls.
 */
#include "vextendableitemdelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace
{
// Space around the indicator, on each side.
const int s_indicatorMargin = 2;
// The style's branch indicator where no pixmap is set.
const int s_fallbackIndicatorSize = 12;
}

class VExtendableItemDelegatePrivate
{
public:
    explicit VExtendableItemDelegatePrivate(VExtendableItemDelegate *q)
        : q_ptr(q)
    {
    }

    void watchModel(const QAbstractItemModel *newModel);
    void removeExtender(const QPersistentModelIndex &index);
    void removeRows(const QModelIndex &parent, int first, int last, bool columns);
    void queueReposition();
    void reposition();

    static int extenderHeight(const QWidget *extender)
    {
        // The same height for the size hint and the painting, whatever width the view offers.
        return qMax(qMax(extender->sizeHint().height(), extender->minimumSizeHint().height()), extender->minimumHeight());
    }
    static int logicalWidth(const QPixmap &pixmap)
    {
        // A pixmap's width is in device pixels: 32 pixels at a ratio of 2 take up 16 logical ones.
        return pixmap.isNull() ? 0 : qRound(pixmap.width() / pixmap.devicePixelRatio());
    }
    int indicatorRoom(const QModelIndex &index) const
    {
        if (!index.data(VExtendableItemDelegate::ShowExtensionIndicatorRole).toBool()) {
            return 0;
        }
        // The wider of the two pixmaps counts, so the row's content does not shift when it folds
        // or unfolds. With pixmaps 16 and 12 wide the room is 16 + 2 * 2 = 20; with neither set it
        // is 12 + 2 * 2 = 16.
        const int pixmapWidth = qMax(logicalWidth(extendPixmap), logicalWidth(contractPixmap));
        return (pixmapWidth > 0 ? pixmapWidth : s_fallbackIndicatorSize) + 2 * s_indicatorMargin;
    }

    VExtendableItemDelegate *const q_ptr;
    QPointer<QAbstractItemView> view;
    // Kept apart: events reach the filter while the view is being destroyed, when it is no
    // longer a QAbstractItemView that could be asked for its viewport.
    QPointer<QWidget> viewport;
    // The model whose signals are connected. reposition() compares it with the view's current
    // model to notice that the view was given another one.
    QPointer<const QAbstractItemModel> model;
    // The persistent keys follow their rows through inserts and moves, and the guarded pointers
    // turn null when a widget is deleted elsewhere.
    QHash<QPersistentModelIndex, QPointer<QWidget>> extenders;
    QPixmap extendPixmap;
    QPixmap contractPixmap;
    // True while a reposition() call waits on the timer, so a burst of signals costs one pass.
    bool repositionQueued = false;
    Q_DECLARE_PUBLIC(VExtendableItemDelegate)
};

void VExtendableItemDelegatePrivate::watchModel(const QAbstractItemModel *newModel)
{
    Q_Q(VExtendableItemDelegate);
    if (model == newModel) {
        return;
    }
    if (model) {
        // This drops the lambda connections as well, because q is their context object.
        QObject::disconnect(model, nullptr, q, nullptr);
    }
    model = newModel;
    if (!model) {
        return;
    }
    // The removal has to be caught before it happens: afterwards the persistent keys of the
    // removed rows are invalid, and removeRows() could no longer walk up their ancestors.
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, q,
        [this](const QModelIndex &parent, int first, int last) { removeRows(parent, first, last, false); });
    QObject::connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, q,
        [this](const QModelIndex &parent, int first, int last) { removeRows(parent, first, last, true); });
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, q, &VExtendableItemDelegate::contractAll);
    const auto queue = [this]() { queueReposition(); };
    // These signals arrive once the change is done, when rows may have moved and their widgets
    // have not followed yet.
    QObject::connect(model, &QAbstractItemModel::rowsInserted, q, queue);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, q, queue);
    QObject::connect(model, &QAbstractItemModel::rowsMoved, q, queue);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, q, queue);
    QObject::connect(model, &QAbstractItemModel::columnsRemoved, q, queue);
}

void VExtendableItemDelegatePrivate::removeExtender(const QPersistentModelIndex &index)
{
    Q_Q(VExtendableItemDelegate);
    // Taken out of the hash before the signal goes out, so a slot that contracts the same row
    // again finds nothing. The index passed in must not refer to a key inside the hash, since
    // take() destroys that key; the callers pass copies.
    const QPointer<QWidget> extender = extenders.take(index);
    if (!extender) {
        return;
    }
    Q_EMIT q->extenderDestroyed(extender, index);
    // Tested a second time because a slot connected to extenderDestroyed() may have deleted the
    // widget itself.
    if (extender) {
        extender->hide();
        // Later: the extender may be the one asking to be folded, from its own event handler.
        extender->deleteLater();
    }
    if (index.isValid()) {
        Q_EMIT q->sizeHintChanged(index);
    }
    queueReposition();
}

void VExtendableItemDelegatePrivate::removeRows(const QModelIndex &parent, int first, int last, bool columns)
{
    // Collected first, because removeExtender() changes the hash this loop walks.
    QList<QPersistentModelIndex> doomed;
    for (auto it = extenders.cbegin(); it != extenders.cend(); ++it) {
        // The row goes if it, or one of its ancestors, is among the removed ones.
        for (QModelIndex index = it.key(); index.isValid(); index = index.parent()) {
            // Removing rows 2 to 4 at the top level also folds a child of row 3: the walk goes
            // from the child up to row 3, whose parent and position match.
            const int position = columns ? index.column() : index.row();
            if (index.parent() == parent && position >= first && position <= last) {
                doomed.append(it.key());
                break;
            }
        }
    }
    for (const QPersistentModelIndex &index : qAsConst(doomed)) {
        removeExtender(index);
    }
}

void VExtendableItemDelegatePrivate::queueReposition()
{
    Q_Q(VExtendableItemDelegate);
    if (repositionQueued || extenders.isEmpty()) {
        return;
    }
    repositionQueued = true;
    // After the view's own delayed layout, which is queued the same way.
    QTimer::singleShot(0, q, [this]() { reposition(); });
}

void VExtendableItemDelegatePrivate::reposition()
{
    Q_Q(VExtendableItemDelegate);
    // Cleared at the start, so that a request made during this pass, by removeExtender() for
    // example, can queue another one.
    repositionQueued = false;
    if (!view) {
        return;
    }
    if (view->model() != model) {
        // The view shows another model now; the extenders belong to rows that are gone.
        q->contractAll();
        return;
    }
    QList<QPersistentModelIndex> gone;
    QStyleOptionViewItem option;
    // Supplies the viewport's layout direction, which rowRect() needs to pick the indicator's
    // side.
    option.initFrom(view->viewport());
    const QRect visible = view->viewport()->rect();
    for (auto it = extenders.cbegin(); it != extenders.cend(); ++it) {
        QWidget *extender = it.value();
        // The row vanished or the widget was deleted elsewhere. Such entries are purged after the
        // loop, as removing them here would upset the iterator.
        if (!it.key().isValid() || !extender) {
            gone.append(it.key());
            continue;
        }
        option.rect = view->visualRect(it.key());
        // A row scrolled out of the viewport keeps its extender, merely hidden. A later pass or
        // paint() shows it again.
        if (!option.rect.isValid() || !option.rect.intersects(visible)) {
            extender->hide();
            continue;
        }
        q->updateExtenderGeometry(extender, option, it.key());
        extender->show();
    }
    for (const QPersistentModelIndex &index : qAsConst(gone)) {
        removeExtender(index);
    }
}

VExtendableItemDelegate::VExtendableItemDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view)
    , d_ptr(new VExtendableItemDelegatePrivate(this))
{
    Q_D(VExtendableItemDelegate);
    d->view = view;
    if (view) {
        d->viewport = view->viewport();
        // A resize changes the width available to the rows without any model signal, so this
        // filter is what makes the extenders follow.
        d->viewport->installEventFilter(this);
    }
}

VExtendableItemDelegate::~VExtendableItemDelegate()
{
    Q_D(VExtendableItemDelegate);
    // The view may be going as well and have taken its viewport's children already.
    const auto extenders = d->extenders;
    // Emptied before the deletes, so that the destroyed() handlers set up in extendItem() find no
    // entry and emit nothing from a delegate that is going away.
    d->extenders.clear();
    for (const QPointer<QWidget> &extender : extenders) {
        delete extender.data();
    }
}

void VExtendableItemDelegate::extendItem(QWidget *extender, const QModelIndex &index)
{
    Q_D(VExtendableItemDelegate);
    if (!extender) {
        return;
    }
    if (!d->view || !index.isValid() || index.model() != d->view->model()) {
        qWarning() << "VExtendableItemDelegate: cannot extend an item that is not in the view's model:" << index;
        delete extender;
        return;
    }
    d->watchModel(index.model());
    const QPersistentModelIndex key(index);
    // Handing over the widget this row already has changes nothing. Without this test,
    // removeExtender() would schedule that same widget for deletion.
    if (d->extenders.value(key) == extender) {
        return;
    }
    d->removeExtender(key);

    extender->setParent(d->view->viewport());
    // The widget stays hidden until paint() or reposition() has given it its place, so it does not
    // appear in the viewport's corner first.
    extender->hide();
    d->extenders.insert(key, extender);
    connect(extender, &QObject::destroyed, this, [this, d, key]() {
        // Deleted by somebody else: forget it, and give its row its height back.
        const auto it = d->extenders.constFind(key);
        // Only an entry whose pointer went null is dropped. If removeExtender() has taken the
        // entry out, or the row has a new extender by now, the late destroyed() of the old widget
        // leaves the hash alone.
        if (it != d->extenders.cend() && it.value().isNull()) {
            d->extenders.remove(key);
            if (key.isValid()) {
                Q_EMIT sizeHintChanged(key);
            }
        }
    });
    Q_EMIT extenderCreated(extender, index);
    Q_EMIT sizeHintChanged(index);
    d->queueReposition();
}

void VExtendableItemDelegate::contractItem(const QModelIndex &index)
{
    Q_D(VExtendableItemDelegate);
    if (index.isValid()) {
        d->removeExtender(QPersistentModelIndex(index));
    }
}

void VExtendableItemDelegate::contractAll()
{
    Q_D(VExtendableItemDelegate);
    // keys() returns a copy, which lets removeExtender() shrink the hash during the loop.
    const auto keys = d->extenders.keys();
    for (const QPersistentModelIndex &index : keys) {
        d->removeExtender(index);
    }
}

bool VExtendableItemDelegate::isExtended(const QModelIndex &index) const
{
    return extender(index) != nullptr;
}

QWidget *VExtendableItemDelegate::extender(const QModelIndex &index) const
{
    Q_D(const VExtendableItemDelegate);
    // The emptiness test spares the painting and size hint calls a persistent index, which the
    // model has to keep track of, while no row is unfolded.
    if (!index.isValid() || d->extenders.isEmpty()) {
        return nullptr;
    }
    return d->extenders.value(QPersistentModelIndex(index));
}

void VExtendableItemDelegate::setExtendPixmap(const QPixmap &pixmap)
{
    Q_D(VExtendableItemDelegate);
    d->extendPixmap = pixmap;
}

void VExtendableItemDelegate::setContractPixmap(const QPixmap &pixmap)
{
    Q_D(VExtendableItemDelegate);
    d->contractPixmap = pixmap;
}

QPixmap VExtendableItemDelegate::extendPixmap() const
{
    Q_D(const VExtendableItemDelegate);
    return d->extendPixmap;
}

QPixmap VExtendableItemDelegate::contractPixmap() const
{
    Q_D(const VExtendableItemDelegate);
    return d->contractPixmap;
}

QSize VExtendableItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_D(const VExtendableItemDelegate);
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const int room = d->indicatorRoom(index);
    size.rwidth() += room;
    // A base hint of 100 x 20 with 16 of indicator room and an extender of 80 x 50 gives 116 x 70:
    // the height is 20 + 50, the width the larger of 116 and 16 + 80.
    if (const QWidget *widget = extender(index)) {
        size.rheight() += VExtendableItemDelegatePrivate::extenderHeight(widget);
        size.setWidth(qMax(size.width(), room + widget->sizeHint().width()));
    }
    return size;
}

QRect VExtendableItemDelegate::rowRect(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_D(const VExtendableItemDelegate);
    QRect rect = option.rect;
    if (const QWidget *widget = extender(index)) {
        // Reverses what sizeHint() added: an item 70 high with an extender of 50 leaves 20 for the
        // row. The bound at 0 covers an item rectangle lower than the extender.
        rect.setHeight(qMax(0, rect.height() - VExtendableItemDelegatePrivate::extenderHeight(widget)));
    }
    const int room = d->indicatorRoom(index);
    // The indicator's room comes off the leading edge, which is the right one in a right-to-left
    // layout.
    if (option.direction == Qt::RightToLeft) {
        rect.setRight(rect.right() - room);
    } else {
        rect.setLeft(rect.left() + room);
    }
    return rect;
}

QRect VExtendableItemDelegate::extenderRect(QWidget *extender, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect row = rowRect(option, index);
    const int height = VExtendableItemDelegatePrivate::extenderHeight(extender);
    // QRect::bottom() is top + height - 1, hence the + 1. For an item at y 100 and 70 high, an
    // extender of 50 starts at 169 + 1 - 50 = 120, directly under the 20 high row part.
    return QRect(row.left(), option.rect.bottom() + 1 - height, row.width(), height);
}

void VExtendableItemDelegate::updateExtenderGeometry(QWidget *extender, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect rect = extenderRect(extender, option, index);
    if (extender->geometry() != rect) {
        extender->setGeometry(rect);
    }
}

void VExtendableItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_D(const VExtendableItemDelegate);
    QWidget *widget = extender(index);
    const int room = d->indicatorRoom(index);
    QStyleOptionViewItem rowOption(option);
    rowOption.rect = rowRect(option, index);

    if (room > 0) {
        QStyleOptionViewItem indicatorOption(option);
        initStyleOption(&indicatorOption, index);
        // The strip that rowRect() left free. With the item at x 0 and a room of 16 it covers 0 to
        // 15 and the row starts at 16; from right to left it begins one pixel past the row's right
        // edge.
        indicatorOption.rect
            = QRect(option.direction == Qt::RightToLeft ? rowOption.rect.right() + 1 : option.rect.left(), rowOption.rect.top(), room, rowOption.rect.height());
        QStyle *style = option.widget ? option.widget->style() : QApplication::style();
        // The row's background, selection and hover reach under the indicator too.
        indicatorOption.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        indicatorOption.text.clear();
        indicatorOption.icon = QIcon();
        indicatorOption.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &indicatorOption, painter, option.widget);

        const QPixmap &pixmap = widget ? d->contractPixmap : d->extendPixmap;
        if (!pixmap.isNull()) {
            const QSize size = pixmap.size() / pixmap.devicePixelRatio();
            const QRect target = QStyle::alignedRect(option.direction, Qt::AlignCenter, size, indicatorOption.rect);
            painter->drawPixmap(target.topLeft(), pixmap);
        } else {
            // No pixmap (the icon theme may lack the arrows): the style's tree branch shows the state.
            QStyleOption branch;
            branch.initFrom(option.widget ? option.widget : nullptr);
            branch.palette = option.palette;
            branch.direction = option.direction;
            branch.rect = QStyle::alignedRect(option.direction, Qt::AlignCenter, QSize(s_fallbackIndicatorSize, s_fallbackIndicatorSize), indicatorOption.rect);
            // State_Children asks the style for a branch that can be opened; State_Open, added
            // below, gives its unfolded form.
            branch.state = QStyle::State_Item | QStyle::State_Children | (option.state & QStyle::State_Enabled);
            if (widget) {
                branch.state |= QStyle::State_Open;
            }
            style->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, painter, option.widget);
        }
    }

    QStyledItemDelegate::paint(painter, rowOption, index);

    if (widget && d->view && index.model() == d->view->model()) {
        updateExtenderGeometry(widget, option, index);
        // Scrolling a row back into view brings a paint and no model signal, so an extender hidden
        // by reposition() is shown again here.
        if (!widget->isVisible()) {
            widget->show();
        }
    }
}

bool VExtendableItemDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // The check box sits in the row part, where paint() put it.
    QStyleOptionViewItem rowOption(option);
    rowOption.rect = rowRect(option, index);
    return QStyledItemDelegate::editorEvent(event, model, rowOption, index);
}

bool VExtendableItemDelegate::eventFilter(QObject *watched, QEvent *event)
{
    Q_D(VExtendableItemDelegate);
    if (watched == d->viewport.data()) {
        // Not handed on: the base class takes every widget it filters for an editor.
        if (event->type() == QEvent::Resize) {
            d->queueReposition();
        }
        // False lets the viewport go on to handle the event itself.
        return false;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}
