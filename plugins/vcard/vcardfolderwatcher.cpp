/*
 * Turns kernel notices about folders into two signals, one naming a file and one naming a folder
 * to look at again. The constructor settles the mode for the object's life: inotify, or a
 * QFileSystemWatcher where inotify is absent or fails to start, which emits folderChanged only.
 * With inotify, addFolder() fills two tables that mirror each other, path to descriptor and back,
 * and onReadable() uses them to turn events into paths. The mutex guards both tables, since
 * folders may be added from another thread.
 */
#include "vcardfolderwatcher.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QThread>
#include <QVector>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "vcard_debug.h"

namespace Zelvo
{
VCardFolderWatcher::VCardFolderWatcher(QObject *parent)
    : QObject(parent)
{
#ifdef Q_OS_LINUX
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &VCardFolderWatcher::onReadable);
        return;
    }
    qCWarning(VCARD_LOG) << "Cannot use inotify; files rewritten in place will go unnoticed:" << qt_error_string(errno);
#endif
    m_fallback = new QFileSystemWatcher(this);
    connect(m_fallback, &QFileSystemWatcher::directoryChanged, this, &VCardFolderWatcher::folderChanged);
}

VCardFolderWatcher::~VCardFolderWatcher()
{
#ifdef Q_OS_LINUX
    if (m_fd >= 0) {
        ::close(m_fd);
    }
#endif
}

bool VCardFolderWatcher::isWatching(const QString &path) const
{
    const QMutexLocker lock(&m_mutex);
    return m_descriptors.contains(path);
}

void VCardFolderWatcher::addFolder(const QString &path, int fd)
{
    if (m_fallback) {
        Q_UNUSED(fd);
        // The QFileSystemWatcher belongs to this object's thread, so the call is queued there. The
        // descriptor is left behind: the caller may have closed it by the time the call runs.
        if (QThread::currentThread() != thread()) {
            QMetaObject::invokeMethod(
                this, [this, path] { addFolder(path); }, Qt::QueuedConnection);
            return;
        }
        if (!isWatching(path)) {
            m_fallback->addPath(path);
            // Locked only now because isWatching() takes the same mutex, which is not recursive.
            // The -1 marks a folder without an inotify descriptor.
            const QMutexLocker lock(&m_mutex);
            m_descriptors.insert(path, -1);
        }
        return;
    }
#ifdef Q_OS_LINUX
    // Held across adding the watch and noting it, so that its first events find its folder.
    const QMutexLocker lock(&m_mutex);
    if (m_descriptors.contains(path)) {
        return;
    }
    // IN_CREATE is asked for because of new sub-folders; for files onReadable() ignores it.
    // IN_ONLYDIR makes the call fail if the path is no longer a folder.
    const uint32_t events = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    int wd = -1;
    if (fd >= 0) {
        // The descriptor's entry in /proc leads to the folder itself, however deep it lies.
        wd = inotify_add_watch(m_fd, QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), events);
    }
    // Reached without a descriptor, or when the way through /proc failed.
    if (wd < 0) {
        wd = inotify_add_watch(m_fd, QFile::encodeName(path).constData(), events);
    }
    if (wd < 0) {
        qCWarning(VCARD_LOG) << "Cannot watch" << path << ":" << qt_error_string(errno);
        return;
    }
    // A folder seen again under a new name keeps its descriptor; the old name is stale.
    const QString old = m_folders.value(wd);
    // inotify gives the same descriptor for the same inode. If /a has descriptor 3 and is renamed
    // to /b, adding /b returns 3 again: /a leaves the path table and 3 now leads to /b.
    if (!old.isEmpty()) {
        m_descriptors.remove(old);
    }
    m_folders.insert(wd, path);
    m_descriptors.insert(path, wd);
#endif
}

void VCardFolderWatcher::removeFolder(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    const int wd = m_descriptors.take(path);
    if (m_fallback) {
        lock.unlock();
        m_fallback->removePath(path);
        return;
    }
#ifdef Q_OS_LINUX
    // The kernel watch goes only if its descriptor still leads to this path; an unknown path, for
    // which take() gives 0, changes nothing.
    if (m_folders.value(wd) == path) {
        m_folders.remove(wd);
        inotify_rm_watch(m_fd, wd);
    }
#endif
}

void VCardFolderWatcher::onReadable()
{
#ifdef Q_OS_LINUX
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        // The descriptor does not block, so the loop empties the queue and ends when read() fails
        // for want of events.
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) {
            return;
        }
        // Told after the lock is let go: the handlers add and remove watches.
        QVector<QPair<bool, QString>> changes; // folder?, path
        {
            const QMutexLocker lock(&m_mutex);
            for (const char *p = buffer; p < buffer + length;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(p);
                // Moves on before the event is looked at, so that each continue below lands on the
                // next one. Events vary in size: the fixed part plus len bytes of padded name.
                p += sizeof(struct inotify_event) + event->len;
                // Must come before the look-up: an overflow event carries descriptor -1, finds no
                // folder and would be dropped.
                if (event->mask & IN_Q_OVERFLOW) {
                    qCDebug(VCARD_LOG) << "inotify lost events; looking at every folder again";
                    const QList<QString> folders = m_folders.values();
                    for (const QString &folder : folders) {
                        changes.append({true, folder});
                    }
                    continue;
                }
                const QString folder = m_folders.value(event->wd);
                // Events still queued for a watch already forgotten end here, among them the
                // IN_IGNORED that follows removeFolder().
                if (folder.isEmpty()) {
                    continue;
                }
                if (event->mask & IN_IGNORED) {
                    m_folders.remove(event->wd);
                    // The path is dropped only while it still leads to this descriptor, so that a
                    // newer watch under the same name stays.
                    if (m_descriptors.value(folder) == event->wd) {
                        m_descriptors.remove(folder);
                    }
                    continue;
                }
                if (event->mask & IN_DELETE_SELF) {
                    // Gone for good: forget its watch now, so that a folder made again under its
                    // name before IN_IGNORED arrives gets a watch of its own when it is read.
                    m_folders.remove(event->wd);
                    if (m_descriptors.value(folder) == event->wd) {
                        m_descriptors.remove(folder);
                    }
                }
                // A moved folder keeps its table entries, as its watch follows the inode;
                // addFolder() with the new path corrects them.
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                    changes.append({true, folder});
                    continue;
                }
                const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                // A sub-folder's event names the watched parent, so creating /a/b reports /a. A
                // file written there as c.vcf is reported as /a/c.vcf.
                if (event->mask & IN_ISDIR) {
                    changes.append({true, folder});
                } else if (!name.isEmpty() && !(event->mask & IN_CREATE)) {
                    // A created file is reported when it is closed after writing.
                    changes.append({false, folder + QLatin1Char('/') + name});
                }
            }
        }
        for (const auto &change : qAsConst(changes)) {
            if (change.first) {
                Q_EMIT folderChanged(change.second);
            } else {
                Q_EMIT fileChanged(change.second);
            }
        }
    }
#endif
}

}
