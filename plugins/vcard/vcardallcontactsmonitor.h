#ifndef ZELVO_VCARDALLCONTACTSMONITOR_H
#define ZELVO_VCARDALLCONTACTSMONITOR_H

#include <QElapsedTimer>
#include <QHash>
#include <QMultiHash>
#include <QQueue>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <limits>
#include <memory>

#include "backends/allcontactsmonitor.h"
#include "vcardcontact.h"
#include "vcardfiles.h"
#include "vcardfolderwatcher.h"
#include "vcardscan.h"
#include "vcardwarnings.h"

namespace Zelvo
{
/**
 * Every card in a list of folders (and their sub-folders). The first load runs on another
 * thread (the walk, reading and parsing, on several cores): the cards come from the event
 * loop a slice at a time, each through contactAdded() (a few slices at a time bracketed by
 * contactsBatchStarted() and contactsBatchFinished()), then initialFetchComplete(). Changes on
 * disk noticed meanwhile are read once the files they concern are taken. Afterwards it
 * follows the folders with a file system watcher and reports exactly the cards that changed. Writes go through here, so that a write of ours is
 * reported once and not again when the watcher notices it: an edit reads the file, edits its
 * document (VCardEdit), writes it (VCardFiles) and takes what it wrote, once each.
 * The walk, the reading and the parsing are VCardScan's; which URI a card gets is
 * VCardIdentity's.
 *
 * Identities (see VCardIdentity): a file that holds cards without UID is given UIDs soon after
 * it is read (from the event loop, a few files at a time), if it may be rewritten
 * (VCardFiles::mayRewrite()); the file is replaced atomically and keeps every other byte, its
 * line ends and its encoding; its cards' URIs are the same before and after. Otherwise those cards are known by
 * their content, with one warning per folder. Two cards with one UID both stay: the one read
 * first keeps the plain URI, the other gets that URI with "?in=" and its file's path below its
 * folder (and "&n=2" and so on for more in one file), and a warning names both files.
 *
 * Confinement: only files whose real place lies inside one of the folders are read, each once.
 * The folders themselves may be symbolic links; links inside them are not followed (what they
 * lead to inside is read at its own place; a link that leads outside is skipped with a
 * warning). Only regular files are read, opened without blocking, at most 64 MiB each.
 * Warnings about the files are held back when they come in floods (VCardWarnings).
 */
class VCardAllContactsMonitor : public AllContactsMonitor, private VCardScan::Sink
{
    Q_OBJECT
public:
    explicit VCardAllContactsMonitor(const QStringList &folders);
    ~VCardAllContactsMonitor() override;

    QMap<QString, AbstractContact::Ptr> contacts() override;

    bool addContact(const QVariantMap &properties);
    bool deleteContact(const QString &uri);
    bool editContact(VCardContact *contact, const QString &key, const QVariant &value);
    /** The record's answer for a property changed without its card changing (a picture decoded); @p contact is only compared. */
    void recordChanged(const QString &path, const VCardContact *contact);

private Q_SLOTS:
    void onDirectoryChanged(const QString &path);
    void onFileChanged(const QString &path);

private:
    class Loader;

    // One per file, so kept small (32 bytes): a UTF-8 file's bytes are its document, and most
    // files hold one card.
    struct FileState
    {
        QByteArray document; // the file's bytes as last read or written, decoded to UTF-8
        QString uri; // of its first card; null when it has none (the others' are in m_moreUris)
        qint64 modified = -1; // nanoseconds
        qint32 size = -1; // see stampSize()
        VCardReader::Encoding encoding = VCardReader::Encoding::Utf8;
        bool current = false; // document is what the file held when last read (false: parse it again)

        /** The file's own bytes: the document in the file's encoding. */
        QByteArray fileBytes() const
        {
            return VCardReader::toFileBytes(document, encoding);
        }
    };
    /** The size kept in a stamp: files larger than 2 GiB are only ever too large. */
    static qint32 stampSize(qint64 size)
    {
        return qint32(std::min<qint64>(size, std::numeric_limits<qint32>::max()));
    }
    /** One URI per card of the file. */
    QStringList urisOf(const QByteArray &file, const FileState &state) const;
    void setUris(const QByteArray &file, FileState &state, const QStringList &uris);
    /** What m_files and the records know a file by: its path in UTF-8, half a QString's size. */
    static QByteArray fileKey(const QString &path);

