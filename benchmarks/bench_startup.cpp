// What a user of 100,000 one-card files feels, over the benchmark address book:
// - the `duplicates` program end to end (start to exit, every match printed), against listing
//   the same files with QDirIterator and reading each with readAll; and its peak memory per card;
// - a rosterview window: start until its first paint, start until the model is initialised
//   and the view sorted, and the longest the event loop stood still in between.
// Each is measured in fresh processes held to 4 CPUs and held to 1 CPU (the programs they start
// are held with them), and the figures are printed side by side: `duplicates` in one process
// (medians of a few rounds, the baseline alternating with the program), the window in a few
// processes of its own (medians; the stall is the longest of them all; beside each start's stall,
// a fixed sort timed on the same CPUs tells how fast the machine was then). Exits non-zero when a
// figure misses its goal.
//
//   bench_startup [count]          all of it (count defaults to 100000)
//   bench_startup roster [count]   the rosterview figures only
//   bench_startup run CPUS count   one process's share, as the above starts it
//   bench_startup emptypeak        the peak memory of `duplicates` over no cards at all
// With ZELVO_BENCH_DUPLICATES_ONLY set, the window is not measured.

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <numeric>
#include <random>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/resource.h>

#include "addressbook.h"
#include "contactlistapp.h"
#include "holdtocpus.h"
#include "personsmodel.h"

namespace
{
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double readAllMs(const QStringList &folders, int *files)
{
    QElapsedTimer timer;
    timer.start();
    *files = 0;
    qint64 bytes = 0;
    for (const QString &folder : folders) {
        QDirIterator it(folder, {QStringLiteral("*.vcf")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly)) {
                bytes += file.readAll().size();
                ++*files;
            }
        }
    }
    Q_UNUSED(bytes)
    return timer.nsecsElapsed() / 1e6;
}

QProcessEnvironment programEnvironment(const QStringList &folders, const QString &dataHome)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZELVO_VCARD_DIRS"), ZelvoBench::AddressBook::vcardDirs(folders));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    return environment;
}

double duplicatesMs(const QStringList &folders, const QString &dataHome, bool *ok)
{
    QProcess program;
    program.setProcessEnvironment(programEnvironment(folders, dataHome));
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    program.start(QStringLiteral(ZELVO_DUPLICATES_PROGRAM), QStringList());
    const bool finished = program.waitForFinished(600000);
    const double elapsed = timer.nsecsElapsed() / 1e6;
    *ok = finished && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
    return elapsed;
}

// What the program takes before it holds a card (libraries, the store, the model), so that
// the cost per card can be read both ways.
double emptyPeakKiB()
{
    QProcess measure;
    measure.start(QCoreApplication::applicationFilePath(), {QStringLiteral("emptypeak")});
    measure.waitForFinished(600000);
    return measure.readAllStandardOutput().trimmed().toDouble();
}

int runEmpty()
{
    QTemporaryDir dataHome;
    QTemporaryDir folder;
    bool ok = false;
    duplicatesMs({folder.path()}, dataHome.path(), &ok);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%ld\n", ok ? long(usage.ru_maxrss) : 0L);
    return ok ? 0 : 1;
}

// A fixed piece of work of the kind the window's longest events are made of (a stable sort of
// 100,000 rows through an indirect comparison), timed on the CPUs a start ran on: on a shared
// machine the same work takes two or three times as long in some minutes, and that start's
// stalls with it.
double probeMs()
{
    std::vector<int> keys(100000);
    std::iota(keys.begin(), keys.end(), 0);
    std::mt19937 random(1);
    std::shuffle(keys.begin(), keys.end(), random);
    std::vector<int> rows(keys.size());
    std::iota(rows.begin(), rows.end(), 0);
    bool (*volatile less)(const int *, int, int) = [](const int *k, int a, int b) { return k[a] < k[b]; };
    QElapsedTimer timer;
    timer.start();
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return less(keys.data(), a, b); });
    return timer.nsecsElapsed() / 1e6;
}

