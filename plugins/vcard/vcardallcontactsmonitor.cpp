#include "vcardallcontactsmonitor.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "vcard_debug.h"
#include "vcardidentity.h"
#include "vcardwriter.h"

namespace Zelvo
{
namespace
{
const qint64 MaxFileBytes = 64 * 1024 * 1024;

bool isVCardFile(const QString &name)
{
    return name.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive);
}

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

// Vocabulary keys whose vCard property has another name.
QByteArray propertyForKey(const QString &key)
{
    if (key == AbstractContact::NameProperty) {
        return "FN";
    }
    if (key == AbstractContact::EmailProperty || key == AbstractContact::AllEmailsProperty) {
        return "EMAIL";
    }
    if (key == AbstractContact::PhoneNumberProperty || key == AbstractContact::AllPhoneNumbersProperty) {
        return "TEL";
    }
    if (key == AbstractContact::GroupsProperty) {
        return "CATEGORIES";
    }
    if (key == AbstractContact::PictureProperty) {
        return "PHOTO";
    }
    return QByteArray();
}

QByteArray newCard(const QString &uid, const QVariantMap &properties)
{
    const QByteArray version("3.0");
    const QByteArray eol("\r\n");
    auto line = [&](const QByteArray &name, const QString &escapedValue, const VCardWriter::Parameters &params = {}) {
        return VCardWriter::contentLine(QByteArray(), name, params, escapedValue, version, eol);
    };
    auto values = [&](const QString &single, const QString &all) {
        QStringList list = properties.value(all).toStringList();
        const QString one = properties.value(single).toString().trimmed();
        if (!one.isEmpty() && !list.contains(one)) {
            list.prepend(one);
        }
        return list;
    };

    const QString name = properties.value(AbstractContact::NameProperty).toString().trimmed();
    QByteArray card = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    card += line("UID", VCardWriter::escapeText(uid, version));
    card += line("FN", VCardWriter::escapeText(name, version));
    // N is required in 3.0; the last word of the name is the best guess at the family name.
    const int space = name.lastIndexOf(QLatin1Char(' '));
    const QStringList n = {name.mid(space + 1), space > 0 ? name.left(space) : QString(), QString(), QString(), QString()};
    QStringList escapedN;
    for (const QString &part : n) {
        escapedN.append(VCardWriter::escapeText(part, version));
    }
    card += line("N", escapedN.join(QLatin1Char(';')));
    for (const QString &email : values(AbstractContact::EmailProperty, AbstractContact::AllEmailsProperty)) {
        card += line("EMAIL", VCardWriter::escapeText(email, version), {{"TYPE", "INTERNET"}});
    }
    for (const QString &number : values(AbstractContact::PhoneNumberProperty, AbstractContact::AllPhoneNumbersProperty)) {
        card += line("TEL", VCardWriter::escapeText(number, version));
    }
    const QStringList groups = properties.value(AbstractContact::GroupsProperty).toStringList();
    if (!groups.isEmpty()) {
        card += line("CATEGORIES", VCardWriter::escapeList(groups, version));
    }
    const QVariant picture = properties.value(AbstractContact::PictureProperty);
    if (picture.userType() == QMetaType::QUrl) {
        card += line("PHOTO", picture.toUrl().toString(), {{"VALUE", "uri"}});
    } else if (picture.isValid()) {
        const QImage image = qvariant_cast<QImage>(picture);
        if (!image.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            card += line("PHOTO", QString::fromLatin1(png.toBase64()), {{"ENCODING", "b"}, {"TYPE", "PNG"}});
        }
    }
    // Anything else under its vCard name, as text.
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        static const QStringList handled = {QStringLiteral("uid"), QStringLiteral("version"), QStringLiteral("fn"), QStringLiteral("n"),
            AbstractContact::VCardProperty, AbstractContact::PresenceProperty};
        const QString &key = it.key();
        if (!propertyForKey(key).isEmpty() || handled.contains(key) || key.startsWith(QLatin1String("all-")) || key.isEmpty()) {
            continue;
        }
        const bool plainName = std::all_of(key.cbegin(), key.cend(), [](QChar c) {
            return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
        });
        if (plainName && it.value().canConvert<QString>()) {
            card += line(key.toUpper().toLatin1(), VCardWriter::escapeText(it.value().toString(), version));
        }
    }
    card += "END:VCARD\r\n";
    return card;
}
}

