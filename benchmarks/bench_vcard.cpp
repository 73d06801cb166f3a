// Loading a folder of 10,000 one-card files against merely listing and reading them; and the
// same 10,000 cards spread over a chain of 1,000 nested folders against all in one folder.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include "vcarddatasource.h"

using namespace Zelvo;

namespace
{
const int FileCount = 10000;
const int Rounds = 5;
const double AllowedRatio = 3.0;
// FileCount divided by this gives the files per level, here 10000 / 1000 = 10. It must not exceed
// FileCount, or that integer division gives 0 and main takes a remainder by zero.
const int ChainLevels = 1000;
const double AllowedChainRatio = 1.5;

// About what a phone or a CardDAV server writes for an ordinary contact.
QByteArray cardFor(int i)
{
    const QByteArray n = QByteArray::number(i);
    // The street's string literal is split after \x9f because a hex escape takes in every hex
    // digit that follows, and the "e" of the street name is one. Joined up, the escape would no
    // longer stand for a single byte.
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Zelvo//bench//EN\r\nUID:bench-" + n + "\r\nFN:Person Number " + n + "\r\nN:Number " + n
        + ";Person;;;\r\nEMAIL;TYPE=INTERNET;TYPE=HOME:person" + n + "@example.org\r\nTEL;TYPE=CELL:+49 30 " + n
        + "\r\nADR;TYPE=HOME:;;Musterstra\xc3\x9f"
          "e "
        + n + ";Berlin;;10115;Germany\r\nCATEGORIES:Friends,Bench\r\nREV:2024-01-01T00:00:00Z\r\nEND:VCARD\r\n";
}

// The baseline. Returns nanoseconds for walking the tree and reading each .vcf file whole; a file
// that does not open is left out of count, which is how main notices it.
qint64 readAllFiles(const QString &folder, int *count)
{
    QElapsedTimer timer;
    timer.start();
    qint64 bytes = 0;
    *count = 0;
    QDirIterator it(folder, {QStringLiteral("*.vcf")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly)) {
            bytes += file.readAll().size();
            ++*count;
        }
    }
    const qint64 elapsed = timer.nsecsElapsed();
    Q_UNUSED(bytes);
    return elapsed;
}

