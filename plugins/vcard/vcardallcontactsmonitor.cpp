#include "vcardallcontactsmonitor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <QMutex>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "vcard_debug.h"
#include "vcardedit.h"
#include "vcardidentity.h"

namespace Zelvo
{
namespace
{
const qint64 MaxFileBytes = VCardScan::MaxFileBytes;

qint64 nanoseconds(const struct timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct PassGuard
{
    explicit PassGuard(VCardWarnings &warnings)
        : m_warnings(warnings)
    {
        m_warnings.beginPass();
    }
    ~PassGuard()
    {
        m_warnings.endPass();
    }
    VCardWarnings &m_warnings;
};

struct ReadGuard
{
    ReadGuard(VCardWarnings &warnings, const QString &path)
        : m_warnings(warnings)
    {
        m_warnings.beginRead(path);
    }
    ~ReadGuard()
    {
        m_warnings.endRead();
    }
    VCardWarnings &m_warnings;
};

VCardContact *record(const AbstractContact::Ptr &contact)
{
    return static_cast<VCardContact *>(contact.data());
}

bool insideFolders(const QStringList &folders, const QString &path)
{
    return std::any_of(folders.cbegin(), folders.cend(),
        [&](const QString &folder) { return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/')); });
}

// One slice of the first load on the event loop: short enough that what the listeners do with
// the cards (a model's rows, a proxy's and a view's work on them) leaves the loop responsive.
const int SliceMilliseconds = 8;
// How much lower the first load's threads run than the rest of the program.
const int s_loadNiceness = 10;
const int SliceFiles = 2000;
// What the event loop may do between two slices without their being kept apart by a turn.
const qint64 BusyNanoseconds = 2000000;
// A batch spans several slices: a view lays out all its rows again after every insertion, so
// runs of rows this far apart, and further apart the more rows there are, keep that cost from
// growing with every slice (on a slow machine too).
qint64 batchMilliseconds(int delivered)
{
    return std::max<qint64>(120, delivered / 400);
}
}

// The first load's walk on a thread of its own, and what it has read, in order, until the
// event loop takes it.
class VCardAllContactsMonitor::Loader : public VCardScan::Sink
{
public:
    struct Item
    {
        QString path;
        QString warning; // or a file
        bool isFile = false;
        QByteArray key; // the file's fileKey(), made here and not on the event loop
        VCardScan::File file;
    };

    Loader(VCardAllContactsMonitor *monitor, const QStringList &folders, const QStringList &present)
        : m_monitor(monitor)
        , m_folders(folders)
        , m_present(present)
    {
        cpu_set_t cpus;
        m_sharesCpu = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && CPU_COUNT(&cpus) == 1;
    }

    /** Starts the walk, once. */
    bool start()
    {
        if (m_thread.joinable()) {
            return false;
        }
        m_thread = std::thread([this] { run(); });
        return true;
    }

    ~Loader() override
    {
        {
            const QMutexLocker lock(&m_mutex);
            m_cancelled = true;
            m_wake.wakeAll();
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    /**
     * The next item, if one is there; it stays valid until the next call. Items come in runs,
     * taken and let go a run at a time.
     */
    Item *take()
    {
        if (m_next >= m_taking.size()) {
            const QMutexLocker lock(&m_mutex);
            if (m_items.empty()) {
                return nullptr;
            }
            // Freed by the walk's threads: most of a run was allocated there, and freeing it
            // here (a run's block, then the allocator tidying that thread's small blocks) held
            // the event loop for up to 20 ms.
            if (!m_taking.empty()) {
                m_spent.push_back(std::move(m_taking));
                m_hasSpent = true;
                m_wake.wakeAll();
            }
            m_taking = std::move(m_items.front());
            m_items.pop_front();
            m_next = 0;
        }
        return &m_taking[m_next++];
    }

    /**
     * Whether every item has been taken and the walk is over. Otherwise the event loop comes
     * back for what is left, or when the walk has more.
     */
    bool isDone()
    {
        QMutexLocker lock(&m_mutex);
        if (m_items.empty() && m_next >= m_taking.size()) {
            return m_finished;
        }
        m_posted = false;
        lock.unlock();
        post();
        return false;
    }

    /** Whether the walk has ended and everything it read has been taken (asks for nothing). */
    bool isFinished()
    {
        const QMutexLocker lock(&m_mutex);
        return m_items.empty() && m_next >= m_taking.size() && m_finished;
    }

    /** Whether items wait to be taken. */
    bool hasQueued()
    {
        const QMutexLocker lock(&m_mutex);
        return !m_items.empty() || m_next < m_taking.size();
    }

    /**
     * On a single CPU, the walk waits while the event loop takes what it has read (and lays
     * out the rows that come of it), so that neither stretches the other's turns: at an equal
     * share, a slice of 8 ms took up to 40. Elsewhere they run side by side.
     */
    void letWalk(bool walk)
    {
        if (!m_sharesCpu || walk == !m_loopTakes.load()) {
            return;
        }
        const QMutexLocker lock(&m_mutex);
        m_loopTakes = !walk;
        m_wake.wakeAll();
    }

    void mayPause() override
    {
        if (m_loopTakes.load(std::memory_order_relaxed)) {
            QMutexLocker lock(&m_mutex);
            while (m_loopTakes && !m_cancelled) {
                m_wake.wait(&m_mutex);
            }
        }
        // One of the threads that read the next files frees a taken run meanwhile; on a single
        // CPU not while the event loop takes (freeing a run took 8 ms of it, in the middle of
        // a slice or a view's relayout).
        if (m_hasSpent.load(std::memory_order_relaxed)) {
            std::vector<Item> spent;
            {
                const QMutexLocker lock(&m_mutex);
                if (!m_spent.empty()) {
                    spent = std::move(m_spent.back());
                    m_spent.pop_back();
                }
                m_hasSpent = !m_spent.empty();
            }
        }
    }

    /**
     * Whether the slice that is due waits for one more turn of the event loop: on a single
     * CPU, when the loop has been busy since the last one ended (a view laying out the rows of
     * a batch, a paint), the timers that fell due meanwhile go first, and the slice does not
     * lengthen that pause. With more CPUs those turns are short, and the load ended later.
     */
    bool waitsATurn()
    {
        m_waited = m_sharesCpu && !m_waited && m_turnEnded.isValid() && m_turnEnded.nsecsElapsed() > BusyNanoseconds;
        return m_waited;
    }

    /** Called when a turn of the first load ends. */
    void turnEnds()
    {
        m_turnEnded.start();
    }

    /** Called when a slice begins: what comes from now on asks for another one. */
    void sliceBegins()
    {
        const QMutexLocker lock(&m_mutex);
        m_posted = false;
    }

    void watchFolder(const QString &path, int fd) override
    {
        m_monitor->m_watcher.addFolder(path, fd);
    }

    void warn(const QString &path, const QString &message) override
    {
        std::vector<Item> run(1);
        run.front().path = path;
        run.front().warning = message;
        append(std::move(run));
    }

    bool isKnown(const QString &) const override
    {
        return false; // a file added meanwhile is taken already, and its turn is skipped
    }

    bool mayKnowFiles() const override
    {
        return false;
    }

    void listed(int count) override
    {
        m_listed += count;
    }

    /** How many card files the walk has listed so far. */
    int listedFiles() const
    {
        return m_listed.load(std::memory_order_relaxed);
    }

    bool isInFolders(const QString &path) const override
    {
        return insideFolders(m_folders, path);
    }

    void takeFiles(QVector<VCardScan::File> &files) override
    {
        std::vector<Item> run(files.size());
        for (int i = 0; i < files.size(); ++i) {
            run[i].path = files[i].path;
            run[i].isFile = true;
            run[i].key = files[i].key.isNull() ? fileKey(files[i].path) : std::move(files[i].key);
            run[i].file = std::move(files[i]);
        }
        append(std::move(run));
    }

    bool isCancelled() const override
    {
        return m_cancelled;
    }

private:
    void run()
    {
        // Behind the event loop when CPUs are short: the threads that read the files (they are
        // made by this one and share its priority) give way to a window's sort, layout or paint,
        // which are otherwise cut into time slices beside them. Free CPUs still do the load.
        errno = 0;
        if (::nice(s_loadNiceness) == -1 && errno != 0) {
            qCDebug(VCARD_LOG) << "The first load runs at the event loop's priority:" << std::strerror(errno);
        }
        for (const QString &folder : qAsConst(m_present)) {
            if (m_cancelled) {
                break;
            }
            VCardScan scan(this);
            scan.walk(folder, true);
        }
        {
            const QMutexLocker lock(&m_mutex);
            m_finished = true;
        }
        post();
        // What the event loop has taken is freed here until the loader goes.
        QMutexLocker lock(&m_mutex);
        while (!m_cancelled) {
            if (!m_spent.empty() && !m_loopTakes) {
                freeSpent(lock);
            } else {
                m_wake.wait(&m_mutex);
            }
        }
    }

    /** Frees the runs taken so far, without holding @p lock meanwhile. */
    void freeSpent(QMutexLocker &lock)
    {
        while (!m_spent.empty()) {
            std::vector<std::vector<Item>> spent = std::move(m_spent);
            m_spent.clear();
            m_hasSpent = false;
            lock.unlock();
            spent.clear();
            lock.relock();
        }
    }

    void append(std::vector<Item> &&run)
    {
        if (m_cancelled || run.empty()) {
            return;
        }
        {
            const QMutexLocker lock(&m_mutex);
            m_items.push_back(std::move(run));
        }
        post();
    }

    void post()
    {
        {
            const QMutexLocker lock(&m_mutex);
            if (m_posted || m_cancelled) {
                return;
            }
            m_posted = true;
        }
        // Dropped with the monitor if it goes first; it joins this thread before it does. A
        // timer, not a posted call, takes the slice: posted calls that keep coming are run
        // ahead of timers, so the application's own timers would stand still.
        VCardAllContactsMonitor *monitor = m_monitor;
        QMetaObject::invokeMethod(
            monitor, [monitor] { monitor->m_sliceTimer.start(); }, Qt::QueuedConnection);
    }

    VCardAllContactsMonitor *const m_monitor;
    const QStringList m_folders;
    const QStringList m_present; // of m_folders, those to walk
    std::atomic<bool> m_cancelled{false};
    bool m_sharesCpu = false; // the process may use one CPU only
    std::atomic<bool> m_loopTakes{false}; // the walk waits, see letWalk()
    QMutex m_mutex; // for what follows
    std::deque<std::vector<Item>> m_items;
    std::vector<std::vector<Item>> m_spent; // taken, for the walk's threads to free
    std::atomic<bool> m_hasSpent{false};
    std::atomic<int> m_listed{0};
    QWaitCondition m_wake; // the walk's thread, once it has walked: runs to free, or the end
    bool m_finished = false;
    bool m_posted = false;
    // The run being taken, by the event loop only.
    std::vector<Item> m_taking;
    std::size_t m_next = 0;
    QElapsedTimer m_turnEnded;
    bool m_waited = false;
    std::thread m_thread; // last: it starts once the rest is made
};

VCardAllContactsMonitor::VCardAllContactsMonitor(const QStringList &folders)
{
    connect(&m_watcher, &VCardFolderWatcher::folderChanged, this, &VCardAllContactsMonitor::onDirectoryChanged);
    connect(&m_watcher, &VCardFolderWatcher::fileChanged, this, &VCardAllContactsMonitor::onFileChanged);
    m_uidTimer.setSingleShot(true);
    m_uidTimer.setInterval(0);
    m_sliceTimer.setSingleShot(true);
    m_sliceTimer.setInterval(0);
    connect(&m_sliceTimer, &QTimer::timeout, this, &VCardAllContactsMonitor::takeLoaded);
    connect(&m_uidTimer, &QTimer::timeout, this, &VCardAllContactsMonitor::writeQueuedUids);
    // Known by their real place: what lies inside them is judged by its real place too.
    for (const QString &folder : folders) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        m_folders.append(real.isEmpty() ? folder : real);
    }
    m_folders.removeDuplicates();
    // The first load is one pass of warnings, however many slices it takes.
    m_warnings.beginPass();
    QStringList present;
    for (const QString &folder : qAsConst(m_folders)) {
        if (QFileInfo(folder).isDir()) {
            present.append(folder);
        } else {
            // Normal before the first contact is added.
            qCDebug(VCARD_LOG) << "No vCard folder" << folder;
            m_missing.append(folder);
        }
    }
    if (present.isEmpty()) {
        finishLoad();
        return;
    }
    m_loader.reset(new Loader(this, m_folders, present));
    // Started by the slice's timer once the event loop runs: on a single CPU, a walk started now
    // would share it with the rest of the caller's start (a window's construction took a third
    // longer), and its first ~10 ms, started by a posted call, would lengthen the same pause
    // (posted calls come before the timers that are due, a timer comes after them).
    m_sliceTimer.start();
}

VCardAllContactsMonitor::~VCardAllContactsMonitor()
{
    // Stops and joins the walk before anything it uses goes.
    m_loader.reset();
    for (const AbstractContact::Ptr &contact : qAsConst(m_contacts)) {
        record(contact)->m_monitor = nullptr;
    }
    if (m_batch.isValid()) {
        Q_EMIT contactsBatchFinished();
    }
    if (m_loading) {
        m_warnings.endPass();
    }
}

void VCardAllContactsMonitor::takeLoaded()
{
    if (!m_loader) {
        return;
    }
    if (m_loader->start()) {
        m_loader->turnEnds();
        return; // the walk posts a slice when it has read something
    }
    if (m_loader->isFinished()) {
        // The last batch's rows, then the end of the load, each in a turn of its own: after the
        // last slice, the three together held the event loop twice as long as a slice.
        if (m_batch.isValid()) {
            m_batch.invalidate();
            Q_EMIT contactsBatchFinished();
            m_sliceTimer.start();
            return;
        }
        finishLoad();
        return;
    }
    if (m_batch.isValid() && m_batch.elapsed() >= batchMilliseconds(m_contacts.size())) {
        // A batch's rows come in a turn of the event loop of their own, not after a slice.
        m_batch.invalidate();
        Q_EMIT contactsBatchFinished();
        m_sliceTimer.start();
        m_loader->turnEnds();
        return;
    }
    if (m_loader->waitsATurn()) {
        m_sliceTimer.start();
        return;
    }
    m_loader->sliceBegins();
    expectFiles(m_loader->listedFiles());
    m_loader->letWalk(false);
    QElapsedTimer timer;
    timer.start();
    if (!m_batch.isValid()) {
        m_batch.start();
        Q_EMIT contactsBatchStarted();
    }
    Loader::Item *taken = nullptr;
    for (int files = 0; files < SliceFiles && timer.elapsed() < SliceMilliseconds && (taken = m_loader->take());) {
        Loader::Item &item = *taken;
        if (!item.isFile) {
            m_warnings.warn(item.path, item.warning);
            continue;
        }
        ++files;
        if (m_files.contains(item.key)) {
            continue; // taken since it was read: an addition, or a change noticed meanwhile
        }
        if (item.file.done) {
            takeRead(item.path, item.key, item.file.read, true, &item.file);
        } else {
            reloadFile(item.path, true);
        }
    }
    if (m_loader->isDone()) {
        m_sliceTimer.start();
    } else {
        if (m_batch.elapsed() >= batchMilliseconds(m_contacts.size()) && !m_sliceTimer.isActive()) {
            m_sliceTimer.start(); // to close the batch, whether or not more has been read
        }
        // Another slice comes for what is queued or to close the batch.
        m_loader->letWalk(!m_sliceTimer.isActive() && !m_loader->hasQueued());
        m_loader->turnEnds();
    }
}

void VCardAllContactsMonitor::finishLoad()
{
    m_loader.reset();
    m_loading = false;
    // What changed while the files were read, now that they are all taken.
    const QVector<QPair<bool, QString>> deferred = std::exchange(m_deferred, {});
    for (const auto &notice : deferred) {
        if (notice.first) {
            onDirectoryChanged(notice.second);
        } else {
            onFileChanged(notice.second);
        }
    }
    watchMissingFolders(true);
    m_warnings.endPass();
    if (!m_uidsToWrite.isEmpty() && !m_uidTimer.isActive()) {
        m_uidTimer.start();
    }
    emitInitialFetchComplete(true);
}

void VCardAllContactsMonitor::expectFiles(int count)
{
    // Grown ahead while it is small, with room to spare: a rehash of tens of thousands of
    // files, which growing one at a time brings, held the event loop for 10-17 ms.
    if (m_files.capacity() < count) {
        m_files.reserve(2 * count);
    }
}

QByteArray VCardAllContactsMonitor::fileKey(const QString &path)
{
    return VCardScan::utf8Path(path);
}

QStringList VCardAllContactsMonitor::urisOf(const QByteArray &file, const FileState &state) const
{
    if (state.uri.isNull()) {
        return QStringList();
    }
    QStringList all{state.uri};
    all += m_moreUris.value(file);
    return all;
}

void VCardAllContactsMonitor::setUris(const QByteArray &file, FileState &state, const QStringList &uris)
{
    static_assert(sizeof(FileState) <= 32, "one per file");
    state.uri = uris.value(0);
    if (uris.size() > 1) {
        m_moreUris.insert(file, uris.mid(1));
    } else {
        m_moreUris.remove(file);
    }
}

QMap<QString, AbstractContact::Ptr> VCardAllContactsMonitor::contacts()
{
    return m_contacts;
}

void VCardAllContactsMonitor::watchFolder(const QString &path, int fd)
{
    m_watcher.addFolder(path, fd);
}

void VCardAllContactsMonitor::warn(const QString &path, const QString &message)
{
    m_warnings.warn(path, message);
}

bool VCardAllContactsMonitor::isKnown(const QString &path) const
{
    return m_files.contains(fileKey(path));
}

void VCardAllContactsMonitor::scanFolder(const QString &folder, bool report)
{
    const bool reported = m_scanReports;
    m_scanReports = report;
    {
        VCardScan scan(this);
        scan.walk(folder, m_folders.contains(folder));
    }
    m_scanReports = reported;
}

void VCardAllContactsMonitor::takeFiles(QVector<VCardScan::File> &files)
{
    for (VCardScan::File &file : files) {
        const QByteArray key = fileKey(file.path);
        if (file.done) {
            takeRead(file.path, key, file.read, m_scanReports, &file);
            continue;
        }
        // Known already: read again only if it looks changed.
        const auto state = m_files.constFind(key);
        if (state != m_files.cend()) {
            struct stat st;
            if (::fstatat(file.folder, file.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && stampSize(st.st_size) == state->size
                && nanoseconds(st.st_mtim) == state->modified) {
                continue;
            }
        }
        takeRead(file.path, key, VCardFiles::read(file.folder, file.name, MaxFileBytes), m_scanReports);
    }
}

void VCardAllContactsMonitor::watchMissingFolders(bool report)
{
    // The nearest folder of path's that exists, path itself included.
    auto nearest = [](const QString &path) {
        QString folder = path;
        while (!QFileInfo(folder).isDir()) {
            const QString above = QFileInfo(folder).absolutePath();
            if (above == folder) {
                break;
            }
            folder = above;
        }
        return folder;
    };
    for (int i = 0; i < m_missing.size();) {
        const QString folder = m_missing.at(i);
        const QString above = nearest(folder);
        if (above == folder) {
            m_missing.removeAt(i);
            // Known by its real place from now on, as the folders that were there at the start.
            const QString real = QFileInfo(folder).canonicalFilePath();
            if (!real.isEmpty() && real != folder) {
                m_folders.replace(m_folders.indexOf(folder), real);
            }
            scanFolder(real.isEmpty() ? folder : real, report);
            continue;
        }
        m_watcher.addFolder(above);
        // A level made before the watch began would go unnoticed: look again.
        if (nearest(folder) == above) {
            ++i;
        }
    }
}

bool VCardAllContactsMonitor::isInFolders(const QString &path) const
{
    return insideFolders(m_folders, path);
}

void VCardAllContactsMonitor::reloadFile(const QString &path, bool report)
{
    takeRead(path, fileKey(path), VCardFiles::read(path, MaxFileBytes), report);
}

void VCardAllContactsMonitor::takeRead(const QString &path, const QByteArray &file, const VCardFiles::Read &read, bool report, VCardScan::File *listed)
{
    const ReadGuard guard(m_warnings, path);
    if (!isReadable(path, read)) {
        forgetFile(path, report);
        return;
    }
    FileState &state = m_files[file];
    const bool stampChanged = takeStamp(state, read);
    if (read.tooLarge) {
        dropOversized(path, stampChanged, report);
        return;
    }
    if (state.current && read.bytes == state.fileBytes()) {
        return;
    }
    const VCardParsedFile parsed = parsedFile(path, read, listed);
    if (parsed.missingUids) {
        giveUids(path, read, parsed);
    }
    keepState(state, parsed, read.status);
    takeCards(path, file, state, parsed, report);
}

bool VCardAllContactsMonitor::isReadable(const QString &path, const VCardFiles::Read &read)
{
    if (read.error == ELOOP) {
        VCardScan::skipLink(this, path);
        return false;
    }
    if (read.error != 0) {
        if (read.error != ENOENT) {
            m_warnings.warn(path, vcardMessage("Cannot read", path, ":", qt_error_string(read.error)));
        }
        return false;
    }
    return read.regular;
}

bool VCardAllContactsMonitor::takeStamp(FileState &state, const VCardFiles::Read &read)
{
    const bool changed = state.size != stampSize(read.status.st_size) || state.modified != nanoseconds(read.status.st_mtim);
    state.size = stampSize(read.status.st_size);
    state.modified = nanoseconds(read.status.st_mtim);
    return changed;
}

void VCardAllContactsMonitor::dropOversized(const QString &path, bool stampChanged, bool report)
{
    if (stampChanged) {
        m_warnings.warn(path, vcardMessage("Skipping", path, ": larger than 64 MiB"));
    }
    const QByteArray file = fileKey(path);
    FileState &state = m_files[file];
    state.document.clear();
    state.current = false;
    const QStringList uris = urisOf(file, state);
    setUris(file, state, {});
    dropContacts(uris, report);
}

VCardParsedFile VCardAllContactsMonitor::parsedFile(const QString &path, const VCardFiles::Read &read, VCardScan::File *listed)
{
    if (listed && listed->parsedHere) {
        for (const QString &message : qAsConst(listed->warnings)) {
            m_warnings.warn(path, message);
        }
        return std::move(listed->parsed);
    }
    return VCardParsedFile::parse(path, read.bytes, [&](const QString &message) { m_warnings.warn(path, message); });
}

void VCardAllContactsMonitor::keepState(FileState &state, const VCardParsedFile &parsed, const struct stat &status)
{
    state.document = parsed.document;
    state.encoding = parsed.encoding;
    // A UTF-16 file whose text does not convert back as it came is parsed again at every notice.
    state.current = true;
    state.size = stampSize(status.st_size);
    state.modified = nanoseconds(status.st_mtim);
}

void VCardAllContactsMonitor::giveUids(const QString &path, const VCardFiles::Read &read, const VCardParsedFile &parsed)
{
    QString why;
    if (VCardFiles::mayRewrite(path, read.status, &why)) {
        if (VCardReader::toFileBytes(parsed.document, parsed.encoding) != parsed.raw) {
            // Text that its own encoding cannot carry back (a stray UTF-16 surrogate, say).
            why = QStringLiteral("its text would not be written back byte for byte");
        } else {
            // Written from the event loop, a few at a time: each file is flushed to disk before
            // it replaces the old one, and thousands of those would hold up the first load. The
            // cards have their URIs already; writing the UIDs does not change them.
            if (!m_uidsQueued.contains(path)) {
                m_uidsQueued.insert(path);
                m_uidsToWrite.enqueue(path);
            }
            if (!m_uidTimer.isActive()) {
                m_uidTimer.start();
            }
            return;
        }
    }
    tellKnownByContent(path, why);
}

void VCardAllContactsMonitor::tellKnownByContent(const QString &path, const QString &why)
{
    const QString folder = folderOf(path);
    if (!m_toldKnownByContent.contains(folder)) {
        m_toldKnownByContent.insert(folder);
        m_warnings.warn(path,
            vcardMessage("Cards without UID in", folder, "are known by their content, since", path, "cannot be given UIDs:", why,
                "; merges of such cards may not survive changes that other programs make to them"));
    }
}

void VCardAllContactsMonitor::writeQueuedUids()
{
    if (m_loading) {
        return; // after the first load, which starts the timer again
    }
    const PassGuard pass(m_warnings);
    QElapsedTimer timer;
    timer.start();
    while (!m_uidsToWrite.isEmpty() && timer.elapsed() < 20) {
        const QString path = m_uidsToWrite.dequeue();
        m_uidsQueued.remove(path);
        writeUids(path);
    }
    if (!m_uidsToWrite.isEmpty()) {
        m_uidTimer.start();
    }
}

void VCardAllContactsMonitor::writeUids(const QString &path)
{
    const QByteArray file = fileKey(path);
    const auto state = m_files.find(file);
    if (state == m_files.end()) {
        return;
    }
    // Only onto the file as it was read; a change since then is read on its own notice.
    const VCardFiles::Read read = VCardFiles::read(path, MaxFileBytes);
    if (read.error != 0 || !read.regular || read.tooLarge || !state->current || read.bytes != state->fileBytes()) {
        return;
    }
    const ReadGuard guard(m_warnings, path);
    const QList<VCardCard> cards = VCardReader::parse(state->document, path, [](const QString &) {});
    const QByteArray document = VCardIdentity::withUids(state->document, cards, VCardIdentity::uids(cards));
    if (document.isNull()) {
        if (std::any_of(cards.cbegin(), cards.cend(), [](const VCardCard &card) { return VCardIdentity::uid(card).isEmpty(); })) {
            tellKnownByContent(path, QStringLiteral("a UID line would change how its cards read"));
        }
        return;
    }
    const QByteArray raw = VCardReader::toFileBytes(document, state->encoding);
    QString why;
    struct stat written;
    if (!VCardFiles::replace(path, raw, &read.status, &why, &written)) {
        tellKnownByContent(path, why);
        return;
    }
    qCDebug(VCARD_LOG) << "Wrote UIDs into the cards without one in" << path;
    // The same URIs; the records take the new lines (and text), which is reported as a change.
    VCardParsedFile updated = VCardParsedFile::of(document, VCardReader::parse(document, path, [](const QString &) {}));
    updated.raw = raw;
    updated.encoding = state->encoding;
    keepState(*state, updated, written);
    takeCards(path, file, *state, updated, true);
}

QString VCardAllContactsMonitor::folderOf(const QString &path) const
{
    for (const QString &folder : m_folders) {
        if (path.startsWith(folder) && path.size() > folder.size() && path.at(folder.size()) == QLatin1Char('/')) {
            return folder;
        }
    }
    return QFileInfo(path).absolutePath();
}

QStringList VCardAllContactsMonitor::urisFor(const QString &path, const VCardParsedFile &parsed, Contacts::const_iterator firstAt)
{
    const auto below = [&] {
        const QString folder = folderOf(path);
        return path.startsWith(folder + QLatin1Char('/')) ? path.mid(folder.size() + 1) : path;
    };
    QVector<VCardIdentity::Conflict> conflicts;
    const QStringList uris = VCardIdentity::urisOf(
        path, below, parsed.uids, parsed.uris,
        [&](const QString &uri) {
            const auto at = uri == parsed.uris.first() ? firstAt : m_contacts.constFind(uri);
            return at != m_contacts.cend() && at.key() == uri ? record(at.value())->path() : QString();
        },
        &conflicts);
    for (const VCardIdentity::Conflict &conflict : qAsConst(conflicts)) {
        m_warnings.warn(path,
            vcardMessage("The card in", path, "line", parsed.cards.at(conflict.card).line(), "has the UID", conflict.uid, "of a card in", conflict.other,
                "; it is kept apart as", conflict.uri));
        const QString plain = VCardIdentity::uri(conflict.uid);
        if (!m_shadowed.contains(plain, path)) {
            m_shadowed.insert(plain, path);
        }
    }
    return uris;
}

void VCardAllContactsMonitor::takeCards(const QString &path, const QByteArray &file, FileState &state, const VCardParsedFile &parsed, bool report)
{
    // Most files hold one card: its URI is looked up once, for a record that holds it and for
    // the place of a new one.
    const auto firstAt = parsed.uris.isEmpty() ? m_contacts.cend() : qAsConst(m_contacts).lowerBound(parsed.uris.first());
    const QStringList uris = urisFor(path, parsed, firstAt);
    const QByteArray &document = state.document;
    QList<QPair<QString, AbstractContact::Ptr>> added;
    QList<QPair<QString, AbstractContact::Ptr>> changed;
    for (int i = 0; i < parsed.cards.size(); ++i) {
        const VCardCompactCard &card = parsed.cards.at(i);
        const QString &uri = uris.at(i);
        // Nothing was added since the first look-up.
        const auto at = i == 0 && uri == parsed.uris.first() ? firstAt : qAsConst(m_contacts).lowerBound(uri);
        if (at != m_contacts.cend() && at.key() == uri) {
            const AbstractContact::Ptr existing = at.value();
            const QByteArray text = QByteArray::fromRawData(document.constData() + card.begin(), card.end() - card.begin());
            const bool textChanged = record(existing)->text() != text;
            record(existing)->update(card, document, parsed.names.at(i));
            if (textChanged) {
                changed.append({uri, existing});
            }
        } else {
            auto *contact = new VCardContact(this, file);
            contact->update(card, document, parsed.names.at(i));
            AbstractContact::Ptr ptr(contact);
            m_contacts.insert(at, uri, ptr);
            added.append({uri, ptr});
        }
    }
    QStringList removed;
    if (!state.uri.isNull()) {
        const QSet<QString> kept(uris.cbegin(), uris.cend());
        const QStringList before = urisOf(file, state);
        for (const QString &uri : before) {
            if (!kept.contains(uri)) {
                removed.append(uri);
            }
        }
    }
    setUris(file, state, uris);
    // state may not outlive this point: dropping contacts can load other files.
    dropContacts(removed, report);
    if (!report) {
        return;
    }
    for (const auto &c : qAsConst(changed)) {
        Q_EMIT contactChanged(c.first, c.second);
    }
    for (const auto &c : qAsConst(added)) {
        Q_EMIT contactAdded(c.first, c.second);
    }
}

void VCardAllContactsMonitor::dropContacts(const QStringList &uris, bool report)
{
    for (const QString &uri : uris) {
        const auto it = m_contacts.find(uri);
        if (it != m_contacts.end()) {
            record(it.value())->m_monitor = nullptr; // it may live on with its holders
            m_contacts.erase(it);
        }
        if (report) {
            Q_EMIT contactRemoved(uri);
        }
    }
    // A card that lost an identity conflict to one of these takes its place.
    for (const QString &uri : uris) {
        const QStringList waiting = m_shadowed.values(uri);
        m_shadowed.remove(uri);
        for (const QString &path : waiting) {
            const auto it = m_files.find(fileKey(path));
            if (it != m_files.end()) {
                it->current = false; // read again, although the file has not changed
                reloadFile(path, report);
            }
        }
    }
}

void VCardAllContactsMonitor::forgetFile(const QString &path, bool report)
{
    const QByteArray file = fileKey(path);
    const auto it = m_files.find(file);
    if (it == m_files.end()) {
        return;
    }
    const QStringList uris = urisOf(file, *it);
    m_files.erase(it);
    m_moreUris.remove(file);
    dropContacts(uris, report);
}

void VCardAllContactsMonitor::onDirectoryChanged(const QString &path)
{
    if (m_loading) {
        m_deferred.append({true, path});
        return;
    }
    const PassGuard pass(m_warnings);
    // Folders above the missing ones are watched only to see them come, not read.
    if (isInFolders(path)) {
        // Files that went away with a rename or a removal, here or below; first, so that a
        // file moved into a new sub-folder does not meet its own cards under the old name.
        const QByteArray prefix = fileKey(path + QLatin1Char('/'));
        QStringList gone;
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            if (it.key().startsWith(prefix)) {
                const QString file = QString::fromUtf8(it.key());
                if (!QFileInfo::exists(file)) {
                    gone.append(file);
                }
            }
        }
        for (const QString &file : qAsConst(gone)) {
            forgetFile(file, true);
        }
        if (!QFileInfo(path).isDir()) {
            m_watcher.removeFolder(path);
        } else {
            scanFolder(path, true);
        }
    }
    // A folder that went (a sync program may remove and make it again), or one that came.
    for (const QString &folder : qAsConst(m_folders)) {
        if (!m_missing.contains(folder) && !QFileInfo(folder).isDir()) {
            if (m_watcher.isWatching(folder)) {
                m_watcher.removeFolder(folder);
            }
            m_missing.append(folder);
        }
    }
    watchMissingFolders(true);
}

void VCardAllContactsMonitor::onFileChanged(const QString &path)
{
    if (m_loading && !m_files.contains(fileKey(path))) {
        // Its turn may still come with what was read before the change.
        m_deferred.append({false, path});
        return;
    }
    const PassGuard pass(m_warnings);
    if (VCardScan::isVCardFile(path) && isInFolders(path)) {
        reloadFile(path, true);
    }
}

bool VCardAllContactsMonitor::writeDocument(const QString &path, const QByteArray &document, VCardReader::Encoding encoding)
{
    const QByteArray raw = VCardReader::toFileBytes(document, encoding);
    QString error;
    struct stat written;
    if (!VCardFiles::replace(path, raw, nullptr, &error, &written)) {
        qCWarning(VCARD_LOG) << "Cannot write" << path << ":" << error;
        return false;
    }
    // Reports what changed now; when the watcher's notice comes, the bytes are already known.
    takeRead(path, fileKey(path), VCardFiles::written(raw, written), true);
    return true;
}

bool VCardAllContactsMonitor::holds(const QString &path, const VCardContact *contact) const
{
    const QByteArray file = fileKey(path);
    const auto state = m_files.constFind(file);
    if (state == m_files.cend()) {
        return false;
    }
    const QStringList uris = urisOf(file, *state);
    return std::any_of(uris.cbegin(), uris.cend(), [&](const QString &uri) { return m_contacts.value(uri).data() == contact; });
}

bool VCardAllContactsMonitor::editContact(VCardContact *contact, const QString &key, const QVariant &value)
{
    // Another program may have rewritten the file since we read it, and the watcher has not
    // told us yet: edit what is on disk now. Reading it again may drop the record.
    const AbstractContact::Ptr keep(contact);
    const QString path = contact->path();
    reloadFile(path, true);
    if (!holds(path, contact)) {
        qCWarning(VCARD_LOG) << "Cannot change" << key << ": the card is no longer in" << path;
        return false;
    }
    const FileState &state = m_files[fileKey(path)];
    const QByteArray document = state.document;
    const VCardReader::Encoding encoding = state.encoding;
    const QByteArray edited = VCardEdit::edited(document, *contact, key, value);
    if (edited.isNull()) {
        return false;
    }
    if (edited == document) {
        return true;
    }
    // Cards known by their content (their file could not be given UIDs when it was read) get
    // the UIDs they are known by now, or this change would give this one another identity.
    return writeDocument(path, VCardIdentity::keepingUids(document, edited, path), encoding);
}

bool VCardAllContactsMonitor::addContact(const QVariantMap &properties)
{
    if (m_folders.isEmpty()) {
        qCWarning(VCARD_LOG) << "Cannot add a contact: no vCard folder";
        return false;
    }
    const QString folder = m_folders.first();
    if (!QDir().mkpath(folder)) {
        qCWarning(VCARD_LOG) << "Cannot add a contact: cannot create" << folder;
        return false;
    }
    watchMissingFolders(true);
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return writeDocument(folder + QLatin1Char('/') + uid + QLatin1String(".vcf"), VCardEdit::newCard(uid, properties), VCardReader::Encoding::Utf8);
}

bool VCardAllContactsMonitor::deleteContact(const QString &uri)
{
    const AbstractContact::Ptr contact = m_contacts.value(uri);
    if (!contact) {
        return false;
    }
    const QString path = record(contact)->path();
    // As in editContact(): delete from what is on disk now, not from the file as we read it.
    reloadFile(path, true);
    if (m_contacts.value(uri) != contact) {
        qCWarning(VCARD_LOG) << "Cannot delete" << uri << ": the card is no longer in" << path;
        return false;
    }
    // A card known by its content that another program changed has another URI now, so
    // the check above also keeps a changed card from being deleted under its old name.
    const QByteArray file = fileKey(path);
    const auto state = m_files.constFind(file);
    if (state == m_files.cend()) {
        return false;
    }
    if (!m_moreUris.contains(file)) {
        QString error;
        if (!VCardFiles::remove(path, &error)) {
            qCWarning(VCARD_LOG) << "Cannot delete" << path;
            return false;
        }
        forgetFile(path, true);
        return true;
    }
    return writeDocument(path, VCardEdit::withoutCard(state->document, record(contact)->card()), state->encoding);
}

void VCardAllContactsMonitor::recordChanged(const QString &path, const VCardContact *contact)
{
    const QByteArray file = fileKey(path);
    const auto state = m_files.constFind(file);
    if (state == m_files.cend()) {
        return;
    }
    const QStringList uris = urisOf(file, *state);
    for (const QString &uri : uris) {
        const AbstractContact::Ptr held = m_contacts.value(uri);
        if (held.data() == contact) {
            Q_EMIT contactChanged(uri, held);
            return;
        }
    }
}

}