// A file's cards as read, before the monitor matches them with its records.
struct VCardAllContactsMonitor::ParsedFile
{
    QByteArray raw;
    QByteArray document;
    VCardReader::Encoding encoding = VCardReader::Encoding::Utf8;
    QList<VCardCard> cards;
    QStringList uids; // per card, its own or the one its content gives
    bool missingUids = false;
};

// A file read, and parsed, before its turn comes: see readFolder().
struct VCardAllContactsMonitor::Prepared
{
    QString path;
    QByteArray name; // in its folder
    int folder = -1; // open until the file is taken
    bool wanted = false;
    bool done = false; // read (and parsed if it could be)
    bool parsedHere = false;
    VCardFiles::Read read;
    ParsedFile parsed;
    QStringList warnings; // of the parse, shown when the file is taken
};

VCardAllContactsMonitor::VCardAllContactsMonitor(const QStringList &folders)
{
    connect(&m_watcher, &VCardFolderWatcher::folderChanged, this, &VCardAllContactsMonitor::onDirectoryChanged);
    connect(&m_watcher, &VCardFolderWatcher::fileChanged, this, &VCardAllContactsMonitor::onFileChanged);
    m_uidTimer.setSingleShot(true);
    m_uidTimer.setInterval(0);
    connect(&m_uidTimer, &QTimer::timeout, this, &VCardAllContactsMonitor::writeQueuedUids);
    // Known by their real place: what lies inside them is judged by its real place too.
    for (const QString &folder : folders) {
        const QString real = QFileInfo(folder).canonicalFilePath();
        m_folders.append(real.isEmpty() ? folder : real);
    }
    m_folders.removeDuplicates();
    const PassGuard pass(m_warnings);
    for (const QString &folder : qAsConst(m_folders)) {
        if (QFileInfo(folder).isDir()) {
            scanFolder(folder, false);
        } else {
            // Normal before the first contact is added.
            qCDebug(VCARD_LOG) << "No vCard folder" << folder;
            m_missing.append(folder);
        }
    }
    watchMissingFolders(false);
    emitInitialFetchComplete(true);
}

VCardAllContactsMonitor::~VCardAllContactsMonitor() = default;

QMap<QString, AbstractContact::Ptr> VCardAllContactsMonitor::contacts()
{
    return m_contacts;
}

void VCardAllContactsMonitor::skipLink(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty() || isInFolders(target)) {
        return; // a broken link, or one to what is read at its own place anyway
    }
    m_warnings.warn(path, vcardMessage("Skipping", path, ": it leads to", target, ", outside the vCard folders"));
}

// Walks the tree below folder with one folder open at a time, by descriptor: the cost of
// each step does not grow with the depth (a path of a thousand levels would be resolved
// again for every file), and a long chain does not need a descriptor per level. Symbolic
// links are not followed: what they lead to inside the folders is read at its own place, and
// nothing outside is read at all. A folder seen twice (a bind mount of its own parent) is
// left the second time.
void VCardAllContactsMonitor::scanFolder(const QString &folder, bool report)
{
    walkFolder(folder, report);
    takePendingFiles(report);
}