// The window's clock, for what ZELVO_BENCH_STALLS tells.
QElapsedTimer *s_clock = nullptr;

struct RosterFigures
{
    double firstPaint = -1;
    double initialised = -1;
    double longestStall = -1;
    double longestStallShown = -1; // of the stalls that began once the window had painted
    int rows = 0;
};

class PaintWatcher : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qEnvironmentVariableIsSet("ZELVO_BENCH_STALLS")) {
            std::fprintf(stderr, "paint at %.0f ms\n", clock->nsecsElapsed() / 1e6);
        }
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            at = clock->nsecsElapsed() / 1e6;
        }
        return QObject::eventFilter(watched, event);
    }
    QElapsedTimer *clock = nullptr;
    bool painted = false;
    double at = -1;
};

// The window as the program makes it, in this process: the program's own start (loading the
// libraries) is not in it, so the figures are slightly better than a user's.
RosterFigures roster()
{
    RosterFigures figures;
    QElapsedTimer clock;
    clock.start();
    s_clock = &clock;
    double lastTick = 0;
    QTimer ticker;
    ticker.setInterval(5);
    const bool tellStalls = qEnvironmentVariableIsSet("ZELVO_BENCH_STALLS");
    const PaintWatcher *paints = nullptr;
    const auto tick = [&] {
        const double now = clock.nsecsElapsed() / 1e6;
        if (tellStalls && now - lastTick > 50) {
            std::fprintf(stderr, "stall of %.0f ms at %.1f ms\n", now - lastTick, now);
        }
        figures.longestStall = std::max(figures.longestStall, now - lastTick);
        if (paints && paints->painted && lastTick >= paints->at) {
            figures.longestStallShown = std::max(figures.longestStallShown, now - lastTick);
        }
        lastTick = now;
    };
    QObject::connect(&ticker, &QTimer::timeout, tick);
    ticker.start();

    ContactListApp window;
    if (tellStalls) {
        std::fprintf(stderr, "window made at %.1f ms\n", clock.nsecsElapsed() / 1e6);
    }
    auto *model = window.findChild<Zelvo::PersonsModel *>();
    auto *view = window.findChild<QTreeView *>();
    PaintWatcher watcher;
    watcher.clock = &clock;
    paints = &watcher;
    view->viewport()->installEventFilter(&watcher);
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model());
    bool initialised = model->isInitialized();
    QObject::connect(model, &Zelvo::PersonsModel::modelInitialized, [&] {
        initialised = true;
        if (tellStalls) {
            std::fprintf(stderr, "initialised at %.0f ms\n", clock.nsecsElapsed() / 1e6);
        }
    });
    QElapsedTimer sorting;
    if (proxy && tellStalls) {
        QObject::connect(proxy, &QAbstractItemModel::layoutAboutToBeChanged, [&] { sorting.start(); });
        QObject::connect(proxy, &QAbstractItemModel::layoutChanged,
            [&] { std::fprintf(stderr, "proxy sorted in %.1f ms at %.0f ms\n", sorting.nsecsElapsed() / 1e6, clock.nsecsElapsed() / 1e6); });
    }
    window.resize(400, 600);
    window.show();
    if (tellStalls) {
        std::fprintf(stderr, "window shown at %.1f ms\n", clock.nsecsElapsed() / 1e6);
    }
    QElapsedTimer guard;
    guard.start();
    while ((figures.initialised < 0 || !watcher.painted) && guard.elapsed() < 600000) {
        // Sleeps until an event comes, as the program's own loop does (with a time limit, this
        // call would spin, taking a CPU from the threads that load).
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // A proxy that sorts while the model loads turns dynamic sorting on again once every row is sorted.
        if (initialised && (!proxy || (proxy->sortColumn() == 0 && proxy->dynamicSortFilter())) && figures.initialised < 0) {
            // The view lays the sorted rows out in this turn.
            QApplication::processEvents();
            figures.initialised = clock.nsecsElapsed() / 1e6;
        }
    }
    tick();
    figures.firstPaint = watcher.at;
    figures.rows = view->model()->rowCount();
    for (int row = 1; proxy && row < proxy->rowCount(); ++row) {
        if (proxy->index(row, 0).data().toString() < proxy->index(row - 1, 0).data().toString()) {
            std::fprintf(stderr, "the window's rows are not sorted at row %d\n", row);
            figures.rows = 0; // fails the run
            break;
        }
    }
    return figures;
}

