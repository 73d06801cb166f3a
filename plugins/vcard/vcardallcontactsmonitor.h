#ifndef ZELVO_VCARDALLCONTACTSMONITOR_H
#define ZELVO_VCARDALLCONTACTSMONITOR_H

#include <QHash>
#include <QMultiHash>
#include <QSet>

#include "backends/allcontactsmonitor.h"
#include "vcardcontact.h"
#include "vcardfolderwatcher.h"

namespace Zelvo
{
/**
 * Every card in a list of folders (and their sub-folders). Reads everything in its
 * constructor, then follows the folders with a file system watcher and reports
 * exactly the cards that changed. Writes go through here, so that a write of ours is
 * reported once and not again when the watcher notices it.
 */
class VCardAllContactsMonitor : public AllContactsMonitor
{
    Q_OBJECT
public:
    explicit VCardAllContactsMonitor(const QStringList &folders);
    ~VCardAllContactsMonitor() override;

    QMap<QString, AbstractContact::Ptr> contacts() override;

    bool addContact(const QVariantMap &properties);
    bool deleteContact(const QString &uri);
    bool editContact(VCardContact *contact, const QString &key, const QVariant &value);

    /** The contact URI of card @p index of the file at @p path. */
    static QString contactUri(const VCardCard &card, const QString &path, int index);

private Q_SLOTS:
    void onDirectoryChanged(const QString &path);
    void onFileChanged(const QString &path);

private:
    struct FileState
    {
        QByteArray raw; // the file's bytes as last read or written
        QByteArray document;
        VCardReader::Encoding encoding = VCardReader::Encoding::Utf8;
        int cardCount = 0;
        QStringList uris; // of the cards this file won
        qint64 size = -1;
        qint64 modified = -1; // nanoseconds
    };

    void scanFolder(const QString &folder, bool report);
    /** Reads the missing folders that came, and watches the nearest folder above each other one. */
    void watchMissingFolders(bool report);
    /** Whether @p path is one of the folders or inside one. */
    bool isInFolders(const QString &path) const;
    void reloadFile(const QString &path, bool report);
    void forgetFile(const QString &path, bool report);
    /** Removes the contacts, and lets cards that lost an identity conflict to them in. */
    void dropContacts(const QStringList &uris, bool report);
    bool writeDocument(const QString &path, const QByteArray &document, VCardReader::Encoding encoding);

    QStringList m_folders;
    QStringList m_missing; // of m_folders, those that are not there
    QHash<QString, FileState> m_files;
    QMap<QString, AbstractContact::Ptr> m_contacts; // all VCardContact
    QMultiHash<QString, QString> m_shadowed; // URI to the files whose card with that URI lost
    VCardFolderWatcher m_watcher;
};

}

#endif