void VCardAllContactsMonitor::walkFolder(const QString &folder, bool report)
{
    const bool configured = m_folders.contains(folder);
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (configured ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
            m_warnings.warn(folder, vcardMessage("Cannot read the folder", folder, ":", qt_error_string(errno)));
        }
        return;
    }
    struct Level
    {
        QString path;
        dev_t device;
        ino_t inode;
        QList<QByteArray> subfolders;
        int next = 0;
    };
    QSet<QPair<quint64, quint64>> seen;
    QVector<Level> levels;
    auto enter = [&](int dir, const QString &path) {
        struct stat st;
        if (::fstat(dir, &st) != 0 || seen.contains({quint64(st.st_dev), quint64(st.st_ino)})) {
            return false;
        }
        seen.insert({quint64(st.st_dev), quint64(st.st_ino)});
        Level level{path, st.st_dev, st.st_ino, readFolder(dir, path, report)};
        levels.append(level);
        return true;
    };
    if (!enter(fd, folder)) {
        ::close(fd);
        return;
    }
    while (!levels.isEmpty()) {
        Level &level = levels.last();
        if (level.next < level.subfolders.size()) {
            const QByteArray name = level.subfolders.at(level.next++);
            const QString path = level.path + QLatin1Char('/') + QFile::decodeName(name);
            const int child = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                if (errno == EACCES || errno == EMFILE || errno == ENFILE || errno == EIO) {
                    m_warnings.warn(path, vcardMessage("Cannot read the folder", path, ":", qt_error_string(errno)));
                }
                continue;
            }
            if (enter(child, path)) {
                ::close(fd);
                fd = child;
            } else {
                ::close(child);
            }
            continue;
        }
        levels.removeLast();
        if (levels.isEmpty()) {
            break;
        }
        // Back up through "..", which is the folder we came from unless it was moved meanwhile.
        const Level &above = levels.last();
        int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (parent >= 0 && (::fstat(parent, &st) != 0 || st.st_dev != above.device || st.st_ino != above.inode)) {
            ::close(parent);
            parent = -1;
        }
        if (parent < 0) {
            parent = ::open(QFile::encodeName(above.path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (parent < 0 || ::fstat(parent, &st) != 0 || st.st_dev != above.device || st.st_ino != above.inode) {
                // Moved away while we read it; its watch reports it at its new place, if that is inside.
                if (parent >= 0) {
                    ::close(parent);
                }
                levels.clear();
                ::close(fd);
                return;
            }
        }
        ::close(fd);
        fd = parent;
    }
    ::close(fd);
}

QList<QByteArray> VCardAllContactsMonitor::readFolder(int fd, const QString &path, bool report)
{
    m_watcher.addFolder(path, fd);
    QList<QByteArray> subfolders;
    QList<QPair<QString, QByteArray>> files;
    const int listed = ::dup(fd);
    DIR *dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0) {
            ::close(listed);
        }
        m_warnings.warn(path, vcardMessage("Cannot read the folder", path, ":", qt_error_string(errno)));
        return subfolders;
    }
    ::rewinddir(dir);
    while (const struct dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            subfolders.append(name);
        } else if (type == DT_LNK) {
            struct stat target;
            if (::fstatat(fd, name.constData(), &target, 0) == 0 && (S_ISDIR(target.st_mode) || isVCardFile(QFile::decodeName(name)))) {
                skipLink(path + QLatin1Char('/') + QFile::decodeName(name));
            }
        } else if (isVCardFile(QFile::decodeName(name))) {
            // Anything else named like a card (a FIFO, say) is looked at, and refused, without blocking.
            files.append({QFile::decodeName(name), name});
        }
    }
    ::closedir(dir);
    // A stable order, so that of two cards with one identity the same one comes first every time.
    std::sort(files.begin(), files.end(), [](const QPair<QString, QByteArray> &a, const QPair<QString, QByteArray> &b) { return a.first < b.first; });
    std::sort(subfolders.begin(), subfolders.end(), [](const QByteArray &a, const QByteArray &b) { return QFile::decodeName(a) < QFile::decodeName(b); });
    // The files are taken once a good number of them is waiting (and when the walk ends), in
    // the order of the walk; those not read before are read and parsed on several cores first.
    const int held = ::dup(fd);
    for (const auto &file : qAsConst(files)) {
        Prepared prepared;
        prepared.path = path + QLatin1Char('/') + file.first;
        prepared.name = file.second;
        prepared.folder = held >= 0 ? held : fd;
        prepared.wanted = !m_files.contains(prepared.path);
        m_pending.append(prepared);
    }
    if (held >= 0) {
        m_pendingFolders.append(held);
    }
    if (held < 0 || m_pending.size() >= 2048 || m_pendingFolders.size() >= 64) {
        takePendingFiles(report);
    }
    return subfolders;
}

