#ifndef ZELVO_PERSONACTIONSMODEL_H
#define ZELVO_PERSONACTIONSMODEL_H

#include <QAbstractListModel>
#include <QList>

class QAction;

namespace Zelvo
{
class PersonActionsPrivate;

/**
 * "PersonActions" in QML: the actions for one person (chat, call, e-mail and the like), one
 * row each, with their text, icon, icon name, the QAction and its ActionType.
 *
 * The actions are fetched again, with a model reset, whenever the person's data changes; the
 * previous ones are then freed. count follows the number of rows.
 */
class PersonActionsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(QString personUri READ personUri WRITE setPersonUri NOTIFY personChanged)

public:
    enum Roles
    {
        IconNameRole = Qt::UserRole + 1,
        ActionRole,
        ActionTypeRole,
    };

    explicit PersonActionsModel(QObject *parent = nullptr);
    ~PersonActionsModel() override;

    QString personUri() const;
    void setPersonUri(const QString &personUri);
    QList<QAction *> actions() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /** Triggers the action of @p row; a row outside the list is reported and ignored. */
    Q_INVOKABLE void triggerAction(int row) const;

Q_SIGNALS:
    void personChanged();
    void countChanged();

private:
    void resetActions();

    Q_DISABLE_COPY(PersonActionsModel)
    PersonActionsPrivate *const d_ptr;
};

}

#endif
