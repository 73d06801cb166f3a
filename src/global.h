#ifndef ZELVO_GLOBAL_H
#define ZELVO_GLOBAL_H

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <Zelvo/zelvo_export.h>

class QAction;

namespace Zelvo
{
Q_NAMESPACE_EXPORT(ZELVO_EXPORT)

/** The kinds of actions offered for a person. */
enum ActionType
{
    TextChatAction = 0,
    AudioCallAction = 1,
    VideoCallAction = 2,
    SendEmailAction = 3,
    SendFileAction = 4,
    OtherAction = 100,
};
Q_ENUM_NS(ActionType)

/**
 * Merges the persons and contacts of @p uris into one person through the process's person
 * store. Returns the person URI, or an empty string when nothing was merged.
 */
ZELVO_EXPORT QString mergeContacts(const QStringList &uris);

/** Dissolves a person, or takes one contact out of its person; false when the store failed. */
ZELVO_EXPORT bool unmergeContact(const QString &uri);

/**
 * The actions for the person @p personUri, owned by @p parent: those of every installed
 * action plug-in ("zelvo/actions"), then one "Send e-mail to" per distinct address and one
 * "Call" per distinct phone number. Each carries its ActionType in the property "actionType".
 */
ZELVO_EXPORT QList<QAction *> actionsForPerson(const QString &personUri, QObject *parent);

/**
 * The themed icon name for a presence value ("available", "away", "busy", "xa", "hidden",
 * "offline" and their usual synonyms); "user-offline" for anything unknown.
 */
ZELVO_EXPORT QString iconNameForPresenceString(const QString &presenceName);
}

#endif
