#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QPointer>
#include <QUrl>

#include "backends/abstractcontact.h"
#include "backends/abstractpersonaction.h"
#include "global.h"
#include "persondata.h"
#include "platform/vpluginfactory.h"
#include "zelvo_debug.h"

namespace Zelvo
{
namespace
{
// Providers are made once per process and belong to the application object, so that they
// outlive every action they hand out that may stay connected to them.
QList<QPointer<AbstractPersonAction>> loadActionProviders()
{
    QList<QPointer<AbstractPersonAction>> providers;
    const QVector<VPluginMetaData> plugins = VPluginMetaData::findPlugins(QStringLiteral("zelvo/actions"));
    for (const VPluginMetaData &data : plugins) {
        const auto result = VPluginFactory::instantiatePlugin<AbstractPersonAction>(data, QCoreApplication::instance());
        if (!result) {
            qCWarning(ZELVO_LOG) << "Could not load the person action plugin:" << result.errorText;
            continue;
        }
        qCDebug(ZELVO_LOG) << "Loaded the person action plugin" << data.pluginId();
        providers.append(result.plugin);
    }
    return providers;
}

const QList<QPointer<AbstractPersonAction>> &actionProviders()
{
    static const QList<QPointer<AbstractPersonAction>> providers = loadActionProviders();
    return providers;
}

// Every character outside the unreserved set (and @ or + where they belong to the value) is
// percent-encoded, so a contact's data can add no query, fragment or other part to the URL.
QUrl urlFor(const char *scheme, const QString &value, const QByteArray &keep)
{
    return QUrl::fromEncoded(QByteArray(scheme) + ':' + QUrl::toPercentEncoding(value, keep), QUrl::StrictMode);
}

// The distinct, non-empty values of a single-value key and of its "all-" list, in that order.
QStringList distinctValues(const PersonData &person, const QString &key, const QString &allKey)
{
    QStringList values;
    QVariantList candidates{person.contactCustomProperty(key)};
    candidates += person.contactCustomProperty(allKey).toList();
    for (const QVariant &candidate : qAsConst(candidates)) {
        const QString value = candidate.toString().trimmed();
        if (!value.isEmpty() && !values.contains(value)) {
            values.append(value);
        }
    }
    return values;
}

QAction *makeUrlAction(const QString &text, const QString &iconName, ActionType type, const QUrl &url, QObject *parent)
{
    auto *action = new QAction(QIcon::fromTheme(iconName), text, parent);
    action->setToolTip(text);
    action->setProperty("actionType", QVariant::fromValue(type));
    QObject::connect(action, &QAction::triggered, action, [url]() {
        if (!QDesktopServices::openUrl(url)) {
            qCWarning(ZELVO_LOG) << "Could not open" << url;
        }
    });
    return action;
}
}

QList<QAction *> actionsForPerson(const QString &personUri, QObject *parent)
{
    // Providers get the person only for the duration of their call.
    const PersonData person(personUri);

    QList<QAction *> actions;
    for (const QPointer<AbstractPersonAction> &provider : actionProviders()) {
        if (provider) {
            actions += provider->actionsForPerson(person, parent);
        }
    }

    const QStringList emails = distinctValues(person, AbstractContact::EmailProperty, AbstractContact::AllEmailsProperty);
    for (const QString &email : emails) {
        actions.append(makeUrlAction(QStringLiteral("Send e-mail to ") + email, QStringLiteral("mail-message-new"), SendEmailAction,
            urlFor("mailto", email, QByteArrayLiteral("@")), parent));
    }
    const QStringList numbers = distinctValues(person, AbstractContact::PhoneNumberProperty, AbstractContact::AllPhoneNumbersProperty);
    for (const QString &number : numbers) {
        actions.append(makeUrlAction(
            QStringLiteral("Call ") + number, QStringLiteral("call-start"), AudioCallAction, urlFor("tel", number, QByteArrayLiteral("+")), parent));
    }
    return actions;
}

}
