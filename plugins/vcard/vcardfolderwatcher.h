#ifndef ZELVO_VCARDFOLDERWATCHER_H
#define ZELVO_VCARDFOLDERWATCHER_H

#include <QHash>
#include <QMutex>
#include <QObject>

class QFileSystemWatcher;
class QSocketNotifier;

namespace Zelvo
{
/**
 * Follows folders, not files: on Linux one inotify watch per folder reports every file in it
 * that was written, moved in or out, or removed. Watching each of thousands of files with
 * QFileSystemWatcher would cost more than reading them (it checks every new path against a
 * list of all the others), and its folder watches miss files rewritten in place.
 * Elsewhere QFileSystemWatcher watches the folders, which sees added and removed files only.
 *
 * addFolder() may be called from another thread (a walk of the folders running there), so
 * that a folder is watched before it is listed; the signals come on the watcher's thread.
 */
class VCardFolderWatcher : public QObject
{
    Q_OBJECT
public:
    explicit VCardFolderWatcher(QObject *parent = nullptr);
    ~VCardFolderWatcher() override;

    /** Watches the folder at @p path; if @p fd is that folder open, through it, at a cost that does not grow with the path's depth. */
    void addFolder(const QString &path, int fd = -1);
    void removeFolder(const QString &path);
    bool isWatching(const QString &path) const;

Q_SIGNALS:
    /** A file in a watched folder was written, created, moved in or out, or removed. */
    void fileChanged(const QString &path);
    /** A sub-folder came or went, the folder itself went, or events were lost: look again. */
    void folderChanged(const QString &path);

private Q_SLOTS:
    void onReadable();

private:
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QFileSystemWatcher *m_fallback = nullptr;
    mutable QMutex m_mutex; // for the two tables
    QHash<int, QString> m_folders; // by watch descriptor
    QHash<QString, int> m_descriptors;
};

}

#endif
