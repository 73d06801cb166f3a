#ifndef ZELVO_VCARDFILES_H
#define ZELVO_VCARDFILES_H

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace Zelvo
{
/**
 * The vCard source's file access, apart from what it does with the bytes: reading without
 * blocking, deciding whether a user's file may be rewritten, and replacing it atomically.
 */
class VCardFiles
{
public:
    struct Read
    {
        int error = 0; // errno of opening or reading; 0 when read
        bool regular = false; // only regular files are read
        bool tooLarge = false; // read nothing: larger than the limit
        QByteArray bytes;
        struct stat status = {};
    };

    /**
     * Reads the file @p name in the folder open as @p folder (or AT_FDCWD for a path), opened
     * without blocking, so that a FIFO or device named like a card cannot hold the caller. A
     * symbolic link is not followed: error is ELOOP.
     */
    static Read read(int folder, const QByteArray &name, qint64 maxBytes);
    static Read read(const QString &path, qint64 maxBytes);

    /**
     * Whether the file at @p path, as @p status describes it, may be replaced by a new file:
     * it belongs to the user we run as, its mode lets that user write it (also when that is
     * root, who could write anything), it has no other hard link (a rename would split them),
     * and its folder may be written. Otherwise @p why says why not.
     */
    static bool mayRewrite(const QString &path, const struct stat &status, QString *why);

    /**
     * Writes @p bytes to a temporary file beside @p path, and renames it over the file only if
     * that is still the one @p expected describes (null: any), so that a change made by another
     * program meanwhile is not overwritten. Mode bits are kept. A file that is not there is
     * made. @p written, if given, receives the status of the file written.
     */
    static bool replace(const QString &path, const QByteArray &bytes, const struct stat *expected, QString *error, struct stat *written = nullptr);

    /** Removes the file at @p path; otherwise @p error says why not. */
    static bool remove(const QString &path, QString *error);

    /** What read() would give for @p bytes just written to a file of status @p status. */
    static Read written(const QByteArray &bytes, const struct stat &status);

    /**
     * The real path of the picture file at @p path if it is safe to read: a regular file, not
     * in /proc, /sys or /dev (whose files may block a reader, or never end), at most
     * @p maxBytes, and an image of at most @p maxSide pixels a side. It is opened without
     * blocking. Otherwise empty, and @p why says why.
     */
    static QString safePicture(const QString &path, qint64 maxBytes, int maxSide, QString *why);

    /** Same inode, size and modification time. */
    static bool isUnchanged(const struct stat &a, const struct stat &b);
};

}

#endif
