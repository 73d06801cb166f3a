#ifndef ZELVO_PERSONMANAGER_H
#define ZELVO_PERSONMANAGER_H

#include <QMultiHash>
#include <QObject>
#include <QStringList>

#include <Zelvo/zelvo_export.h>

class PersonManagerPrivate;

/**
 * The person store: which contacts the user merged into which person.
 *
 * One SQLite table shared by every application of the user. Person URIs are "zelvo://"
 * followed by the person number; every other string is a contact URI. Each change of a merge
 * is announced on the session bus (path "/Zelvo", interface "org.vantle.Zelvo"), and every
 * store, this process's included, relays those announcements to contactAddedToPerson() and
 * contactRemovedFromPerson(). A process thus hears of its own merges asynchronously.
 *
 * There is one store per process, made by the first call of instance(). It lives on the thread
 * that made it and is never destroyed.
 */
class ZELVO_EXPORT PersonManager : public QObject
{
    Q_OBJECT
public:
    /**
     * The process's store. The first call opens @p databasePath, or, when it is empty, the file
     * "zelvo/persondb" in the user's generic data location; later calls ignore the argument.
     */
    static PersonManager *instance(const QString &databasePath = QString());

    ~PersonManager() override;

    /** Every merged contact: key the person URI, value the contact URI. */
    QMultiHash<QString, QString> allPersons() const;

    /** The person @p contactUri was merged into, or a null string when it belongs to none. */
    QString personUriForContact(const QString &contactUri) const;

    /** The contacts merged into @p personUri; empty when it is no person URI or has none. */
    QStringList contactsForPersonUri(const QString &personUri) const;

public Q_SLOTS:
    /**
     * Joins the persons and contacts of @p ids into one person, all or nothing: the first person
     * URI of @p ids, or a new person when there is none. Returns that person's URI, or an empty
     * string when nothing was merged (fewer than two ids, a contact that already belongs to a
     * person, a database failure).
     */
    QString mergeContacts(const QStringList &ids);

    /**
     * Dissolves the person @p id, or takes the contact @p id out of its person. A contact of
     * no person is not an error. Returns false only when the database refused the change.
     * Unmerging one contact emits contactRemovedFromPerson() at once, within the call.
     */
    bool unmergeContact(const QString &id);

Q_SIGNALS:
    void contactRemovedFromPerson(const QString &contactUri);
    void contactAddedToPerson(const QString &contactUri, const QString &newPersonUri);

protected:
    explicit PersonManager(const QString &databasePath, QObject *parent = nullptr);

private:
    Q_DECLARE_PRIVATE(PersonManager)
    Q_DISABLE_COPY(PersonManager)
    // The kept-apart record and the merge journal share the store's connection and transactions.
    friend struct PersonStoreAccess;
    PersonManagerPrivate *const d_ptr;
};

#endif