    // The walk (VCardScan::Sink)
    void watchFolder(const QString &path, int fd) override;
    void warn(const QString &path, const QString &message) override;
    bool isKnown(const QString &path) const override;
    bool isInFolders(const QString &path) const override;
    void takeFiles(QVector<VCardScan::File> &files) override;

    /** Makes room in m_files for @p count files. */
    void expectFiles(int count);
    /** Takes a slice of what the first load has read, from the event loop. */
    void takeLoaded();
    void finishLoad();

    void scanFolder(const QString &folder, bool report);
    /** Reads the missing folders that came, and watches the nearest folder above each other one. */
    void watchMissingFolders(bool report);

    // Taking a file: read -> readable? -> stamp -> changed? -> parsed -> UIDs -> state -> cards.
    void reloadFile(const QString &path, bool report);
    /** Takes the file (@p file: its fileKey()) as @p read says it is now; @p listed is what the walk made of it. */
    void takeRead(const QString &path, const QByteArray &file, const VCardFiles::Read &read, bool report, VCardScan::File *listed = nullptr);
    /** Whether @p read holds a file's bytes; warns about what keeps it from it. */
    bool isReadable(const QString &path, const VCardFiles::Read &read);
    /** Notes the file's size and time; whether they changed. */
    bool takeStamp(FileState &state, const VCardFiles::Read &read);
    void dropOversized(const QString &path, bool stampChanged, bool report);
    /** The walk's parse, its warnings shown now, or a parse made now. */
    VCardParsedFile parsedFile(const QString &path, const VCardFiles::Read &read, VCardScan::File *listed);
    void keepState(FileState &state, const VCardParsedFile &parsed, const struct stat &status);
    /** Matches the cards of a file that was read with the records, and reports the difference. */
    void takeCards(const QString &path, const QByteArray &file, FileState &state, const VCardParsedFile &parsed, bool report);
    typedef QMap<QString, AbstractContact::Ptr> Contacts;
    /**
     * The URIs the cards get; warns about cards kept apart from another with their UID.
     * @p firstAt: where the first card's plain URI is, or would go, in m_contacts.
     */
    QStringList urisFor(const QString &path, const VCardParsedFile &parsed, Contacts::const_iterator firstAt);

    /** Puts the file in line to be given the missing UIDs, or says once for its folder why it cannot be. */
    void giveUids(const QString &path, const VCardFiles::Read &read, const VCardParsedFile &parsed);
    void tellKnownByContent(const QString &path, const QString &why);
    /** Writes the UIDs into the files in line, for a few milliseconds, then lets the event loop go on. */
    void writeQueuedUids();
    void writeUids(const QString &path);

    /** Whether the file at @p path holds @p contact now. */
    bool holds(const QString &path, const VCardContact *contact) const;
    /** Writes @p document to the file and takes what was written. */
    bool writeDocument(const QString &path, const QByteArray &document, VCardReader::Encoding encoding);

    /** The folder of m_folders that holds @p path. */
    QString folderOf(const QString &path) const;
    void forgetFile(const QString &path, bool report);
    /** Removes the contacts, and lets cards that lost an identity conflict to them in. */
    void dropContacts(const QStringList &uris, bool report);

    QStringList m_folders;
    QStringList m_missing; // of m_folders, those that are not there
    QHash<QByteArray, FileState> m_files; // by fileKey()
    QHash<QByteArray, QStringList> m_moreUris; // of the files of several cards, from the second card on
    QMap<QString, AbstractContact::Ptr> m_contacts; // all VCardContact
    QMultiHash<QString, QString> m_shadowed; // URI to the files whose card with that UID got another URI
    QSet<QString> m_toldKnownByContent; // folders
    QQueue<QString> m_uidsToWrite; // files
    QSet<QString> m_uidsQueued; // the same, to look up
    QTimer m_uidTimer;
    QTimer m_sliceTimer; // takes the next slice of the first load
    bool m_scanReports = false; // whether the files the walk hands over are reported
    bool m_loading = true; // the first load has not ended
    QElapsedTimer m_batch; // since the batch of the first load that is open began
    QVector<QPair<bool, QString>> m_deferred; // notices (folder?, path) that came during the first load
    VCardFolderWatcher m_watcher;
    VCardWarnings m_warnings;
    std::unique_ptr<Loader> m_loader; // the first load, while it runs
};

}

#endif
