#ifndef ZELVO_CONTACTLISTAPP_H
#define ZELVO_CONTACTLISTAPP_H

#include <QStyledItemDelegate>
#include <QWidget>

class QTreeView;

namespace Zelvo
{
class PersonsModel;
}

/**
 * Draws a row as avatar, name and URI, each text on one line of its own, cut short with an
 * ellipsis when too long. A person row shows the person URI, a contact row its own contact URI.
 */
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

    /** Room for about ten rows and the buttons. */
    QSize sizeHint() const override;

private Q_SLOTS:
    void onMergeClicked();
    void onUnmergeClicked();

private:
    Zelvo::PersonsModel *m_model;
    QTreeView *m_view;
};

#endif
