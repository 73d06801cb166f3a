#ifndef ZELVO_ABSTRACTPERSONACTION_H
#define ZELVO_ABSTRACTPERSONACTION_H

#include <QList>
#include <QObject>

#include <Zelvo/backends/zelvobackend_export.h>

class QAction;

namespace Zelvo
{
class PersonData;

/**
 * Base of action providers: plug-ins that offer actions (chat, call, mail, ...) for a person.
 * An action may carry the dynamic property "actionType" holding a Zelvo::ActionType.
 */
class ZELVOBACKEND_EXPORT AbstractPersonAction : public QObject
{
    Q_OBJECT
public:
    explicit AbstractPersonAction(QObject *parent = nullptr);
    ~AbstractPersonAction() override;

    /** The provider's actions for @p data, each with @p parent as QObject parent. */
    virtual QList<QAction *> actionsForPerson(const PersonData &data, QObject *parent) const = 0;
};

}

#endif
