// Start to first frame of rosterqml against rosterview's start to first paint, both over the
// same folder of 10,000 generated vCards, side by side in one run: each round starts one
// process of each (alternating which goes first) and times it from QProcess::start until it
// reports the first frame that shows persons. The programs' own start-up routines are built
// into rosterqmlframe and rosterviewframe, which only add that report. Exits 1 when rosterqml's
// median is more than 1.5 times rosterview's.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>

namespace
{
const int s_contacts = 10000;
const int s_rounds = 7;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Plain vCard 3.0 files, one per contact, with a name, an e-mail address and a phone number,
// the same on every run.
bool writeCards(const QString &folder, int count)
{
    static const char *const given[] = {"Anna", "Bruno", "Chloé", "Dmitri", "Elif", "Farah", "Gustav", "Hana", "Ivo", "Jana", "Kenji", "Lucía", "Mateo", "Nora",
        "Oskar", "Priya", "Quentin", "Rosa", "Søren", "Tariq"};
    static const char *const family[] = {"Berg", "Costa", "Dubois", "Eriksen", "Fischer", "García", "Hansen", "Ibrahim", "Jovanović", "Kowalski", "Lindqvist",
        "Müller", "Nakamura", "Okafor", "Petrov", "Quinn", "Rossi", "Schmidt", "Tanaka", "Weber"};
    for (int i = 0; i < count; ++i) {
        const QString g = QString::fromUtf8(given[i % 20]);
        const QString f = QString::fromUtf8(family[(i / 20) % 20]);
        const QString uid = QStringLiteral("bench-%1").arg(i, 5, 10, QLatin1Char('0'));
        QFile file(folder + QLatin1Char('/') + uid + QStringLiteral(".vcf"));
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        const QString card = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:%1\r\nFN:%2 %3 %4\r\nN:%3;%2;;;\r\nEMAIL:%5.%6.%4@example.org\r\n"
                                            "TEL:+49 30 %7\r\nEND:VCARD\r\n")
                                 .arg(uid, g, f, QString::number(i), g.toLower(), f.toLower(), QString::number(1000000 + i));
        file.write(card.toUtf8());
    }
    return true;
}

// Milliseconds from start until the program reports its first frame, or -1.
qint64 timeToFirstFrame(const QString &program, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    while (process.waitForReadyRead(60000)) {
        if (process.readAll().contains("frame")) {
            const qint64 elapsed = timer.elapsed();
            process.waitForFinished(10000);
            return elapsed;
        }
    }
    out() << program << " gave no frame: " << process.errorString() << "\n";
    process.kill();
    process.waitForFinished();
    return -1;
}

qint64 median(QVector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString cards = dir.filePath(QStringLiteral("cards"));
    const QString data = dir.filePath(QStringLiteral("data"));
    if (!dir.isValid() || !QDir().mkpath(cards) || !QDir().mkpath(data) || !writeCards(cards, s_contacts)) {
        out() << "cannot write the cards\n";
        return 2;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZELVO_VCARD_DIRS"), cards);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM"))) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    const QString here = QCoreApplication::applicationDirPath();
    const QString qml = here + QStringLiteral("/rosterqmlframe");
    const QString widgets = here + QStringLiteral("/rosterviewframe");

    // One unmeasured start of each, so that both find the files in the page cache.
    timeToFirstFrame(qml, environment);
    timeToFirstFrame(widgets, environment);

    QVector<qint64> qmlTimes;
    QVector<qint64> widgetTimes;
    for (int round = 0; round < s_rounds; ++round) {
        const bool qmlFirst = round % 2 == 0;
        for (int i = 0; i < 2; ++i) {
            const bool runQml = (i == 0) == qmlFirst;
            const qint64 ms = timeToFirstFrame(runQml ? qml : widgets, environment);
            if (ms < 0) {
                return 2;
            }
            (runQml ? qmlTimes : widgetTimes).append(ms);
        }
    }

    const qint64 qmlMedian = median(qmlTimes);
    const qint64 widgetMedian = median(widgetTimes);
    const double ratio = double(qmlMedian) / double(qMax<qint64>(1, widgetMedian));
    out() << "Start to first frame over " << s_contacts << " vCards, median of " << s_rounds << " alternating rounds, " << QThread::idealThreadCount()
          << " CPUs:\n";
    out() << "  rosterqml  " << qmlMedian << " ms (";
    for (qint64 t : qAsConst(qmlTimes)) {
        out() << " " << t;
    }
    out() << " )\n  rosterview " << widgetMedian << " ms (";
    for (qint64 t : qAsConst(widgetTimes)) {
        out() << " " << t;
    }
    out() << " )\n  ratio " << QString::number(ratio, 'f', 2) << " (target at most 1.50)\n";
    out().flush();
    return ratio <= 1.5 ? 0 : 1;
}
