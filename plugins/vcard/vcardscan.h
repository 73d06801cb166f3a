#ifndef ZELVO_VCARDSCAN_H
#define ZELVO_VCARDSCAN_H

#include <QStringList>
#include <QVector>

#include "vcardfiles.h"
#include "vcardreader.h"

namespace Zelvo
{
/** A file's cards as read, before the monitor matches them with its records. */
struct VCardParsedFile
{
    QByteArray raw;
    QByteArray document;
    VCardReader::Encoding encoding = VCardReader::Encoding::Utf8;
    // Per card: what its record keeps, its UID (its own or the one its content gives) and the
    // URI that UID makes. The cards themselves are not kept: whoever parses (a loading thread)
    // makes and frees all this, not the event loop.
    QVector<VCardCompactCard> cards;
    QStringList uids;
    QStringList uris;
    QStringList names; // what VCardContact::name() gives for each
    bool missingUids = false;

    /** Decodes and parses @p raw; touches nothing else, so it may run on any thread. */
    static VCardParsedFile parse(const QString &path, const QByteArray &raw, const VCardReader::Warn &warn);
    /** The same for cards read from @p document (already decoded). */
    static VCardParsedFile of(const QByteArray &document, const QList<VCardCard> &cards);
};

/**
 * The walk of the vCard folders: lists them by descriptor, reads the card files without
 * blocking and parses them, on several threads when there are many, and hands them over in
 * the order of the walk. What becomes of the cards is the sink's business; the walk keeps no
 * state between walks.
 *
 * It keeps one folder open at a time for the walk itself (and duplicates of the folders whose
 * files wait to be handed over), so its cost grows with the number of folders and files, not
 * with their depth. Symbolic links are not followed.
 */
class VCardScan
{
public:
    /** A file listed by the walk, read (and parsed) before its turn comes. */
    struct File
    {
        QString path; // made by the thread that reads the file, when the sink knows no files
        QString folderPath; // with its '/'
        QByteArray name; // in its folder
        int folder = -1; // open until the file is handed over
        bool wanted = false; // read by the walk; otherwise the sink decides
        bool done = false; // read (and parsed if it could be)
        bool parsedHere = false;
        VCardFiles::Read read;
        VCardParsedFile parsed;
        QStringList warnings; // of the parse, to be shown when the file is taken
        QByteArray key; // utf8Path(path), made where it was read (null if it was not)
    };

    class Sink
    {
    public:
        virtual ~Sink();
        /** The folder at @p path, open as @p fd, is about to be listed. */
        virtual void watchFolder(const QString &path, int fd) = 0;
        virtual void warn(const QString &path, const QString &message) = 0;
        /** A file the sink holds already: not read by the walk. */
        virtual bool isKnown(const QString &path) const = 0;
        /** The walk has listed @p count more card files (from the walk's thread). */
        virtual void listed(int count)
        {
            Q_UNUSED(count);
        }
        /** False when isKnown() is false for every file. */
        virtual bool mayKnowFiles() const
        {
            return true;
        }
        /** Whether @p path is one of the folders or inside one. */
        virtual bool isInFolders(const QString &path) const = 0;
        /** Files in the order of the walk; their folders stay open until this returns. */
        virtual void takeFiles(QVector<File> &files) = 0;
        /** Asked between steps by a walk on another thread: stop as soon as possible. */
        virtual bool isCancelled() const
        {
            return false;
        }
        /** Called between the files a walk lists or reads: it may wait here a while. */
        virtual void mayPause()
        {
        }
    };

    static const qint64 MaxFileBytes = 64 * 1024 * 1024;

    explicit VCardScan(Sink *sink);
    /** Hands over what is still waiting. */
    ~VCardScan();

    /**
     * Walks the tree below @p folder. A configured folder may itself be a symbolic link; a
     * folder below it is entered only if it is not one. A folder seen twice (a bind mount of
     * its own parent) is left the second time. Files are handed over once a good number of
     * them waits, and when the walk ends.
     */
    void walk(const QString &folder, bool configured);

    static bool isVCardFile(const QString &name);
    /** The path in UTF-8, allocated to its size: a holder of many files keeps them so. */
    static QByteArray utf8Path(const QString &path);
    /** Warns about a link that leads outside the folders, which is not followed. */
    static void skipLink(Sink *sink, const QString &path);

private:
    QList<QByteArray> listFolder(int fd, const QString &path);
    void handOver();
    void prepare(QVector<File> *files) const;

    Sink *m_sink;
    QVector<File> m_pending;
    QVector<int> m_pendingFolders; // descriptors the pending files are read through
};

}

#endif