// With withUid false the card is the same except that its UID line is cut out, so the two sets of
// files differ in nothing else.
bool writeCard(const QString &path, int i, bool withUid = true)
{
    QByteArray card = cardFor(i);
    if (!withUid) {
        const int uid = card.indexOf("UID:");
        // Removes up to and including the line feed, so no blank line stays behind: for card 7,
        // "UID:bench-7" and its CR LF make 13 bytes.
        card.remove(uid, card.indexOf('\n', uid) + 1 - uid);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(card) > 0;
}

// Returns nanoseconds from asking for the monitor until its contacts have been fetched and
// counted, the counterpart of readAllFiles.
qint64 loadSource(VCardDataSource *source, int *count)
{
    QElapsedTimer timer;
    timer.start();
    AllContactsMonitorPtr monitor = source->allContactsMonitor();
    // The first load runs on other threads and ends from the event loop.
    if (!monitor->isInitialFetchComplete()) {
        QEventLoop loop;
        // Connecting after the check loses no signal, since no event loop runs between the two.
        // Without the check, a monitor that had already finished would leave exec() waiting for a
        // signal that does not come again.
        QObject::connect(monitor.data(), &AllContactsMonitor::initialFetchComplete, &loop, &QEventLoop::quit);
        loop.exec();
    }
    *count = monitor->contacts().size();
    const qint64 elapsed = timer.nsecsElapsed();
    return elapsed;
}

// Sorts its own copy, so the caller's list keeps its order. The list must not be empty; of five
// values it takes index 2, the third smallest.
double median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return double(values.at(values.size() / 2));
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1String("/book");
    // Folders of a few hundred files, as synchronised address books tend to be.
    for (int i = 0; i < FileCount; ++i) {
        // Integer division gives 20 folders: cards 0 to 499 go to part0, 500 to 999 to part1, and
        // so on. Each folder is made when its first card comes up.
        const QString sub = folder + QLatin1String("/part") + QString::number(i / 500);
        if (i % 500 == 0) {
            QDir().mkpath(sub);
        }
        QFile file(sub + QLatin1String("/card") + QString::number(i) + QLatin1String(".vcf"));
        if (!file.open(QIODevice::WriteOnly) || file.write(cardFor(i)) < 0) {
            fprintf(stderr, "cannot write the test files\n");
            return 2;
        }
    }
    qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(folder));
    VCardDataSource source;

    int count = 0;
    readAllFiles(folder, &count); // warm the caches for both
    loadSource(&source, &count);

    QList<qint64> baseline;
    QList<qint64> ours;
    for (int round = 0; round < Rounds; ++round) {
        int read = 0;
        int loaded = 0;
        baseline.append(readAllFiles(folder, &read));
        ours.append(loadSource(&source, &loaded));
        // A time over fewer cards would flatter either side, so a wrong count ends the run with 2,
        // apart from the 1 that a missed ratio gives.
        if (read != FileCount || loaded != FileCount) {
            fprintf(stderr, "read %d files and loaded %d contacts, expected %d\n", read, loaded, FileCount);
            return 2;
        }
    }
    const double base = median(baseline);
    const double load = median(ours);
    const double ratio = load / base;
    printf("%d one-card files, median of %d rounds\n", FileCount, Rounds);
    // The medians are nanoseconds: 200,000,000 over 10,000 files is 20,000 ns, printed as 20.00
    // us.
    printf("QDirIterator + QFile::readAll: %8.2f us per file\n", base / FileCount / 1000);
    printf("vCard source, first load:      %8.2f us per file\n", load / FileCount / 1000);
    printf("ratio: %.2f (allowed %.1f)\n", ratio, AllowedRatio);

    // The same cards in one folder, and in a chain of folders, ten files a level.
    const QString flat = dir.path() + QLatin1String("/flat");
    const QString chain = dir.path() + QLatin1String("/chain");
    const QString withoutUids = dir.path() + QLatin1String("/without-uids");
    QDir().mkpath(flat);
    QDir().mkpath(withoutUids);
    QString level = chain;
    for (int i = 0; i < FileCount; ++i) {
        // Goes one folder deeper at every tenth card: cards 0 to 9 lie in chain/d, 10 to 19 in
        // chain/d/d. The thousand levels add 2,000 characters to the path, which must stay below
        // the system's limit on path length.
        if (i % (FileCount / ChainLevels) == 0) {
            level += QLatin1String("/d");
            QDir().mkpath(level);
        }
        if (!writeCard(flat + QLatin1String("/card") + QString::number(i) + QLatin1String(".vcf"), i)
            || !writeCard(level + QLatin1String("/card") + QString::number(i) + QLatin1String(".vcf"), i)
            || !writeCard(withoutUids + QLatin1String("/card") + QString::number(i) + QLatin1String(".vcf"), i, false)) {
            fprintf(stderr, "cannot write the test files\n");
            return 2;
        }
    }
    // Without UIDs the cards are known by their content at once; the UIDs are written into
    // the files later, from the event loop, which this program does not run.
    QList<qint64> flatLoads;
    QList<qint64> chainLoads;
    QList<qint64> withoutUidLoads;
    // Runs six times, so that five measured rounds remain once round 0 is dropped.
    for (int round = 0; round <= Rounds; ++round) {
        int flatCount = 0;
        int chainCount = 0;
        int withoutUidCount = 0;
        // The same source serves all three folders; the variable is switched before each load,
        // outside the timed part.
        qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(flat));
        const qint64 flatTime = loadSource(&source, &flatCount);
        qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(chain));
        const qint64 chainTime = loadSource(&source, &chainCount);
        qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(withoutUids));
        const qint64 withoutUidTime = loadSource(&source, &withoutUidCount);
        if (flatCount != FileCount || chainCount != FileCount || withoutUidCount != FileCount) {
            fprintf(stderr, "loaded %d, %d and %d contacts, expected %d\n", flatCount, chainCount, withoutUidCount, FileCount);
            return 2;
        }
        if (round > 0) { // the first warms the caches
            flatLoads.append(flatTime);
            chainLoads.append(chainTime);
            withoutUidLoads.append(withoutUidTime);
        }
    }
    const double flatLoad = median(flatLoads);
    const double chainLoad = median(chainLoads);
    const double chainRatio = chainLoad / flatLoad;
    printf("%d cards, first load, median of %d rounds\n", FileCount, Rounds);
    printf("in one folder:                 %8.2f ms\n", flatLoad / 1e6);
    printf("in a chain of %d folders:    %8.2f ms\n", ChainLevels, chainLoad / 1e6);
    printf("ratio: %.2f (allowed %.1f)\n", chainRatio, AllowedChainRatio);
    // This ratio is only printed; the exit status depends on the other two.
    const double withoutUidRatio = median(withoutUidLoads) / flatLoad;
    printf("in one folder, without UIDs:   %8.2f ms, ratio %.2f to with UIDs\n", median(withoutUidLoads) / 1e6, withoutUidRatio);
    return ratio <= AllowedRatio && chainRatio <= AllowedChainRatio ? 0 : 1;
}
