#include "contactlistapp.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "global.h"
#include "personsmodel.h"
#include "personssortfilterproxymodel.h"

namespace
{
constexpr int s_rowHeight = 48;
}

PersonsDelegate::PersonsDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void PersonsDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QRect r = option.rect;
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipRect(r);

    QApplication::style()->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter);

    const QImage avatar = index.data(Qt::DecorationRole).value<QImage>();
    const QRect avatarRect(r.left() + 8, r.top() + 8, 32, 32);
    painter->drawImage(avatarRect, avatar);
    painter->drawRect(avatarRect);

    // One line each, a font height apart: a long URI is elided, never wrapped into the row below.
    const bool selected = opt.state & QStyle::State_Selected;
    painter->setPen(
        opt.palette.color(opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled, selected ? QPalette::HighlightedText : QPalette::Text));
    const QFontMetrics metrics(opt.font);
    painter->setFont(opt.font);
    QRect line(r.left() + 48, r.top() + 8, r.width() - 48 - 4, metrics.height());
    const QVariant contactUri = index.data(Zelvo::PersonsModel::ContactUriRole);
    const QString uri = contactUri.isValid() ? contactUri.toString() : index.data(Zelvo::PersonsModel::PersonUriRole).toString();
    for (const QString &text : {index.data(Qt::DisplayRole).toString(), uri}) {
        painter->drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, metrics.elidedText(text, Qt::ElideRight, line.width()));
        line.translate(0, metrics.height());
    }

    painter->restore();
}

QSize PersonsDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(option)
    Q_UNUSED(index)
    return QSize(128, s_rowHeight);
}

ContactListApp::ContactListApp(QWidget *parent)
    : QWidget(parent)
    , m_model(nullptr)
    , m_view(new QTreeView(this))
{
    m_model = new Zelvo::PersonsModel(this);
    auto *layout = new QVBoxLayout(this);

    // Compares the names the model keeps, in place, with the same order as its base class.
    auto *sortFilter = new Zelvo::PersonsSortFilterProxyModel(m_view);
    sortFilter->setDynamicSortFilter(true);
    sortFilter->setSourceModel(m_model);
    // Sorted once every source has delivered its first load, and kept sorted from then on: a
    // proxy that sorts rows as they arrive pays for each new row with a pass over the whole
    // list, which at 100,000 contacts would hold the window for many seconds. Until then the
    // rows show in the order they come. The names are read as they come and ranked on other
    // threads, so the window goes on answering while they are compared.
    sortFilter->sortInBackground(0);

    m_view->setRootIsDecorated(false);
    // Every row is as high as the delegate says (always the same): the view need not ask each.
    m_view->setUniformRowHeights(true);
    // A single column needs no title; the bare "1" of a header-less model only puzzled.
    m_view->setHeaderHidden(true);
    m_view->setModel(sortFilter);
    m_view->setItemDelegate(new PersonsDelegate(this));
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);

    layout->addWidget(m_view);
    auto *mergeButton = new QPushButton(QStringLiteral("Merge"), this);
    connect(mergeButton, &QPushButton::released, this, &ContactListApp::onMergeClicked);
    layout->addWidget(mergeButton);
    auto *unmergeButton = new QPushButton(QStringLiteral("Unmerge"), this);
    connect(unmergeButton, &QPushButton::released, this, &ContactListApp::onUnmergeClicked);
    layout->addWidget(unmergeButton);
}

QSize ContactListApp::sizeHint() const
{
    // The window's own hint less the view's, plus ten rows: the buttons keep their room.
    QSize hint = QWidget::sizeHint();
    hint.rheight() += 10 * s_rowHeight + 2 * m_view->frameWidth() - m_view->sizeHint().height();
    hint.setWidth(qMax(hint.width(), 480));
    return hint;
}

void ContactListApp::onMergeClicked()
{
    const QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
    QStringList uris;
    uris.reserve(selected.size());
    for (const QModelIndex &index : selected) {
        uris.append(index.data(Zelvo::PersonsModel::PersonUriRole).toString());
    }
    if (!uris.isEmpty()) {
        Zelvo::mergeContacts(uris);
    }
}

void ContactListApp::onUnmergeClicked()
{
    const QModelIndexList selected = m_view->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        return;
    }
    Zelvo::unmergeContact(selected.first().data(Zelvo::PersonsModel::PersonUriRole).toString());
}
