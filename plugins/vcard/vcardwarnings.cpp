/*
 * Each warning meets up to three limits on its way to the log: that of the reading it belongs to,
 * that of its file and that of the running pass. What a limit stops is counted, and the count is
 * reported later in a single line. Calls to beginRead() and endRead(), and to beginPass() and
 * endPass(), must pair up: takeLast() needs an open reading, and the pass reports its count only
 * when the depth returns to zero.
 */
#include "vcardwarnings.h"

#include <QDebug>

#include "vcard_debug.h"

namespace Zelvo
{
namespace
{
const qint64 QuietMilliseconds = 60 * 1000;
}

VCardWarnings::VCardWarnings() = default;

VCardWarnings::~VCardWarnings()
{
    for (auto it = m_files.begin(); it != m_files.end(); ++it) {
        release(it.key(), it.value());
    }
}

void VCardWarnings::beginPass()
{
    // Only the outermost pass resets the counters, so nested passes share one allowance of 100
    // lines.
    if (m_passDepth++ == 0) {
        m_passShown = 0;
        m_passHeldBack = 0;
    }
}

void VCardWarnings::endPass()
{
    if (--m_passDepth == 0 && m_passHeldBack > 0) {
        qCWarning(VCARD_LOG) << m_passHeldBack << "more warnings about the vCard folders left out";
        m_passHeldBack = 0;
    }
}

void VCardWarnings::beginRead(const QString &path)
{
    m_reads.append({path, 0, 0});
    if (m_files.isEmpty()) {
        return; // the common case: no file has warnings to its name
    }
    // A file that has been quiet for a while, or has shown enough for a minute, may speak again.
    const auto it = m_files.find(path);
    if (it != m_files.end() && it->shown >= PerFile && it->full.elapsed() > QuietMilliseconds) {
        release(path, *it);
    }
}

void VCardWarnings::endRead()
{
    const Read read = m_reads.takeLast();
    if (read.warnings == 0) {
        // Without making an entry for every file read (a path hashed three times, an allocation).
        const auto it = m_files.isEmpty() ? m_files.end() : m_files.find(read.path);
        if (it != m_files.end()) {
            release(read.path, *it);
            m_files.erase(it);
        }
        return;
    }
    File &file = m_files[read.path];
    if (read.heldBack > 0) {
        // Say a file gets 25 warnings in each of three readings. The first two show 10 lines and a
        // summary each, 22 in all; the third shows 8 more to reach 30, and its other 17 end up in
        // file.heldBack.
        if (file.shown < PerFile) {
            ++file.shown;
            show(QStringLiteral("%1 more warnings about \"%2\" left out").arg(read.heldBack).arg(read.path));
        } else {
            file.heldBack += read.heldBack;
        }
    }
}

void VCardWarnings::release(const QString &path, File &file)
{
    if (file.heldBack > 0) {
        show(QStringLiteral("%1 warnings about \"%2\" were left out while it kept changing").arg(file.heldBack).arg(path));
    }
    file = File();
}

void VCardWarnings::warn(const QString &path, const QString &message)
{
    Read *read = nullptr;
    // Searches from the innermost reading outwards, so a warning about an outer file still counts
    // for that file's own reading.
    for (int i = m_reads.size() - 1; i >= 0; --i) {
        if (m_reads.at(i).path == path) {
            read = &m_reads[i];
            break;
        }
    }
    if (read && ++read->warnings > PerRead) {
        ++read->heldBack;
        return;
    }
    File &file = m_files[path];
    if (file.shown >= PerFile) {
        ++file.heldBack;
        return;
    }
    if (++file.shown == PerFile) {
        file.full.start();
    }
    show(message);
}

void VCardWarnings::show(const QString &message)
{
    if (m_passDepth > 0 && m_passShown++ >= PerPass) {
        ++m_passHeldBack;
        return;
    }
    qCWarning(VCARD_LOG).noquote() << message;
}

}