// With ZELVO_BENCH_STALLS set, tells which events took long: what the stalls are made of.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_tell || m_depth > 0) {
            return QApplication::notify(receiver, event);
        }
        ++m_depth;
        QElapsedTimer timer;
        timer.start();
        const int type = event->type();
        const char *name = receiver->metaObject()->className();
        const QObject *parent = receiver->parent();
        const char *parentName = parent ? parent->metaObject()->className() : "";
        const bool done = QApplication::notify(receiver, event);
        const double ms = timer.nsecsElapsed() / 1e6;
        --m_depth;
        if (ms > m_eventMs) {
            std::fprintf(stderr, "  event %d to %s (in %s) took %.1f ms, until %.1f ms\n", type, name, parentName, ms, s_clock ? s_clock->nsecsElapsed() / 1e6 : 0.0);
        }
        return done;
    }

private:
    const bool m_tell = qEnvironmentVariableIsSet("ZELVO_BENCH_STALLS");
    // ZELVO_BENCH_EVENT_MS: the events told of are those longer than this.
    const double m_eventMs = qEnvironmentVariableIsSet("ZELVO_BENCH_EVENT_MS") ? qEnvironmentVariableIntValue("ZELVO_BENCH_EVENT_MS") : 30;
    int m_depth = 0;
};

