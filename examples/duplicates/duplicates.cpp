// Lists the duplicate persons of every data source and, if asked to, merges them.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <unistd.h>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "duplicatesfinder.h"
#include "keptapart.h"
#include "matchessolver.h"
#include "mergejournal.h"
#include "personpluginmanager.h"
#include "personsmodel.h"
#include "platform/vpluginmetadata.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELVO_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZELVO_HAS_ADDRESS_SANITIZER
#define ZELVO_HAS_ADDRESS_SANITIZER 0
#endif

using namespace Zelvo;

namespace
{
// Standard output is written through stdio's buffer and flushed before a question and at the
// end: a flush per line made printing a long list cost a system call per match.
void printLine(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

// The journal's batches of this program; an undo picks the newest of them.
const QString s_origin = QStringLiteral("duplicates");

int undoLatest()
{
    const MergeJournal::UndoResult undone = MergeJournal::undoLatest(s_origin);
    if (!undone.succeeded) {
        if (undone.batch < 0) {
            printLine(QStringLiteral("Nothing to undo"));
            return 0;
        }
        std::cerr << "duplicates: the merges could not be undone" << std::endl;
        return 1;
    }
    printLine(QStringLiteral("Undid batch ") + QString::number(undone.batch) + QStringLiteral(": ") + QString::number(undone.restored.size())
        + QStringLiteral(" contacts restored"));
    for (const MergeJournal::Change &change : undone.restored) {
        printLine(QStringLiteral("\t- ") + change.contactUri
            + (change.personBefore.isEmpty() ? QStringLiteral(" on its own again") : QStringLiteral(" back in ") + change.personBefore));
    }
    for (const QString &contact : undone.leftAlone) {
        printLine(QStringLiteral("\t- ") + contact + QStringLiteral(" left alone: changed since"));
    }
    // The announcements wait in the bus connection's queue; a blocking call goes out after
    // them, so once it returns every other program can follow the undo.
    QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    return 0;
}
}

class ResultPrinter : public QObject
{
    Q_OBJECT
public:
    enum MatchAction
    {
        Apply = 0,
        NotApply = 1,
        Ask = 2,
    };

    MatchAction m_action = NotApply;
    PersonsModel *m_model = nullptr;
    /** Whether an answer 'n' records the two persons as different people. */
    bool m_remember = false;

public Q_SLOTS:
    void print(VJob *job)
    {
        auto *finder = qobject_cast<DuplicatesFinder *>(job);
        QList<Match> matches = finder ? finder->results() : QList<Match>();
        m_found = matches.size();
#ifdef __GLIBC__
        // The search's threads freed its tables into their own heaps, which this thread does
        // not draw from: given back now, they do not add to what the list takes (6 MiB at
        // 100k cards).
        malloc_trim(0);
#endif
        printLine(QStringLiteral("Results: ") + QString::number(matches.size()));
        ShownValues shown(m_model ? m_model->rowCount() : 0);
        if (m_action != Ask) {
            // Read in place: the list is shared with the finder, and a copy of every match
            // (and its two persistent indexes) would be made only to be thrown away.
            for (const Match &match : qAsConst(matches)) {
                printLine(describe(match, &shown));
            }
        } else {
            for (auto it = matches.begin(); it != matches.end();) {
                printLine(describe(*it, &shown));
                if (!confirm()) {
                    if (m_remember && !m_inputEnded) {
                        remember(*it);
                    }
                    it = matches.erase(it);
                } else {
                    ++it;
                }
            }
        }

        if (m_action == NotApply || matches.isEmpty()) {
            if (m_action != NotApply) {
                printSummary(0, 0);
            }
            QCoreApplication::quit();
            return;
        }
        m_merging = matches.size();
        auto *solver = new MatchesSolver(matches, m_model, this);
        connect(solver, &VJob::finished, this, &ResultPrinter::matchesSolverDone);
        solver->start();
    }

