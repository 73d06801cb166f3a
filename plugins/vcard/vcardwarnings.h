#ifndef ZELVO_VCARDWARNINGS_H
#define ZELVO_VCARDWARNINGS_H

#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QVector>

namespace Zelvo
{
/**
 * Holds back floods of warnings about the user's files, and says how many it left out.
 *
 * - One reading of a file shows at most PerRead warnings about it, then one line with the
 *   number of the others.
 * - A file shows at most PerFile lines until it reads without a warning, or a minute after it
 *   reached that number; then one line tells how many were left out meanwhile. So a broken
 *   file that a program rewrites thousands of times says so a few times, not thousands.
 * - One pass (the first load, or what one change on disk makes the source read) shows at most
 *   PerPass lines in all, then the number of the others.
 */
class VCardWarnings
{
public:
    static const int PerRead = 10;
    static const int PerFile = 30;
    static const int PerPass = 100;

    VCardWarnings();
    /** Tells what is still held back. */
    ~VCardWarnings();

    void beginPass();
    void endPass();

    /** A reading of the file at @p path; readings nest (one file's change can make another read). */
    void beginRead(const QString &path);
    void endRead();

    /** A warning about the file at @p path; logged now, or counted. */
    void warn(const QString &path, const QString &message);

private:
    struct File
    {
        int shown = 0;
        int heldBack = 0; // since the file reached PerFile
        QElapsedTimer full; // since it reached PerFile
    };
    struct Read
    {
        QString path;
        int warnings = 0;
        int heldBack = 0;
    };

    /** Shows a line unless the pass has shown enough. */
    void show(const QString &message);
    void release(const QString &path, File &file);

    QHash<QString, File> m_files;
    QVector<Read> m_reads;
    int m_passDepth = 0;
    int m_passShown = 0;
    int m_passHeldBack = 0;
};

}

#endif