int runHeld(int cpus, int count, int argc, char **argv)
{
    if (holdToCpus(cpus) != cpus) {
        std::fprintf(stderr, "cannot hold the benchmark to %d CPU(s)\n", cpus);
        return 1;
    }
    TimedApplication app(argc, argv);
    const QString root = qEnvironmentVariable("ZELVO_BENCH_BOOKS", QStringLiteral(ZELVO_BENCH_BOOKS)) + QLatin1Char('/') + QString::number(count);
    QString error;
    const QStringList folders = ZelvoBench::AddressBook::writeFolders(ZelvoBench::AddressBook::generate(count), 14, root, &error);
    if (folders.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(ZelvoBench::AddressBook::vcardDirs(folders)));

    const bool rosterOnly = qEnvironmentVariableIsSet("ZELVO_BENCH_ROSTER_ONLY");
    const double emptyKiB = rosterOnly ? 0 : emptyPeakKiB();
    int files = 0;
    readAllMs(folders, &files); // warm the page cache for both
    std::vector<double> baseline;
    std::vector<double> program;
    bool ok = true;
    for (int round = 0; round < (rosterOnly ? 0 : 3); ++round) {
        baseline.push_back(readAllMs(folders, &files));
        bool ran = false;
        program.push_back(duplicatesMs(folders, dataHome.path(), &ran));
        ok = ok && ran;
    }
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const double peakKiB = double(usage.ru_maxrss);

    // ZELVO_BENCH_DUPLICATES_ONLY: the duplicates figures alone (the window's are then empty).
    const bool windowRuns = !qEnvironmentVariableIsSet("ZELVO_BENCH_DUPLICATES_ONLY");
    const double probeBefore = windowRuns ? probeMs() : 0;
    const RosterFigures window = windowRuns ? roster() : RosterFigures();
    const double probe = windowRuns ? std::max(probeBefore, probeMs()) : 0;
    if (rosterOnly) {
        baseline.push_back(0);
        program.push_back(0);
    }
    // One line for the parent to read: cpus files readAll duplicates peakKiB paint initialised stall rows ok emptyKiB stallShown probe
    std::printf("FIGURES %d %d %.1f %.1f %.0f %.1f %.1f %.1f %d %d %.0f %.1f %.1f\n", cpus, files, median(baseline), median(program), peakKiB, window.firstPaint,
        window.initialised, window.longestStall, window.rows, ok ? 1 : 0, emptyKiB, window.longestStallShown, probe);
    return 0;
}
}

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "run") == 0) {
        return runHeld(std::atoi(argv[2]), std::atoi(argv[3]), argc, argv);
    }
    if (argc == 2 && std::strcmp(argv[1], "emptypeak") == 0) {
        QCoreApplication app(argc, argv);
        return runEmpty();
    }
    const bool rosterOnly = argc >= 2 && std::strcmp(argv[1], "roster") == 0;
    const int countArgument = rosterOnly ? 2 : 1;
    const int count = argc > countArgument ? std::atoi(argv[countArgument]) : 100000;
    if (rosterOnly) {
        qputenv("ZELVO_BENCH_ROSTER_ONLY", "1");
    }
    const bool windowOnly = qEnvironmentVariableIsSet("ZELVO_BENCH_ROSTER_ONLY");
    QCoreApplication app(argc, argv);
    struct Row
    {
        int cpus;
        QList<QByteArray> values;
    };
    QVector<Row> rows;
    bool ok = true;
    // One held process's figures, or none when it did not complete.
    const auto runHeldProcess = [&](int cpus, const char *only) -> QList<QByteArray> {
        QProcess held;
        held.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("ZELVO_BENCH_DUPLICATES_ONLY"));
        environment.remove(QStringLiteral("ZELVO_BENCH_ROSTER_ONLY"));
        environment.insert(QString::fromLatin1(only), QStringLiteral("1"));
        held.setProcessEnvironment(environment);
        held.start(app.applicationFilePath(), {QStringLiteral("run"), QString::number(cpus), QString::number(count)});
        if (!held.waitForFinished(3600000) || held.exitCode() != 0) {
            std::fprintf(stderr, "the run held to %d CPU(s) did not complete\n", cpus);
            return {};
        }
        const QList<QByteArray> lines = held.readAllStandardOutput().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("FIGURES ")) {
                return line.split(' ');
            }
        }
        return {};
    };
    // The window starts in a process of its own, as a user starts the program (not in the one
    // that has just run `duplicates`), a few times: its times are medians, its stall the longest.
    const int windowRounds = qEnvironmentVariableIsSet("ZELVO_BENCH_DUPLICATES_ONLY") ? 0 : 3;
    QVector<QVector<double>> stalls;
    QVector<QVector<double>> probes;
    for (const int cpus : {4, 1}) {
        QList<QByteArray> figures;
        if (!windowOnly) {
            figures = runHeldProcess(cpus, "ZELVO_BENCH_DUPLICATES_ONLY");
            if (figures.isEmpty()) {
                return 1;
            }
        }
        std::vector<double> paints;
        std::vector<double> sorted;
        QVector<double> stall;
        QVector<double> probe;
        double stallShown = 0;
        int shown = -1;
        for (int round = 0; round < windowRounds; ++round) {
            const QList<QByteArray> window = runHeldProcess(cpus, "ZELVO_BENCH_ROSTER_ONLY");
            if (window.isEmpty()) {
                return 1;
            }
            if (figures.isEmpty()) {
                figures = window;
            }
            paints.push_back(window.at(6).toDouble());
            sorted.push_back(window.at(7).toDouble());
            stall.append(window.at(8).toDouble());
            probe.append(window.value(13).toDouble());
            stallShown = std::max(stallShown, window.at(12).toDouble());
            shown = shown < 0 ? window.at(9).toInt() : std::min(shown, window.at(9).toInt());
        }
        if (figures.size() < 13) {
            std::fprintf(stderr, "no figures from the run held to %d CPU(s)\n", cpus);
            return 1;
        }
        if (!stall.isEmpty()) {
            figures[6] = QByteArray::number(median(paints), 'f', 1);
            figures[7] = QByteArray::number(median(sorted), 'f', 1);
            figures[8] = QByteArray::number(*std::max_element(stall.cbegin(), stall.cend()), 'f', 1);
            figures[9] = QByteArray::number(shown);
            figures[12] = QByteArray::number(stallShown, 'f', 1);
        }
        rows.append({cpus, figures});
        stalls.append(stall);
        probes.append(probe);
    }
    if (rows.size() != 2) {
        std::fprintf(stderr, "no figures\n");
        return 1;
    }
    std::printf("%d one-card files of the benchmark book; the machine has %d CPUs\n", count, QThread::idealThreadCount());
    std::printf("%-52s %14s %14s\n", "", "4 CPUs", "1 CPU");
    const auto value = [&](int row, int column) { return rows.at(row).values.at(column).toDouble(); };
    const auto line
        = [&](const char *what, const QString &four, const QString &one) { std::printf("%-52s %14s %14s\n", what, qPrintable(four), qPrintable(one)); };
    const auto number = [](double v, const char *unit) -> QString { return QString::number(v, 'f', v < 100 ? 1 : 0) + QLatin1String(unit); };
    line("QDirIterator + readAll", number(value(0, 3), " ms"), number(value(1, 3), " ms"));
    line("duplicates, end to end", number(value(0, 4), " ms"), number(value(1, 4), " ms"));
    const double ratio4 = value(0, 4) / value(0, 3);
    const double ratio1 = value(1, 4) / value(1, 3);
    line("  ratio (goals: <= 3 on 4 CPUs, <= 5 on 1)", QString::number(ratio4, 'f', 2), QString::number(ratio1, 'f', 2));
    const double perCard4 = value(0, 5) / count;
    const double perCard1 = value(1, 5) / count;
    line("duplicates, peak memory", number(value(0, 5) / 1024, " MiB"), number(value(1, 5) / 1024, " MiB"));
    line("  per card (goal <= 2 KiB)", number(perCard4, " KiB"), number(perCard1, " KiB"));
    line("duplicates over no cards, peak memory", number(value(0, 11) / 1024, " MiB"), number(value(1, 11) / 1024, " MiB"));
    line("  per card above that", number((value(0, 5) - value(0, 11)) / count, " KiB"), number((value(1, 5) - value(1, 11)) / count, " KiB"));
    std::printf("rosterview, %d starts each (times: medians, stalls: the longest):\n", windowRounds);
    line("rosterview: start to first paint (goal <= 150 ms)", number(value(0, 6), " ms"), number(value(1, 6), " ms"));
    line("rosterview: start to initialised and sorted", number(value(0, 7), " ms"), number(value(1, 7), " ms"));
    line("  (goal <= 2 s on 4 CPUs)", QString(), QString());
    line("rosterview: longest event-loop stall (goal <= 50 ms)", number(value(0, 8), " ms"), number(value(1, 8), " ms"));
    const auto each = [](const QVector<double> &figures) {
        QStringList values;
        for (const double figure : figures) {
            values.append(QString::number(figure, 'f', 1));
        }
        return values.join(QLatin1Char('/'));
    };
    line("  in each start", each(stalls.at(0)), each(stalls.at(1)));
    line("  a fixed sort on the same CPUs, each start (ms)", each(probes.at(0)), each(probes.at(1)));
    line("  of those that began once it had painted", number(value(0, 12), " ms"), number(value(1, 12), " ms"));
    line("rosterview: rows shown", QString::number(int(value(0, 9))), QString::number(int(value(1, 9))));
    for (int row = 0; row < 2; ++row) {
        ok = ok && value(row, 10) == 1 && int(value(row, 9)) > 0 && int(value(row, 2)) == count;
    }
    ok = ok && ratio4 <= 3 && ratio1 <= 5 && perCard4 <= 2 && perCard1 <= 2 && value(0, 6) <= 150 && value(1, 6) <= 150 && value(0, 7) <= 2000
        && value(0, 8) <= 50 && value(1, 8) <= 50;
    return ok ? 0 : 2;
}
