/*
 * Makes the library usable from QML. registerTypes() declares the types under the module URI it is
 * given, and initializeEngine() then equips an engine with the avatar provider. The singleton's
 * two methods forward to static functions of the registry, so its object holds no state.
 */
#include "zelvoqmlplugin.h"

#include <QQmlEngine>

#include "avatarimageprovider.h"
#include "declarativepersondata.h"
#include "global.h"
#include "personactionsmodel.h"
#include "persondata.h"
#include "personpluginmanager.h"
#include "personsmodel.h"
#include "personssortfilterproxymodel.h"

// The wrapper mirrors the library's enumeration for QML; keep them in step.
static_assert(int(ActionTypeWrapper::TextChatAction) == int(Zelvo::TextChatAction) && int(ActionTypeWrapper::AudioCallAction) == int(Zelvo::AudioCallAction)
        && int(ActionTypeWrapper::VideoCallAction) == int(Zelvo::VideoCallAction) && int(ActionTypeWrapper::SendEmailAction) == int(Zelvo::SendEmailAction)
        && int(ActionTypeWrapper::SendFileAction) == int(Zelvo::SendFileAction) && int(ActionTypeWrapper::OtherAction) == int(Zelvo::OtherAction),
    "ActionTypeWrapper::ActionType differs from Zelvo::ActionType");

ZelvoQMLPlugin::~ZelvoQMLPlugin() = default;

void ZelvoQMLPlugin::registerTypes(const char *uri)
{
    qmlRegisterType<Zelvo::PersonsModel>(uri, 1, 0, "PersonsModel");
    qmlRegisterType<Zelvo::PersonsSortFilterProxyModel>(uri, 1, 0, "PersonsSortFilterProxyModel");
    qmlRegisterType<Zelvo::PersonActionsModel>(uri, 1, 0, "PersonActions");
    // In QML "PersonData" means this wrapper, not Zelvo::PersonData. The latter is registered
    // without a name: documents can use the one that the wrapper's person property returns, but
    // cannot create their own.
    qmlRegisterType<DeclarativePersonData>(uri, 1, 0, "PersonData");
    qmlRegisterAnonymousType<Zelvo::PersonData>(uri, 1);
    qmlRegisterUncreatableType<ActionTypeWrapper>(uri, 1, 0, "ActionType", QStringLiteral("You cannot create ActionType"));
    // The function runs when an engine first needs the singleton, and that engine then owns the
    // object returned.
    qmlRegisterSingletonType<DeclarativePersonPluginManager>(
        uri, 1, 0, "PersonPluginManager", [](QQmlEngine *, QJSEngine *) -> QObject * { return new DeclarativePersonPluginManager; });
    qmlRegisterUncreatableMetaObject(Zelvo::staticMetaObject, uri, 1, 0, "Zelvo", QStringLiteral("Access to enums & flags only"));
}

// Image sources select the provider by the name given here, so renaming it breaks the sources that
// carry the old one.
void ZelvoQMLPlugin::initializeEngine(QQmlEngine *engine, const char *uri)
{
    Q_UNUSED(uri)
    engine->addImageProvider(QStringLiteral("zelvo-avatar"), new AvatarImageProvider);
}

// The registry's answer goes back to QML as it is; a false is not logged here, so the caller has
// to check it. The same holds for deleteContact().
bool DeclarativePersonPluginManager::addContact(const QVariantMap &properties)
{
    return Zelvo::PersonPluginManager::addContact(properties);
}

bool DeclarativePersonPluginManager::deleteContact(const QString &uri)
{
    return Zelvo::PersonPluginManager::deleteContact(uri);
}
