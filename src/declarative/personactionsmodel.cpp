/*
 * Presents the actions of one person as a flat list model. Setting the URI replaces the watched
 * PersonData and calls resetActions(), which each later dataChanged() of that person calls again.
 * There the list from actionsForPerson() is swapped within a model reset. Row count, data and
 * triggering all read that one list, so a row number is good only until the next reset.
 */
#include "personactionsmodel.h"

#include "zelvo_declarative_debug.h"
#include <QAction>
#include <QIcon>

#include "global.h"
#include "persondata.h"

namespace Zelvo
{
// The actions are not all owned by the model: resetActions() tells by their parent. The person is
// a child of the model, and null while the id is empty.
class PersonActionsPrivate
{
public:
    QList<QAction *> actions;
    QString id;
    PersonData *person = nullptr;
};

PersonActionsModel::PersonActionsModel(QObject *parent)
    : QAbstractListModel(parent)
    , d_ptr(new PersonActionsPrivate)
{
}

// Frees the private data alone; the person and the actions parented to this model go with the
// QObject base.
PersonActionsModel::~PersonActionsModel()
{
    delete d_ptr;
}

QString PersonActionsModel::personUri() const
{
    const PersonActionsPrivate *d = d_ptr;
    return d->id;
}

void PersonActionsModel::setPersonUri(const QString &personUri)
{
    PersonActionsPrivate *const d = d_ptr;
    if (personUri == d->id) {
        return;
    }
    if (d->person) {
        // Later, for the same reason as in DeclarativePersonData::setPersonUri: this may run
        // from a handler of the old person's own dataChanged (through count or a reset).
        d->person->blockSignals(true);
        d->person->deleteLater();
        d->person = nullptr;
    }
    // Stored before resetActions() runs, since that fetches by this id and not through the person
    // object.
    d->id = personUri;
    if (!personUri.isEmpty()) {
        d->person = new PersonData(personUri, this);
        connect(d->person, &PersonData::dataChanged, this, &PersonActionsModel::resetActions);
    }
    // With no person this empties the model.
    resetActions();
    // Comes after the reset, so a listener that reads the rows finds those of the new person. A
    // countChanged() from the reset is heard before it.
    Q_EMIT personChanged();
}

void PersonActionsModel::resetActions()
{
    PersonActionsPrivate *const d = d_ptr;
    const int oldCount = d->actions.size();
    beginResetModel();
    // Keeps the old pointers at hand once the member list is replaced; they are released only
    // after the reset has ended.
    const QList<QAction *> old = d->actions;
    d->actions = d->id.isEmpty() ? QList<QAction *>() : actionsForPerson(d->id, this);
    endResetModel();
    // Later: an action may be refreshing this model from its own triggered() handler, and QML
    // delegates of the old rows may still read theirs until they go.
    for (QAction *action : old) {
        // An action with another parent belongs to somebody else and is left alone.
        if (action->parent() == this) {
            action->deleteLater();
        }
    }
    // Compares numbers, not actions: going from 3 actions to 2 emits, while 3 different ones in
    // place of 3 are announced by the reset alone.
    if (d->actions.size() != oldCount) {
        Q_EMIT countChanged();
    }
}

QList<QAction *> PersonActionsModel::actions() const
{
    const PersonActionsPrivate *d = d_ptr;
    return d->actions;
}

int PersonActionsModel::rowCount(const QModelIndex &parent) const
{
    const PersonActionsPrivate *d = d_ptr;
    // Rows have no children, so a valid parent has none to report.
    return parent.isValid() ? 0 : d->actions.size();
}

QVariant PersonActionsModel::data(const QModelIndex &index, int role) const
{
    const PersonActionsPrivate *d = d_ptr;
    // An index of another model, such as a proxy on top of this one, could carry a row number that
    // picks an unrelated action here.
    if (!index.isValid() || index.model() != this || index.row() >= d->actions.size()) {
        return QVariant();
    }
    QAction *action = d->actions.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return action->text();
    case Qt::DecorationRole:
        return action->icon();
    case Qt::ToolTipRole:
        return action->toolTip();
    case IconNameRole:
        return action->icon().name();
    case ActionRole:
        return QVariant::fromValue<QObject *>(action);
    case ActionTypeRole:
        // A dynamic property of the action; one that lacks it gives an invalid variant.
        return action->property("actionType");
    }
    return QVariant();
}

QHash<int, QByteArray> PersonActionsModel::roleNames() const
{
    // Starts from the inherited names, so that delegates can still use "display", "decoration" and
    // "toolTip" beside the three added here.
    QHash<int, QByteArray> roles = QAbstractListModel::roleNames();
    roles.insert(IconNameRole, "iconName");
    roles.insert(ActionRole, "action");
    roles.insert(ActionTypeRole, "actionType");
    return roles;
}

void PersonActionsModel::triggerAction(int row) const
{
    const PersonActionsPrivate *d = d_ptr;
    if (row < 0 || row >= d->actions.size()) {
        qCWarning(ZELVO_DECLARATIVE_LOG) << "no action in row" << row << ". Actions available:" << d->actions.size();
        return;
    }
    // Nothing is read after this call, because a handler of the action may reset the model and
    // replace the list.
    d->actions.at(row)->trigger();
}

}
