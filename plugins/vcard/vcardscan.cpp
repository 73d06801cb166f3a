#include "vcardscan.h"
#include "vcardcontact.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "vcard_debug.h"
#include "vcardidentity.h"

namespace Zelvo
{
VCardParsedFile VCardParsedFile::parse(const QString &path, const QByteArray &raw, const VCardReader::Warn &warn)
{
    VCardReader::Encoding encoding = VCardReader::Encoding::Utf8;
    const QByteArray document = VCardReader::fromFileBytes(raw, &encoding);
    VCardParsedFile parsed = of(document, VCardReader::parse(document, path, warn));
    parsed.raw = raw;
    parsed.encoding = encoding;
    return parsed;
}

VCardParsedFile VCardParsedFile::of(const QByteArray &document, const QList<VCardCard> &cards)
{
    VCardParsedFile parsed;
    parsed.document = document;
    parsed.uids = VCardIdentity::uids(cards, &parsed.missingUids);
    parsed.cards.reserve(cards.size());
    parsed.uris.reserve(cards.size());
    parsed.names.reserve(cards.size());
    for (int i = 0; i < cards.size(); ++i) {
        parsed.cards.append(VCardCompactCard(cards.at(i)));
        parsed.uris.append(VCardIdentity::uri(parsed.uids.at(i)));
        parsed.names.append(VCardContact::nameOf(cards.at(i)));
    }
    return parsed;
}

VCardScan::Sink::~Sink() = default;

VCardScan::VCardScan(Sink *sink)
    : m_sink(sink)
{
}

VCardScan::~VCardScan()
{
    handOver();
}

QByteArray VCardScan::utf8Path(const QString &path)
{
    // Held for every file: toUtf8() would leave room for three bytes a character. Paths may be
    // long (deep folders): one pass that the compiler can widen, then Qt's own conversion.
    const ushort *units = path.utf16();
    ushort all = 0;
    for (int i = 0, n = path.size(); i < n; ++i) {
        all |= units[i];
    }
    if (all < 0x80) {
        return path.toLatin1();
    }
    QByteArray bytes = path.toUtf8();
    bytes.squeeze();
    return bytes;
}

bool VCardScan::isVCardFile(const QString &name)
{
    return name.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive);
}

namespace
{
// Whether the name's own bytes end as a card's do: in any encoding a folder's names come in,
// text that ends in ".vcf" is these bytes.
bool hasVCardSuffix(const QByteArray &name)
{
    return name.size() >= 4 && qstrnicmp(name.constData() + name.size() - 4, ".vcf", 4) == 0;
}

bool isAscii(const QByteArray &name)
{
    return std::all_of(name.cbegin(), name.cend(), [](char c) { return uchar(c) < 0x80; });
}
}

void VCardScan::skipLink(Sink *sink, const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty() || sink->isInFolders(target)) {
        return; // a broken link, or one to what is read at its own place anyway
    }
    sink->warn(path, vcardMessage("Skipping", path, ": it leads to", target, ", outside the vCard folders"));
}

// Each step works through descriptors: its cost does not grow with the depth (a path of a
// thousand levels would be resolved again for every file), and a long chain does not need a
// descriptor per level.
void VCardScan::walk(const QString &folder, bool configured)
{
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (configured ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
            m_sink->warn(folder, vcardMessage("Cannot read the folder", folder, ":", qt_error_string(errno)));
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
        Level level{path, st.st_dev, st.st_ino, listFolder(dir, path)};
        levels.append(level);
        return true;
    };
    if (!enter(fd, folder)) {
        ::close(fd);
        return;
    }
    while (!levels.isEmpty()) {
        if (m_sink->isCancelled()) {
            ::close(fd);
            handOver();
            return;
        }
        Level &level = levels.last();
        if (level.next < level.subfolders.size()) {
            const QByteArray name = level.subfolders.at(level.next++);
            const QString path = level.path + QLatin1Char('/') + QFile::decodeName(name);
            const int child = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                if (errno == EACCES || errno == EMFILE || errno == ENFILE || errno == EIO) {
                    m_sink->warn(path, vcardMessage("Cannot read the folder", path, ":", qt_error_string(errno)));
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
                handOver();
                return;
            }
        }
        ::close(fd);
        fd = parent;
    }
    ::close(fd);
    handOver();
}