void VCardAllContactsMonitor::takePendingFiles(bool report)
{
    QVector<Prepared> files;
    files.swap(m_pending);
    QVector<int> folders;
    folders.swap(m_pendingFolders);
    prepareFiles(&files);
    for (Prepared &file : files) {
        if (file.done) {
            takeFile(file.path, std::move(file.read), report, &file);
            continue;
        }
        const auto state = m_files.constFind(file.path);
        if (state != m_files.cend()) {
            struct stat st;
            if (::fstatat(file.folder, file.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size == state->size
                && nanoseconds(st.st_mtim) == state->modified) {
                continue;
            }
        }
        takeFile(file.path, VCardFiles::read(file.folder, file.name, MaxFileBytes), report);
    }
    for (int fd : qAsConst(folders)) {
        ::close(fd);
    }
}

void VCardAllContactsMonitor::prepareFiles(QVector<Prepared> *files)
{
    QVector<Prepared *> wanted;
    for (Prepared &file : *files) {
        if (file.wanted) {
            wanted.append(&file);
        }
    }
    const auto prepare = [](Prepared *file) {
        file->read = VCardFiles::read(file->folder, file->name, MaxFileBytes);
        if (file->read.error == 0 && file->read.regular && !file->read.tooLarge) {
            file->parsed = parseFile(file->path, file->read.bytes, [file](const QString &message) { file->warnings.append(message); });
            file->parsedHere = true;
        }
        file->done = true;
    };
    cpu_set_t cpus;
    const int cores = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    // Threads pay off only for a good number of files; a few are read right away.
    const int threads = std::min({cores, 8, int(wanted.size() / 32)});
    std::atomic<int> next{0};
    const auto work = [&] {
        for (int i = next++; i < wanted.size(); i = next++) {
            prepare(wanted.at(i));
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread &thread : pool) {
        thread.join();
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
    return std::any_of(m_folders.cbegin(), m_folders.cend(),
        [&](const QString &folder) { return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/')); });
}

VCardAllContactsMonitor::ParsedFile VCardAllContactsMonitor::parseFile(const QString &path, const QByteArray &raw, const VCardReader::Warn &warn)
{
    ParsedFile parsed;
    parsed.raw = raw;
    parsed.document = VCardReader::fromFileBytes(parsed.raw, &parsed.encoding);
    parsed.cards = VCardReader::parse(parsed.document, path, warn);
    parsed.uids = VCardIdentity::uids(parsed.cards);
    parsed.missingUids = std::any_of(parsed.cards.cbegin(), parsed.cards.cend(), [](const VCardCard &card) { return VCardIdentity::uid(card).isEmpty(); });
    return parsed;
}

void VCardAllContactsMonitor::reloadFile(const QString &path, bool report)
{
    takeFile(path, VCardFiles::read(path, MaxFileBytes), report);
}

void VCardAllContactsMonitor::takeFile(const QString &path, VCardFiles::Read read, bool report, Prepared *prepared)
{
    const ReadGuard guard(m_warnings, path);
    if (read.error == ELOOP) {
        skipLink(path);
        forgetFile(path, report);
        return;
    }
    if (read.error != 0) {
        if (read.error != ENOENT) {
            m_warnings.warn(path, vcardMessage("Cannot read", path, ":", qt_error_string(read.error)));
        }
        forgetFile(path, report);
        return;
    }
    if (!read.regular) {
        forgetFile(path, report);
        return;
    }
    FileState &state = m_files[path];
    const bool stampChanged = state.size != read.status.st_size || state.modified != nanoseconds(read.status.st_mtim);
    state.size = read.status.st_size;
    state.modified = nanoseconds(read.status.st_mtim);
    if (read.tooLarge) {
        if (stampChanged) {
            m_warnings.warn(path, vcardMessage("Skipping", path, ": larger than 64 MiB"));
        }
        state.raw.clear();
        state.document.clear();
        state.cardCount = 0;
        const QStringList uris = state.uris;
        state.uris.clear();
        dropContacts(uris, report);
        return;
    }
    if (read.bytes == state.raw && !state.raw.isNull()) {
        return;
    }

    ParsedFile parsed;
    if (prepared && prepared->parsedHere) {
        parsed = std::move(prepared->parsed);
        for (const QString &message : qAsConst(prepared->warnings)) {
            m_warnings.warn(path, message);
        }
    } else {
        parsed = parseFile(path, read.bytes, [&](const QString &message) { m_warnings.warn(path, message); });
    }
    if (parsed.missingUids) {
        giveUids(path, read, parsed);
    }
    state.raw = parsed.raw;
    state.document = parsed.document;
    state.encoding = parsed.encoding;
    state.cardCount = parsed.cards.size();
    state.size = read.status.st_size;
    state.modified = nanoseconds(read.status.st_mtim);
    takeCards(path, parsed.cards, parsed.uids, report);
}

void VCardAllContactsMonitor::giveUids(const QString &path, const VCardFiles::Read &read, const ParsedFile &parsed)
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
    const auto state = m_files.find(path);
    if (state == m_files.end()) {
        return;
    }
    // Only onto the file as it was read; a change since then is read on its own notice.
    const VCardFiles::Read read = VCardFiles::read(path, MaxFileBytes);
    if (read.error != 0 || !read.regular || read.tooLarge || read.bytes != state->raw) {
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
    if (!VCardFiles::replace(path, raw, &read.status, &why) || ::stat(QFile::encodeName(path).constData(), &written) != 0) {
        tellKnownByContent(path, why);
        return;
    }
    qCDebug(VCARD_LOG) << "Wrote UIDs into the cards without one in" << path;
    state->raw = raw;
    state->document = document;
    state->size = written.st_size;
    state->modified = nanoseconds(written.st_mtim);
    // The same URIs; the records take the new lines (and text), which is reported as a change.
    const QList<VCardCard> updated = VCardReader::parse(document, path, [](const QString &) {});
    state->cardCount = updated.size();
    takeCards(path, updated, VCardIdentity::uids(updated), true);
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

void VCardAllContactsMonitor::takeCards(const QString &path, const QList<VCardCard> &cards, const QStringList &uids, bool report)
{
    FileState &state = m_files[path];
    const QByteArray &document = state.document;
    const QStringList oldUris = state.uris;
    QStringList uris;
    QSet<QString> seen;
    QList<QPair<QString, AbstractContact::Ptr>> added;
    QList<QPair<QString, AbstractContact::Ptr>> changed;
    // Held by another card: read from another file, or earlier in this one.
    auto taken = [&](const QString &uri) {
        const AbstractContact::Ptr holder = m_contacts.value(uri);
        return seen.contains(uri) || (holder && record(holder)->path() != path);
    };
    for (int i = 0; i < cards.size(); ++i) {
        const VCardCard &card = cards.at(i);
        const QString uid = uids.at(i);
        const QString plain = VCardIdentity::uri(uid);
        QString uri = plain;
        if (taken(plain)) {
            const AbstractContact::Ptr holder = m_contacts.value(plain);
            const QString other = seen.contains(plain) || !holder ? path : record(holder)->path();
            const QString folder = folderOf(path);
            const QString below = path.startsWith(folder + QLatin1Char('/')) ? path.mid(folder.size() + 1) : path;
            const QString apart = plain + QLatin1String("?in=") + QString::fromLatin1(QUrl::toPercentEncoding(below, "/-._~"));
            uri = apart;
            for (int n = 2; taken(uri); ++n) {
                uri = apart + QLatin1String("&n=") + QString::number(n);
            }
            m_warnings.warn(
                path, vcardMessage("The card in", path, "line", card.line, "has the UID", uid, "of a card in", other, "; it is kept apart as", uri));
            if (!m_shadowed.contains(plain, path)) {
                m_shadowed.insert(plain, path);
            }
        }
        const QByteArray text = document.mid(card.begin, card.end - card.begin);
        const AbstractContact::Ptr existing = m_contacts.value(uri);
        seen.insert(uri);
        uris.append(uri);
        if (existing) {
            const bool textChanged = record(existing)->text() != text;
            record(existing)->update(card, text);
            if (textChanged) {
                changed.append({uri, existing});
            }
        } else {
            auto *contact = new VCardContact(this, path);
            contact->update(card, text);
            AbstractContact::Ptr ptr(contact);
            m_contacts.insert(uri, ptr);
            added.append({uri, ptr});
        }
    }
    state.uris = uris;
    QStringList removed;
    for (const QString &uri : oldUris) {
        if (!seen.contains(uri)) {
            removed.append(uri);
        }
    }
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
        m_contacts.remove(uri);
        if (report) {
            Q_EMIT contactRemoved(uri);
        }
    }
    // A card that lost an identity conflict to one of these takes its place.
    for (const QString &uri : uris) {
        const QStringList waiting = m_shadowed.values(uri);
        m_shadowed.remove(uri);
        for (const QString &path : waiting) {
            const auto it = m_files.find(path);
            if (it != m_files.end()) {
                it->raw = QByteArray(); // read again, although the file has not changed
                reloadFile(path, report);
            }
        }
    }
}

void VCardAllContactsMonitor::forgetFile(const QString &path, bool report)
{
    const auto it = m_files.find(path);
    if (it == m_files.end()) {
        return;
    }
    const QStringList uris = it->uris;
    m_files.erase(it);
    dropContacts(uris, report);
}

void VCardAllContactsMonitor::onDirectoryChanged(const QString &path)
{
    const PassGuard pass(m_warnings);
    // Folders above the missing ones are watched only to see them come, not read.
    if (isInFolders(path)) {
        // Files that went away with a rename or a removal, here or below; first, so that a
        // file moved into a new sub-folder does not meet its own cards under the old name.
        const QString prefix = path + QLatin1Char('/');
        QStringList gone;
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            if (it.key().startsWith(prefix) && !QFileInfo::exists(it.key())) {
                gone.append(it.key());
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
    const PassGuard pass(m_warnings);
    if (isVCardFile(path) && isInFolders(path)) {
        reloadFile(path, true);
    }
}

bool VCardAllContactsMonitor::writeDocument(const QString &path, const QByteArray &document, VCardReader::Encoding encoding)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(VCARD_LOG) << "Cannot write" << path << ":" << file.errorString();
        return false;
    }
    file.write(VCardReader::toFileBytes(document, encoding));
    if (!file.commit()) {
        qCWarning(VCARD_LOG) << "Cannot write" << path << ":" << file.errorString();
        return false;
    }
    // Reports what changed now; when the watcher's notice comes, the bytes are already known.
    reloadFile(path, true);
    return true;
}

bool VCardAllContactsMonitor::editContact(VCardContact *contact, const QString &key, const QVariant &value)
{
    // Another program may have rewritten the file since we read it, and the watcher has not
    // told us yet: edit what is on disk now. Reading it again may drop the record.
    const AbstractContact::Ptr keep(contact);
    reloadFile(contact->path(), true);
    const auto state = m_files.constFind(contact->path());
    const bool held = state != m_files.cend()
        && std::any_of(state->uris.cbegin(), state->uris.cend(), [&](const QString &uri) { return m_contacts.value(uri).data() == contact; });
    if (!held) {
        qCWarning(VCARD_LOG) << "Cannot change" << key << ": the card is no longer in" << contact->path();
        return false;
    }
    const QByteArray propertyName = propertyForKey(key);
    if (propertyName.isEmpty() || key == AbstractContact::PictureProperty || key == AbstractContact::AllEmailsProperty
        || key == AbstractContact::AllPhoneNumbersProperty) {
        qCWarning(VCARD_LOG) << "Cannot change" << key << "of a vCard; only name, email, phoneNumber and all-groups";
        return false;
    }
    const QByteArray &document = state->document;
    const VCardCard &card = contact->card();
    const QByteArray version = card.version();
    const QByteArray eol = VCardWriter::lineEnding(document, card);
    QList<VCardWriter::Edit> edits;

    auto lineFor = [&](const VCardEntry *like, const QString &escapedValue) {
        return like ? VCardWriter::contentLine(like->group, like->name, like->params, escapedValue, version, eol)
                    : VCardWriter::contentLine(QByteArray(), propertyName, {}, escapedValue, version, eol);
    };
    // Replaces the line of target, or adds one before END; a null value removes the line.
    auto put = [&](const VCardEntry *target, const QString &escapedValue) {
        if (target) {
            edits.append({target->begin, target->end, escapedValue.isNull() ? QByteArray() : lineFor(target, escapedValue)});
        } else if (!escapedValue.isNull()) {
            const int at = card.endLineBegin;
            const bool needsBreak = at > 0 && document[int(at - 1)] != '\n' && document[int(at - 1)] != '\r';
            edits.append({at, at, (needsBreak ? eol : QByteArray()) + lineFor(nullptr, escapedValue)});
        }
    };

    if (key == AbstractContact::GroupsProperty) {
        const QStringList groups = value.toStringList();
        const QList<const VCardEntry *> existing = card.findAll("CATEGORIES");
        put(existing.value(0), groups.isEmpty() ? QString() : VCardWriter::escapeList(groups, version));
        for (int i = 1; i < existing.size(); ++i) {
            put(existing.at(i), QString());
        }
    } else {
        const QString text = value.toString().trimmed();
        if (key == AbstractContact::NameProperty && text.isEmpty()) {
            qCWarning(VCARD_LOG) << "Refusing to give the card in" << contact->path() << "an empty name";
            return false;
        }
        const VCardEntry *target = key == AbstractContact::NameProperty ? card.find("FN") : contact->preferredEntry(propertyName.constData());
        QString escaped = text.isEmpty() ? QString() : VCardWriter::escapeText(text, version);
        if (target && propertyName == "TEL" && !escaped.isNull() && target->text().trimmed().startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) {
            escaped = QLatin1String("tel:") + QString::fromLatin1(QUrl::toPercentEncoding(text, "+-.()/ ").replace(' ', "-"));
        }
        put(target, escaped);
    }
    QByteArray edited = VCardWriter::applyEdits(document, edits);
    if (edited == document) {
        return true;
    }
    // Cards known by their content (their file could not be given UIDs when it was read) get
    // the UIDs they are known by now, or this change would give this one another identity.
    const QList<VCardCard> before = VCardReader::parse(document, contact->path(), [](const QString &) {});
    const QStringList uids = VCardIdentity::uids(before);
    const QByteArray withUids = VCardIdentity::withUids(edited, VCardReader::parse(edited, contact->path(), [](const QString &) {}), uids);
    if (!withUids.isNull()) {
        edited = withUids;
    }
    return writeDocument(contact->path(), edited, state->encoding);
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
    return writeDocument(folder + QLatin1Char('/') + uid + QLatin1String(".vcf"), newCard(uid, properties), VCardReader::Encoding::Utf8);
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
    const auto state = m_files.constFind(path);
    if (state == m_files.cend()) {
        return false;
    }
    if (state->cardCount <= 1) {
        if (!QFile::remove(path)) {
            qCWarning(VCARD_LOG) << "Cannot delete" << path;
            return false;
        }
        forgetFile(path, true);
        return true;
    }
    const VCardCard &card = record(contact)->card();
    return writeDocument(path, VCardWriter::applyEdits(state->document, {{card.begin, card.end, QByteArray()}}), state->encoding);
}

}
