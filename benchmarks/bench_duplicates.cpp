// Times the duplicates search against the plain all-pairs search (10,000 persons) and against
// the least any search must do, reading and normalising every record once (100,000 persons).
// Prints the ratios of one run side by side. The 100,000 persons are searched again in child
// processes held to one and to two CPUs, as a small machine would run them; those ratios are
// printed for comparison and do not decide the exit status.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sched.h>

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
QString syllables(QRandomGenerator &random, int count)
{
    static const char *const parts[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "an", "el", "or", "us", "ber", "din", "gar", "hol"};
    QString word;
    for (int i = 0; i < count; ++i) {
        word += QLatin1String(parts[random.bounded(16)]);
    }
    word[0] = word.at(0).toUpper();
    return word;
}

// An address book as several sources fill it: mostly different people, one in twenty
// written down a second time with the name reordered, another case of the address, or the
// number in national form.
QMap<QString, QVariantMap> addressBook(int count, quint32 seed)
{
    QRandomGenerator random(seed);
    QMap<QString, QVariantMap> contacts;
    QVariantMap previous;
    for (int n = 0; n < count; ++n) {
        QVariantMap properties;
        if (n > 0 && random.bounded(20) == 0) {
            properties = previous;
            const QStringList words = properties.value(AbstractContact::NameProperty).toString().split(QLatin1Char(' '));
            properties.insert(AbstractContact::NameProperty, QString(words.last().toUpper() + QStringLiteral(", ") + words.first()));
            const QStringList emails = properties.value(AbstractContact::AllEmailsProperty).toStringList();
            properties.insert(AbstractContact::AllEmailsProperty, QStringList{emails.first().toUpper()});
        } else {
            const QString first = syllables(random, 2);
            const QString last = syllables(random, 3);
            properties.insert(AbstractContact::NameProperty, QString(first + QLatin1Char(' ') + last));
            QStringList emails{first.toLower() + QLatin1Char('.') + last.toLower() + QString::number(n) + QStringLiteral("@example.org")};
            if (random.bounded(3) == 0) {
                emails.append(QStringLiteral("%1@mail.example.com").arg(random.generate()));
            }
            properties.insert(AbstractContact::AllEmailsProperty, emails);
            const QString local = QStringLiteral("%1").arg(random.bounded(10000000), 7, 10, QLatin1Char('0'));
            QStringList phones{random.bounded(2) ? QStringLiteral("+44 20 ") + local : QStringLiteral("020 ") + local};
            if (random.bounded(4) == 0) {
                phones.append(QStringLiteral("+1 415 ") + local);
            }
            properties.insert(AbstractContact::AllPhoneNumbersProperty, phones);
        }
        previous = properties;
        contacts.insert(QStringLiteral("fake://%1").arg(n, 7, 10, QLatin1Char('0')), properties);
    }
    return contacts;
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
        keys += normalised.emails.size() + normalised.phones.size() + (normalised.name.isEmpty() ? 0 : 1);
    }
    return keys;
}

double ms(qint64 nanoseconds)
{
    return nanoseconds / 1e6;
}

// Keeps this thread, and every thread started after it, to the first @p cpus CPUs it may use.
// Returns how many it got, 0 on failure.
int holdToCpus(int cpus)
{
    cpu_set_t allowed;
    if (cpus < 1 || sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return 0;
    }
    cpu_set_t held;
    CPU_ZERO(&held);
    int count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && count < cpus; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &held);
            ++count;
        }
    }
    return sched_setaffinity(0, sizeof(held), &held) == 0 ? count : 0;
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
        source->addFakeContactsSilently(addressBook(count, 100));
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
            // The finder still starts its usual number of threads; here they share the held CPUs.
            std::printf("%d persons on %d CPU(s): whole search %.0f ms (%d matches, %d normalising threads sharing them); reading and normalising "
                        "every record once %.0f ms (%d keys); ratio %.2f (for comparison)\n",
                count, heldCpus, ms(search), int(matches.size()), QThread::idealThreadCount(), ms(baseline), keys, double(search) / baseline);
            std::fflush(stdout);
            return ok ? 0 : 1;
        }
        std::printf("%d persons: whole search %.0f ms (%d matches, normalising on up to %d threads); reading and normalising every record once, "
                    "on one thread, %.0f ms (%d keys); ratio %.2f (at most 2)\n",
            count, ms(search), int(matches.size()), QThread::idealThreadCount(), ms(baseline), keys, double(search) / baseline);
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
        source->addFakeContactsSilently(addressBook(count, 10));
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});
        PersonsModel model;

        QList<Match> found;
        const qint64 finder = timeFinder(model, &found);
        QElapsedTimer timer;
        timer.start();
        const QList<Match> reference = allPairsReference(model);
        const qint64 plain = timer.nsecsElapsed();
        const bool identical = found == reference;
        std::printf("%d persons: finder %.1f ms, all-pairs search %.0f ms, ratio %.0f (at least 200); identical results: %s (%d matches)\n", count, ms(finder),
            ms(plain), double(plain) / finder, identical ? "yes" : "NO", int(reference.size()));
        ok = ok && identical && double(plain) / finder >= 200;
    }
    return ok ? 0 : 1;
}