QList<QByteArray> VCardScan::listFolder(int fd, const QString &path)
{
    m_sink->watchFolder(path, fd);
    QList<QByteArray> subfolders;
    std::vector<QByteArray> files;
    bool ascii = true; // all the files' names: their bytes sort as their text does
    const int listed = ::dup(fd);
    DIR *dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!dir) {
        if (listed >= 0) {
            ::close(listed);
        }
        m_sink->warn(path, vcardMessage("Cannot read the folder", path, ":", qt_error_string(errno)));
        return subfolders;
    }
    ::rewinddir(dir);
    int seen = 0;
    while (const struct dirent *entry = ::readdir(dir)) {
        if (++seen % 256 == 0) {
            m_sink->mayPause();
        }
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
                skipLink(m_sink, path + QLatin1Char('/') + QFile::decodeName(name));
            }
        } else if (hasVCardSuffix(name)) {
            // Anything else named like a card (a FIFO, say) is looked at, and refused, without blocking.
            const bool plain = isAscii(name);
            if (plain || isVCardFile(QFile::decodeName(name))) {
                ascii = ascii && plain;
                files.push_back(name);
            }
        }
    }
    ::closedir(dir);
    // A stable order, so that of two cards with one identity the same one comes first every time:
    // that of the names' text. Sorting a large folder's names as text took a good part of the
    // time in which nothing else was read.
    std::vector<QString> names;
    if (ascii) {
        std::sort(files.begin(), files.end());
    } else {
        std::vector<QPair<QString, QByteArray>> decoded;
        decoded.reserve(files.size());
        for (const QByteArray &name : files) {
            decoded.push_back({QFile::decodeName(name), name});
        }
        std::sort(decoded.begin(), decoded.end(), [](const QPair<QString, QByteArray> &a, const QPair<QString, QByteArray> &b) { return a.first < b.first; });
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            files[i] = decoded[i].second;
            names.push_back(decoded[i].first);
        }
    }
    std::sort(subfolders.begin(), subfolders.end(), [](const QByteArray &a, const QByteArray &b) { return QFile::decodeName(a) < QFile::decodeName(b); });
    m_sink->listed(int(files.size()));
    m_sink->mayPause();
    // The files are handed over once a good number of them is waiting (and when the walk
    // ends), in the order of the walk; those not read before are read and parsed on several
    // cores first.
    const int held = ::dup(fd);
    const int needed = m_pending.size() + int(files.size());
    if (m_pending.capacity() < needed) {
        m_pending.reserve(std::max(needed, 2 * m_pending.capacity()));
    }
    const QString folderPath = path + QLatin1Char('/');
    // Paths in deep folders are long: the threads that read the files make theirs.
    const bool mayKnow = m_sink->mayKnowFiles();
    for (std::size_t i = 0; i < files.size(); ++i) {
        File listedFile;
        listedFile.folderPath = folderPath;
        listedFile.name = files[i];
        listedFile.folder = held >= 0 ? held : fd;
        if (mayKnow) {
            listedFile.path = folderPath + (ascii ? QString::fromLatin1(files[i]) : names[i]);
        }
        listedFile.wanted = !mayKnow || !m_sink->isKnown(listedFile.path);
        m_pending.append(std::move(listedFile));
    }
    if (held >= 0) {
        m_pendingFolders.append(held);
    }
    if (held < 0 || m_pending.size() >= 2048 || m_pendingFolders.size() >= 64) {
        handOver();
    }
    return subfolders;
}

void VCardScan::handOver()
{
    if (m_pending.isEmpty() && m_pendingFolders.isEmpty()) {
        return;
    }
    QVector<File> files;
    files.swap(m_pending);
    QVector<int> folders;
    folders.swap(m_pendingFolders);
    // In runs of a few thousand, so that the sink takes the first files of a large folder
    // while the next ones are read.
    const int run = 2048;
    for (int first = 0; first < files.size() && !m_sink->isCancelled(); first += run) {
        QVector<File> part;
        if (first == 0 && files.size() <= run) {
            part.swap(files);
        } else {
            part.reserve(std::min(run, int(files.size()) - first));
            std::move(files.begin() + first, files.begin() + std::min(int(files.size()), first + run), std::back_inserter(part));
        }
        prepare(&part);
        m_sink->takeFiles(part);
    }
    for (int fd : qAsConst(folders)) {
        ::close(fd);
    }
}

void VCardScan::prepare(QVector<File> *files) const
{
    QVector<File *> wanted;
    for (File &file : *files) {
        if (file.wanted) {
            wanted.append(&file);
        }
    }
    const auto prepareOne = [this](File *file) {
        if (file->path.isNull()) {
            file->path = file->folderPath + QFile::decodeName(file->name);
        }
        m_sink->mayPause();
        if (m_sink->isCancelled()) {
            return;
        }
        file->key = utf8Path(file->path);
        file->read = VCardFiles::read(file->folder, file->name, MaxFileBytes);
        if (file->read.error == 0 && file->read.regular && !file->read.tooLarge) {
            file->parsed = VCardParsedFile::parse(file->path, file->read.bytes, [file](const QString &message) { file->warnings.append(message); });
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
            prepareOne(wanted.at(i));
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

}
