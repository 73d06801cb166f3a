#include "contactlistapp.h"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "global.h"
#include "personsmodel.h"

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

    painter->drawText(r.adjusted(48, 8, 0, 0), index.data(Qt::DisplayRole).toString());
    painter->drawText(r.adjusted(48, 23, 0, 0), index.data(Zelvo::PersonsModel::PersonUriRole).toString());

    painter->restore();
}

QSize PersonsDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(option)
    Q_UNUSED(index)
    return QSize(128, 48);
}

ContactListApp::ContactListApp(QWidget *parent)
    : QWidget(parent)
    , m_model(nullptr)
    , m_view(new QTreeView(this))
{
    m_model = new Zelvo::PersonsModel(this);
    auto *layout = new QVBoxLayout(this);

    auto *sortFilter = new QSortFilterProxyModel(m_view);
    sortFilter->setDynamicSortFilter(true);
    sortFilter->setSourceModel(m_model);
    sortFilter->sort(0);

    m_view->setRootIsDecorated(false);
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
