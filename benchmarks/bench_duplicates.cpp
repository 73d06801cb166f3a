// Times the duplicates search over the benchmark address books, against
// - at 10,000 persons: the all-pairs search that normalises every record once and then compares
//   every pair of normalised records (the headline), and the literal all-pairs search that calls
//   Match::matchAt for every pair, which also checks that the finder finds exactly the same;
// - at 100,000 persons: the least any search must do, reading and normalising every record once.
// Prints the ratios of one run side by side. The 100,000 persons are searched again in child
// processes held to one and to two CPUs, as a small machine would run them; those ratios are
// printed for comparison and do not decide the exit status.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>


#include "addressbook.h"
#include "holdtocpus.h"
#include "duplicatesfinder.h"
#include "duplicatesreference.h"
#include "fakedatasource.h"
#include "matchkeys_p.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

namespace
{
QMap<QString, QVariantMap> addressBook(int count)
{
    return ZelvoBench::AddressBook::fakeContacts(ZelvoBench::AddressBook::generate(count));
}

qint64 timeFinder(PersonsModel &model, QList<Match> *matches)
{
    DuplicatesFinder finder(&model);
    finder.setAutoDelete(false);
    QSignalSpy finished(&finder, &VJob::finished);
    QElapsedTimer timer;
    timer.start();
    finder.start();
    if (!finished.wait(600000)) {
        std::fprintf(stderr, "the finder did not finish\n");
        return -1;
    }
    const qint64 elapsed = timer.nsecsElapsed();
    *matches = finder.results();
    return elapsed;
}

// What every search has to do at least: read each record once and normalise what it compares.
// This copy of the normalisation has caches of its own, so it starts as cold as the finder.
int readAndNormalise(const PersonsModel &model)
{
    int keys = 0;
    for (int i = 0; i < model.rowCount(); ++i) {
        const auto record = model.index(i, 0).data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
        const MatchKeys::RecordKeys normalised = MatchKeys::RecordKeys::of(record);
        keys += normalised.count();
    }
    return keys;
}

// The plain all-pairs search done sensibly: every record normalised once, then every pair of
// normalised records compared.
int normaliseOnceAllPairs(const PersonsModel &model)
{
    QVector<MatchKeys::RecordKeys> keys;
    keys.reserve(model.rowCount());
    for (int i = 0; i < model.rowCount(); ++i) {
        keys.append(MatchKeys::RecordKeys::of(model.index(i, 0).data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>()));
    }
    int matches = 0;
    for (int i = 0; i < keys.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            if (!MatchKeys::compare(keys.at(i), keys.at(j)).isEmpty()) {
                ++matches;
            }
        }
    }
    return matches;
}

double ms(qint64 nanoseconds)
{
    return nanoseconds / 1e6;
}

}

int main(int argc, char **argv)
{
    // "cpus N" runs the large half only, held to N CPUs. Held before anything starts a thread,
    // so that the bus connection's and the normalising threads share those CPUs too.
    int heldCpus = 0;
    if (argc == 3 && std::strcmp(argv[1], "cpus") == 0) {
        heldCpus = holdToCpus(std::atoi(argv[2]));
        if (heldCpus == 0) {
            std::fprintf(stderr, "cannot hold the benchmark to %s CPUs\n", argv[2]);
            return 1;
        }
    }

    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    PersonManager::instance(dir.filePath(QStringLiteral("persondb")));
    bool ok = true;
    // "large" or "pairs" runs only that half.
    const QString only = heldCpus ? QStringLiteral("large") : app.arguments().value(1);

    if (only != QLatin1String("pairs")) {
        const int count = 100000;
        auto *source = new FakeDataSource;
        source->addFakeContactsSilently(addressBook(count));
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
        PersonsModel model;

        QElapsedTimer timer;
        timer.start();
        const int keys = readAndNormalise(model);
        const qint64 baseline = timer.nsecsElapsed();
        QList<Match> matches;
        const qint64 search = timeFinder(model, &matches);
        ok = ok && search > 0;
        if (heldCpus) {
            // The finder normalises on as many threads as the process may use CPUs.
            std::printf("%d persons on %d CPU(s): whole search %.0f ms (%d matches, normalising on %d thread(s)); reading and normalising "
                        "every record once %.0f ms (%d keys); ratio %.2f (for comparison)\n",
                count, heldCpus, ms(search), int(matches.size()), MatchKeys::usableCpus(), ms(baseline), keys, double(search) / baseline);
            std::fflush(stdout);
            return ok ? 0 : 1;
        }
        std::printf("%d persons: whole search %.0f ms (%d matches, normalising on %d threads, one per usable CPU); reading and normalising every "
                    "record once, on one thread, %.0f ms (%d keys); ratio %.2f (at most 2)\n",
            count, ms(search), int(matches.size()), MatchKeys::usableCpus(), ms(baseline), keys, double(search) / baseline);
        std::fflush(stdout);
        ok = ok && double(search) / baseline <= 2.0;

        // Fresh processes, so that no cache of this run makes their search look cheaper.
        for (int cpus : {1, 2}) {
            QProcess held;
            held.setProcessChannelMode(QProcess::ForwardedChannels);
            held.start(app.applicationFilePath(), {QStringLiteral("cpus"), QString::number(cpus)});
            const bool done = held.waitForFinished(1200000);
            if (!done || held.exitStatus() != QProcess::NormalExit || held.exitCode() != 0) {
                std::fprintf(stderr, "the search held to %d CPU(s) did not complete\n", cpus);
                ok = false;
            }
        }
    }

    if (only != QLatin1String("large")) {
        const int count = 10000;
        auto *source = new FakeDataSource;
        source->addFakeContactsSilently(addressBook(count));
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
        PersonsModel model;

        QList<Match> found;
        const qint64 finder = timeFinder(model, &found);
        QElapsedTimer timer;
        timer.start();
        const int onceMatches = normaliseOnceAllPairs(model);
        const qint64 once = timer.nsecsElapsed();
        timer.restart();
        const QList<Match> reference = allPairsReference(model);
        const qint64 literal = timer.nsecsElapsed();
        const bool identical = found == reference && onceMatches == reference.size();
        std::printf("%d persons: finder %.1f ms; all pairs of records normalised once %.0f ms, ratio %.1f (at least 10); all pairs through "
                    "Match::matchAt %.0f ms, ratio %.0f; identical results: %s (%d matches)\n",
            count, ms(finder), ms(once), double(once) / finder, ms(literal), double(literal) / finder, identical ? "yes" : "NO", int(reference.size()));
        ok = ok && identical && double(once) / finder >= 10;
    }
    return ok ? 0 : 1;
}
