#ifndef ZELVO_BENCH_PLAINTREE_H
#define ZELVO_BENCH_PLAINTREE_H

#include <QAbstractItemModel>
#include <QStringList>
#include <QVector>

namespace ZelvoBench
{
struct PlainRow
{
    QString uri;
    QVector<QString> contacts;
};
}
Q_DECLARE_TYPEINFO(ZelvoBench::PlainRow, Q_MOVABLE_TYPE);

namespace ZelvoBench
{
// A plain two-level QVector model, persons above their contacts, that is told its rows: no
// lookups, no bookkeeping. The lower bound of the same row signals, and of what a view asks.
class PlainTree : public QAbstractItemModel
{
public:
    explicit PlainTree(const QStringList &uris)
    {
        m_rows.reserve(uris.size());
        for (const QString &uri : uris) {
            m_rows.append({uri, {uri}});
        }
    }
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override
    {
        return createIndex(row, column, parent.isValid() ? quintptr(parent.row()) : quintptr(-1));
    }
    QModelIndex parent(const QModelIndex &child) const override
    {
        return child.internalId() == quintptr(-1) ? QModelIndex() : createIndex(int(child.internalId()), 0, quintptr(-1));
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        if (!parent.isValid()) {
            return m_rows.size();
        }
        return parent.internalId() == quintptr(-1) ? m_rows.at(parent.row()).contacts.size() : 0;
    }
    int columnCount(const QModelIndex & = QModelIndex()) const override
    {
        return 1;
    }
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override
    {
        return !parent.isValid() ? !m_rows.isEmpty() : parent.internalId() == quintptr(-1) && !m_rows.at(parent.row()).contacts.isEmpty();
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole && index.internalId() == quintptr(-1) ? QVariant(m_rows.at(index.row()).uri) : QVariant();
    }
    // Moves the lone contact of row `row` into the person at row `person`, or into a new person
    // at the end when `person` is negative.
    void move(int row, int person, const QString &personUri)
    {
        beginRemoveRows(index(row, 0), 0, 0);
        const QString contact = m_rows[row].contacts.takeFirst();
        endRemoveRows();
        beginRemoveRows(QModelIndex(), row, row);
        m_rows.remove(row);
        endRemoveRows();
        if (person < 0) {
            beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
            m_rows.append({personUri, {contact}});
            endInsertRows();
            return;
        }
        const int target = person > row ? person - 1 : person;
        const int position = m_rows.at(target).contacts.size();
        beginInsertRows(index(target, 0), position, position);
        m_rows[target].contacts.append(contact);
        endInsertRows();
        const QModelIndex changed = index(target, 0);
        Q_EMIT dataChanged(changed, changed);
    }

private:
    QVector<PlainRow> m_rows;
};
}

#endif
