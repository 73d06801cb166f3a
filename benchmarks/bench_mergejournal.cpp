// What the merge journal costs: the same merges through the same store, with the journal
// recording and with its triggers dropped, alternated round by round in one run; prints the
// ratios and exits non-zero when one is above 1.3.
//
//   one merge:  mergeContacts() of 1,000 fresh contacts into a new person (one batch)
//   move:       mergeContacts() of two persons of 500 contacts each (500 rows change person)
//   solver run: 200 merges of two fresh contacts between beginBatch() and endBatch(), the way
//               MatchesSolver makes one batch of a run
//
// Without its triggers the journal still sets its one-row batch table once per call; that
// statement is timed on its own and counted to the journal in the "adjusted" ratio.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "mergejournal.h"
#include "personmanager.h"

using namespace Zelvo;

namespace
{
const int s_rounds = 9;
int s_fresh = 0;

QStringList freshContacts(int count)
{
    QStringList ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i) {
        ids.append(QStringLiteral("bench://%1").arg(++s_fresh));
    }
    return ids;
}

QSqlDatabase storeConnection()
{
    return QSqlDatabase::database(QStringLiteral("zelvoPersonsManager"), false);
}

void setJournal(bool on)
{
    QSqlQuery query(storeConnection());
    if (on) {
        // The next merge finds no batch table and makes the journal's pieces again.
        query.exec(QStringLiteral("DROP TABLE IF EXISTS temp.zelvoBatch"));
    } else {
        for (const char *trigger : {"zelvoJournalBatchInsert", "zelvoJournalBatchUpdate", "zelvoJournalBatchDelete", "zelvoJournalInsert", "zelvoJournalUpdate",
                 "zelvoJournalDelete", "zelvoJournalPrune"}) {
            query.exec(QStringLiteral("DROP TRIGGER IF EXISTS temp.") + QLatin1String(trigger));
        }
    }
    // Untimed: the first merge after the switch.
    PersonManager::instance()->mergeContacts(freshContacts(2));
}

void drainEvents()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

qint64 cpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

qint64 s_lastCpuNs = 0;

qint64 timeNs(const std::function<void()> &work)
{
    drainEvents();
    QElapsedTimer timer;
    const qint64 cpuBefore = cpuNs();
    timer.start();
    work();
    const qint64 elapsed = timer.nsecsElapsed();
    s_lastCpuNs = cpuNs() - cpuBefore;
    drainEvents();
    return elapsed;
}

qint64 median(std::vector<qint64> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.at(samples.size() / 2);
}

struct Workload
{
    const char *name;
    int calls;
    std::function<void()> prepare;
    std::function<void()> run;
};
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    PersonManager *store = PersonManager::instance(dir.filePath(QStringLiteral("persondb")));
    store->mergeContacts(freshContacts(2)); // makes the journal's tables

    QString left;
    QString right;
    std::vector<Workload> workloads{
        {"one merge", 1, [] {}, [store] { store->mergeContacts(freshContacts(1000)); }},
        {"move", 1,
            [&] {
                left = store->mergeContacts(freshContacts(500));
                right = store->mergeContacts(freshContacts(500));
            },
            [&] {
                store->mergeContacts({left, right});
            }},
        {"solver run", 200, [] {},
            [store] {
                MergeJournal::beginBatch(QStringLiteral("bench"));
                for (int i = 0; i < 200; ++i) {
                    store->mergeContacts(freshContacts(2));
                }
                MergeJournal::endBatch();
            }},
    };

    // The per-call statement the baseline keeps.
    qint64 perCallNs = 0;
    {
        QSqlQuery update(storeConnection());
        update.prepare(QStringLiteral("UPDATE zelvoBatch SET token = ?, origin = ?, made = ?, fresh = 1"));
        std::vector<qint64> samples;
        for (int i = 0; i < 1000; ++i) {
            update.bindValue(0, qint64(i + 1));
            update.bindValue(1, QStringLiteral("bench"));
            update.bindValue(2, qint64(i));
            samples.push_back(timeNs([&] { update.exec(); }));
        }
        perCallNs = median(samples);
    }

    std::printf("merge journal, %d rounds each, journal on and off alternated; %d CPUs\n", s_rounds, QThread::idealThreadCount());
    bool ok = true;
    for (Workload &workload : workloads) {
        std::vector<qint64> with;
        std::vector<qint64> without;
        std::vector<qint64> withCpu;
        std::vector<qint64> withoutCpu;
        for (int round = 0; round < s_rounds; ++round) {
            for (bool on : {round % 2 == 0, round % 2 != 0}) {
                setJournal(on);
                workload.prepare();
                (on ? with : without).push_back(timeNs(workload.run));
                (on ? withCpu : withoutCpu).push_back(s_lastCpuNs);
            }
        }
        const double withMs = median(with) / 1e6;
        const double withoutMs = median(without) / 1e6;
        const double extraMs = perCallNs * workload.calls / 1e6;
        const double ratio = withMs / withoutMs;
        const double adjusted = withMs / (withoutMs - extraMs);
        std::printf("%-11s journal %8.3f ms   without %8.3f ms   ratio %.3fx   adjusted %.3fx (target <= 1.3x) %s\n", workload.name, withMs, withoutMs, ratio,
            adjusted, adjusted <= 1.3 ? "ok" : "OVER");
        std::printf("%-11s   processor time: journal %8.3f ms   without %8.3f ms   ratio %.3fx\n", "", median(withCpu) / 1e6, median(withoutCpu) / 1e6,
            double(median(withCpu)) / double(median(withoutCpu)));
        ok = ok && adjusted <= 1.3;
    }
    std::printf("the batch-table statement alone: %.1f us per call\n", perCallNs / 1e3);
    return ok ? 0 : 1;
}
