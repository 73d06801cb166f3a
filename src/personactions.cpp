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

// A value longer than this is no address or number anybody could use; it gives no action.
const int s_maxValueLength = 2048;
// Longer values are shortened in the text shown.
const int s_maxShownLength = 64;

// Every character outside the unreserved set (and @ or + where they belong to the value) is
// percent-encoded, so a contact's data can add no query, fragment or other part to the URL.
QUrl urlFor(const char *scheme, const QString &value, const QByteArray &keep)
{
    return QUrl::fromEncoded(QByteArray(scheme) + ':' + QUrl::toPercentEncoding(value, keep), QUrl::StrictMode);
}

// The distinct, non-empty values of a single-value key and of its "all-" list, in that order;
// values too long for any use are left out.
QStringList distinctValues(const PersonData &person, const QString &key, const QString &allKey)
{
    QStringList values;
    QVariantList candidates{person.contactCustomProperty(key)};
    candidates += person.contactCustomProperty(allKey).toList();
    for (const QVariant &candidate : qAsConst(candidates)) {
        const QString value = candidate.toString().trimmed();
        if (value.size() > s_maxValueLength) {
            qCWarning(ZELVO_LOG) << "No action for a" << key << "of" << value.size() << "characters of" << person.personUri();
            continue;
        }
        if (!value.isEmpty() && !values.contains(value)) {
            values.append(value);
        }
    }
    return values;
}

// What a contact's value looks like in a menu: without control characters (line breaks among
// them) and without the invisible characters that reorder text, so that "\u202Emoc.live@a"
// cannot pass for another address; long values end in an ellipsis.
QString shownValue(const QString &value)
{
    QString shown;
    shown.reserve(qMin(value.size(), s_maxShownLength + 1));
    for (const QChar c : value) {
        const ushort u = c.unicode();
        const bool bidiControl = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
        if (c.category() == QChar::Other_Control || bidiControl) {
            continue;
        }
        shown.append(c);
    }
    if (shown.size() > s_maxShownLength) {
        shown.truncate(s_maxShownLength - 1);
        if (shown.at(shown.size() - 1).isHighSurrogate()) {
            shown.chop(1);
        }
        shown.append(QChar(0x2026));
    }
    return shown;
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
        actions.append(makeUrlAction(QStringLiteral("Send e-mail to ") + shownValue(email), QStringLiteral("mail-message-new"), SendEmailAction,
            urlFor("mailto", email, QByteArrayLiteral("@")), parent));
    }
    const QStringList numbers = distinctValues(person, AbstractContact::PhoneNumberProperty, AbstractContact::AllPhoneNumbersProperty);
    for (const QString &number : numbers) {
        actions.append(makeUrlAction(
            QStringLiteral("Call ") + shownValue(number), QStringLiteral("call-start"), AudioCallAction, urlFor("tel", number, QByteArrayLiteral("+")), parent));
    }
    return actions;
}

}
