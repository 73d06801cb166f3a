/*
 * Hands merging and unmerging to the process-wide person store, and turns presence words into
 * themed icon names without any state of its own.
 */
#include "global.h"

#include "personmanager.h"

namespace Zelvo
{
QString mergeContacts(const QStringList &uris)
{
    return PersonManager::instance()->mergeContacts(uris);
}

bool unmergeContact(const QString &uri)
{
    return PersonManager::instance()->unmergeContact(uri);
}

// The word is trimmed and lower-cased before the exact comparisons, so " DND " becomes "dnd" and
// gives "user-busy". An empty word matches no branch and falls through to "user-offline", as does
// "offline" itself.
QString iconNameForPresenceString(const QString &presenceName)
{
    // Sources spell presence in their own case ("Away", "DND"); the words themselves are fixed.
    const QString presence = presenceName.trimmed().toLower();
    if (presence == QLatin1String("available") || presence == QLatin1String("online")) {
        return QStringLiteral("user-online");
    }
    if (presence == QLatin1String("away")) {
        return QStringLiteral("user-away");
    }
    if (presence == QLatin1String("busy") || presence == QLatin1String("dnd")) {
        return QStringLiteral("user-busy");
    }
    if (presence == QLatin1String("xa")) {
        return QStringLiteral("user-away-extended");
    }
    if (presence == QLatin1String("hidden") || presence == QLatin1String("invisible")) {
        return QStringLiteral("user-invisible");
    }
    return QStringLiteral("user-offline");
}
}

#include "moc_global.cpp"
