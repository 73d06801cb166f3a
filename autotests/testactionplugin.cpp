/*
 * Supplies a plugin that returns a new action owned by the parent the caller passes, so that
 * parent decides when the action dies.
 */
#include <QAction>

#include "backends/abstractpersonaction.h"
#include "global.h"
#include "persondata.h"
#include "platform/vpluginfactory.h"

// An action provider for the tests: one "Wave at <name>" action for every valid person.
class TestPersonAction : public Zelvo::AbstractPersonAction
{
    Q_OBJECT
public:
    TestPersonAction(QObject *parent, const QVariantList &args)
        : Zelvo::AbstractPersonAction(parent)
    {
        Q_UNUSED(args)
    }

    QList<QAction *> actionsForPerson(const Zelvo::PersonData &data, QObject *parent) const override
    {
        // An invalid person gets an empty list, not a list holding null.
        if (!data.isValid()) {
            return {};
        }
        auto *action = new QAction(QStringLiteral("Wave at ") + data.name(), parent);
        // Readers find the type under this exact property name.
        action->setProperty("actionType", QVariant::fromValue(Zelvo::OtherAction));
        return {action};
    }
};

V_PLUGIN_CLASS_WITH_JSON(TestPersonAction, "testactionplugin.json")

#include "testactionplugin.moc"
