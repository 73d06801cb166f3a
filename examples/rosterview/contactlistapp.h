#ifndef CONTACTLISTAPP_H
#define CONTACTLISTAPP_H

#include <QStyledItemDelegate>
#include <QWidget>

class QTreeView;

namespace Zelvo
{
class PersonsModel;
}

/** Draws a person as avatar, display name and person URI, on two lines. */
class PersonsDelegate : public QStyledItemDelegate
{
public:
    explicit PersonsDelegate(QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

/** The main window: every person of every source, with buttons to merge and unmerge. */
class ContactListApp : public QWidget
{
    Q_OBJECT
public:
    explicit ContactListApp(QWidget *parent = nullptr);

private Q_SLOTS:
    void onMergeClicked();
    void onUnmergeClicked();

private:
    Zelvo::PersonsModel *m_model;
    QTreeView *m_view;
};

#endif