    void matchesSolverDone(VJob *job)
    {
        if (job->error() == 0) {
            printLine(QStringLiteral("Matching successfully finished"));
            auto *solver = qobject_cast<MatchesSolver *>(job);
            printSummary(m_merging, solver ? solver->mergedPersonUris().size() : 0);
            QCoreApplication::quit();
            return;
        }
        printLine(QStringLiteral("Matching failed with error: ") + QString::number(job->error()));
        std::cerr << "duplicates: " << job->errorText().toLocal8Bit().constData() << std::endl;
        // A failed merge must not look like success to a script that runs this program.
        QCoreApplication::exit(1);
    }

private:
    static void remember(const Match &match)
    {
        const QString uriA = match.indexA.data(PersonsModel::PersonUriRole).toString();
        const QString uriB = match.indexB.data(PersonsModel::PersonUriRole).toString();
        if (!KeptApart::instance()->keepApart({uriA, uriB})) {
            std::cerr << "duplicates: could not remember that " << uriA.toLocal8Bit().constData() << " and " << uriB.toLocal8Bit().constData()
                      << " are different people" << std::endl;
        }
    }

    // Standard output stays as it always was; the summary is for the person at the terminal.
    void printSummary(int merged, int persons) const
    {
        std::cerr << "merged " << merged << " of " << m_found << " matches into " << persons << (persons == 1 ? " person" : " persons") << std::endl;
    }

    // What a person shows for a reason, read once per list: a person is often in several
    // matches, and nothing changes the model while the list is printed. Only the persons
    // of some match take room beyond an index.
    class ShownValues
    {
    public:
        explicit ShownValues(int rows)
            : m_slots(std::size_t(qMax(0, rows)), -1)
        {
        }

        QString value(const QPersistentModelIndex &person, Match::MatchReason reason)
        {
            const std::size_t which = std::size_t(reason);
            const std::size_t row = std::size_t(person.row());
            if (which >= s_reasons || row >= m_slots.size()) {
                return Match::matchValue(reason, contactOf(person));
            }
            if (m_slots[row] < 0) {
                m_slots[row] = int(m_shown.size());
                m_shown.emplace_back();
            }
            Shown &shown = m_shown[std::size_t(m_slots[row])];
            if (!(shown.read & (1u << which))) {
                shown.values[which] = Match::matchValue(reason, contactOf(person));
                shown.read |= 1u << which;
            }
            return shown.values[which];
        }

    private:
        static constexpr std::size_t s_reasons = 3;
        static AbstractContact::Ptr contactOf(const QPersistentModelIndex &person)
        {
            return person.data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
        }
        struct Shown
        {
            std::array<QString, s_reasons> values; // by reason
            unsigned read = 0; // which of them are read
        };
        std::vector<int> m_slots; // by row: where in m_shown, or -1
        std::deque<Shown> m_shown;
    };

    static QString describe(const Match &match, ShownValues *shown)
    {
        QStringList valuesA;
        QStringList valuesB;
        for (Match::MatchReason reason : match.reasons) {
            valuesA.append(shown->value(match.indexA, reason));
            valuesB.append(shown->value(match.indexB, reason));
        }
        return QLatin1String("\t- ") + match.matchReasons().join(QLatin1String(", ")) + QLatin1String(": ") + QString::number(match.indexA.row())
            + QLatin1Char(' ') + QString::number(match.indexB.row()) + QLatin1String(" because: ") + valuesA.join(QLatin1String(", ")) + QLatin1String(" // ")
            + valuesB.join(QLatin1String(", ")) + QLatin1Char('.');
    }

    // Asks until 'y' or 'n'. Once standard input has ended (or failed) every further
    // question is answered 'n', so the program neither spins nor merges unconfirmed.
    bool confirm()
    {
        char answer = ' ';
        while (answer != 'y' && answer != 'n') {
            std::fputs("apply? (y/n) ", stdout);
            std::fflush(stdout);
            if (m_inputEnded || !(std::cin >> answer)) {
                m_inputEnded = true;
                std::fputc('\n', stdout);
                return false;
            }
        }
        return answer == 'y';
    }

