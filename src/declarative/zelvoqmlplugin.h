#ifndef ZELVO_QMLPLUGIN_H
#define ZELVO_QMLPLUGIN_H

#include <QQmlExtensionPlugin>
#include <QVariantMap>

/** The QML module: the persons types, the action kinds, the registry's singleton and the avatars. */
class ZelvoQMLPlugin : public QQmlExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    ~ZelvoQMLPlugin() override;
    void registerTypes(const char *uri) override;
    /** Every engine gets an avatar provider of its own, which it owns. */
    void initializeEngine(QQmlEngine *engine, const char *uri) override;
};

/** Carries the kinds of person actions to QML, as "ActionType". */
class ActionTypeWrapper : public QObject
{
    Q_OBJECT
public:
    enum ActionType
    {
        TextChatAction = 0,
        AudioCallAction = 1,
        VideoCallAction = 2,
        SendEmailAction = 3,
        SendFileAction = 4,
        OtherAction = 100,
    };
    Q_ENUM(ActionType)
};

/** The data source registry's contact operations, as the singleton "PersonPluginManager". */
class DeclarativePersonPluginManager : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE bool addContact(const QVariantMap &properties);
    Q_INVOKABLE bool deleteContact(const QString &uri);
};

#endif
