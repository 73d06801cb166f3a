/*
 * Reads, checks, replaces and removes single files, and reports failure through return values. A
 * struct stat ties the steps together: read() fills it from the open descriptor, mayRewrite()
 * judges owner, mode and links from it, and replace() compares it with the file on disk just
 * before the rename. replace() can hand back the new status, which written() pairs with the bytes
 * just saved, so that a caller need not read its own file again. Nothing is kept between calls.
 */
#include "vcardfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <sys/statfs.h>
#include <unistd.h>

namespace Zelvo
{
VCardFiles::Read VCardFiles::read(int folder, const QByteArray &name, qint64 maxBytes)
{
    Read result;
    // O_NOFOLLOW concerns the last part of the path only: symbolic links among the folders above
    // it are still followed.
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    // Read by hand with the size of the one fstat: a QFile would stat the file twice more,
    // which at a hundred thousand cards is a good part of the first load.
    struct Closer
    {
        // Closes the descriptor on every return below; it is made only once the descriptor is
        // known to be valid.
        int fd;
        ~Closer()
        {
            ::close(fd);
        }
    } closer{fd};
    if (::fstat(fd, &result.status) != 0) {
        result.error = errno;
        return result;
    }
    // From here on the status is filled in even when no bytes are returned, so a caller can still
    // compare it later.
    result.regular = S_ISREG(result.status.st_mode);
    if (!result.regular) {
        return result;
    }
    if (result.status.st_size > maxBytes) {
        result.tooLarge = true;
        return result;
    }
    // One byte more than the size, to see a file that grew meanwhile without a second call.
    QByteArray bytes(int(result.status.st_size) + 1, Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        // A full buffer means the file outgrew its fstat size. With 10 bytes expected the buffer
        // holds 11; once 11 have arrived it grows to 11 * 2 + 4096 = 4118, capped at maxBytes + 1.
        // That last byte is what proves a file too large, so one of exactly maxBytes still passes.
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes) {
                result.tooLarge = true;
                return result;
            }
            bytes.resize(int(std::min<qint64>(maxBytes + 1, bytes.size() * 2 + 4096)));
        }
        const size_t wanted = size_t(bytes.size() - filled);
        const ssize_t got = ::read(fd, bytes.data() + filled, wanted);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = EIO;
            return result;
        }
        if (got == 0) {
            break;
        }
        filled += got;
        if (size_t(got) < wanted) {
            break; // a regular file reads short only at its end: no second call to be told so
        }
    }
    // Cuts off the spare byte and whatever else was never filled, which is uninitialized memory.
    bytes.resize(int(filled));
    result.bytes = bytes;
    return result;
}

VCardFiles::Read VCardFiles::read(const QString &path, qint64 maxBytes)
{
    return read(AT_FDCWD, QFile::encodeName(path), maxBytes);
}

bool VCardFiles::mayRewrite(const QString &path, const struct stat &status, QString *why)
{
    const uid_t me = ::geteuid();
    // The replacement is a new file owned by the user we run as, so renaming it over another
    // user's file would change the owner.
    if (status.st_uid != me) {
        *why = QStringLiteral("it belongs to another user");
        return false;
    }
    // A rename needs write permission on the folder, not on the file, so without this test a
    // read-only file would be replaced all the same.
    if (!(status.st_mode & S_IWUSR)) {
        *why = QStringLiteral("it is read-only");
        return false;
    }
    if (status.st_nlink > 1) {
        *why = QStringLiteral("it has other hard links");
        return false;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat folderStatus;
    // The temporary file and the rename both need a folder that can be written and searched. Root
    // passes access() whatever the mode says, so for root the write bits decide: a folder of mode
    // 0555 is refused, one of 0755 is not.
    if (::stat(folder.constData(), &folderStatus) != 0 || ::access(folder.constData(), W_OK | X_OK) != 0
        || (me == 0 && !(folderStatus.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)))) {
        *why = QStringLiteral("its folder is read-only");
        return false;
    }
    return true;
}

QString VCardFiles::safePicture(const QString &path, qint64 maxBytes, int maxSide, QString *why)
{
    // Resolves symbolic links first, so that the prefix test below sees where the file really
    // lies; the result is empty when nothing is there.
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty()) {
        *why = QStringLiteral("there is no such file");
        return QString();
    }
    for (const char *system : {"/proc", "/sys", "/dev"}) {
        const QLatin1String prefix(system);
        // The slash keeps the match to whole folder names: /dev/x is refused, /devices/x is not.
        if (real == prefix || real.startsWith(prefix + QLatin1Char('/'))) {
            *why = QStringLiteral("it is a system file");
            return QString();
        }
    }
    const int fd = ::open(QFile::encodeName(real).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *why = qt_error_string(errno);
        return QString();
    }
    QFile file;
    // The QFile now owns the descriptor and closes it on every return below.
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat st;
    struct statfs fs;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("it is not a regular file");
        return QString();
    }
    // The same file systems mounted elsewhere: proc, sysfs, debugfs, tracefs, securityfs, cgroup.
    static const long systemTypes[] = {0x9fa0, 0x62656572, 0x64626720, 0x74726163, 0x73636673, 0x27e0eb, 0x63677270};
    if (::fstatfs(fd, &fs) == 0 && std::find(std::begin(systemTypes), std::end(systemTypes), long(fs.f_type)) != std::end(systemTypes)) {
        *why = QStringLiteral("it is a system file");
        return QString();
    }
    if (st.st_size > maxBytes) {
        *why = QStringLiteral("it is larger than %1 MiB").arg(maxBytes / (1024 * 1024));
        return QString();
    }
    QImageReader reader(&file);
    // Asks for the dimensions without decoding the picture; a format that cannot tell them this
    // way counts as unreadable.
    const QSize size = reader.size();
    if (!size.isValid()) {
        *why = QStringLiteral("it is not a readable image");
        return QString();
    }
    if (size.width() > maxSide || size.height() > maxSide) {
        *why = QStringLiteral("it has %1 x %2 pixels, more than %3 x %3").arg(size.width()).arg(size.height()).arg(maxSide);
        return QString();
    }
    return real;
}

bool VCardFiles::isUnchanged(const struct stat &a, const struct stat &b)
{
    // A file replaced by rename shows up by its inode even at equal size and time. A change of
    // mode or owner alone does not count as a change.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec
        && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool VCardFiles::remove(const QString &path, QString *error)
{
    // Of a symbolic link this removes the link, not its target; a file already gone is an error.
    if (::unlink(QFile::encodeName(path).constData()) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    return true;
}

VCardFiles::Read VCardFiles::written(const QByteArray &bytes, const struct stat &status)
{
    Read result;
    result.regular = true;
    result.bytes = bytes;
    result.status = status;
    return result;
}

bool VCardFiles::replace(const QString &path, const QByteArray &bytes, const struct stat *expected, QString *error, struct stat *written)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    // Compared only after the bytes are in the temporary file, to keep the time between this look
    // and the rename short. A file that has vanished counts as changed too.
    if (expected) {
        struct stat now;
        if (::stat(QFile::encodeName(path).constData(), &now) != 0 || !isUnchanged(now, *expected)) {
            *error = QStringLiteral("another program changed it meanwhile");
            file.cancelWriting();
            return false;
        }
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    // The rename is done by now: failing here returns false with the new bytes already in place.
    if (written && ::stat(QFile::encodeName(path).constData(), written) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    return true;
}

}