    bool m_inputEnded = false;
    int m_found = 0;
    int m_merging = 0;
};

int main(int argc, char **argv)
{
#ifdef __GLIBC__
    // Large blocks (the search's tables, grown by doubling) are mapped and unmapped on their own.
    // Left to itself glibc raises this threshold after the first large free and serves the next
    // ones from the heap, where the blocks they leave behind add to the peak (19 MiB at 100k cards).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    // Written a block at a time unless a person reads along. The buffer is this program's own:
    // one that stdio took at the first line would come from a heap full of the search's freed
    // blocks, which the allocator then sorts through first.
    static char outputBuffer[64 * 1024];
    std::setvbuf(stdout, outputBuffer, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, sizeof(outputBuffer));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(s_origin);
    PersonsModel model;
    ResultPrinter printer;
    printer.m_model = &model;

    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral("Lists the persons of all contact sources that look like duplicates and merges them if asked."));
        parser.addOption(QCommandLineOption(QStringLiteral("ask"), QStringLiteral("Ask whether to actually do the merge")));
        parser.addOption(QCommandLineOption(QStringLiteral("apply"), QStringLiteral("Actually apply all merges. (!!!)")));
        parser.addOption(QCommandLineOption(QStringLiteral("remember"), QStringLiteral("With --ask, remember every 'n': the pair is never suggested again")));
        parser.addOption(QCommandLineOption(QStringLiteral("undo"), QStringLiteral("Undo the latest merges made by this program, and list what was restored")));
        parser.addHelpOption();
        parser.process(app);
        if (parser.isSet(QStringLiteral("undo"))) {
            return undoLatest();
        }
        printer.m_remember = parser.isSet(QStringLiteral("remember"));
        if (parser.isSet(QStringLiteral("apply"))) {
            printer.m_action = ResultPrinter::Apply;
        } else if (parser.isSet(QStringLiteral("ask"))) {
            printer.m_action = ResultPrinter::Ask;
        }
    }

    if (PersonPluginManager::dataSourcePlugins().isEmpty()) {
        // Without a source the model never settles: say why, and where the sources were looked for.
        const QString searched = VPluginMetaData::pluginDirectories(QStringLiteral("zelvo/datasource")).join(QLatin1String(", "));
        std::cerr << "duplicates: no contact source was found; searched " << searched.toLocal8Bit().constData() << std::endl;
        return 1;
    }

    auto *finder = new DuplicatesFinder(&model);
    QObject::connect(finder, &VJob::finished, &printer, &ResultPrinter::print);

    auto *timer = new QTimer(&app);
    timer->setInterval(500);
    timer->setSingleShot(true);
    QObject::connect(&model, &PersonsModel::modelInitialized, timer, qOverload<>(&QTimer::start));
    QObject::connect(&model, &PersonsModel::rowsInserted, timer, qOverload<>(&QTimer::start));
    // A source whose first load comes in bursts may pause longer than the timer (a cold disk
    // cache, a busy machine): the search waits for the end of the first load, which restarts
    // the timer, rather than list the duplicates of some of the contacts.
    QObject::connect(timer, &QTimer::timeout, finder, [finder, &model] {
        if (model.isInitialized()) {
            finder->start();
        }
    });

    const int status = app.exec();
    std::fflush(stdout);
#if !defined(__SANITIZE_ADDRESS__) && !ZELVO_HAS_ADDRESS_SANITIZER
    // Everything is printed, every merge is committed and announced (a blocking call goes out
    // on the bus after the announcements), and the contact sources write their files whole or
    // not at all. Freeing every person, contact and card one by one now would take seconds at
    // a hundred thousand contacts, so the process ends without it; static objects are still
    // destroyed. Sanitizer builds take the ordinary way, so that their leak check sees all.
    if (QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface()) {
        bus->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }
    std::exit(status);
#endif
    return status;
}

#include "duplicates.moc"
