#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backends/abstracteditablecontact.h"
#include "backends/basepersonsdatasource.h"
#include "personpluginmanager.h"

using namespace Zelvo;

namespace
{
// Records the source's warnings, so that a test can tell that a path was quiet.
QStringList s_warnings;
QtMessageHandler s_previousHandler = nullptr;

void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && qstrcmp(context.category, "org.vantle.zelvo.vcard") == 0) {
        s_warnings.append(message);
    }
    s_previousHandler(type, context, message);
}

QByteArray card(const QByteArray &uid, const QByteArray &name, const QByteArray &extra = QByteArray())
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\n" + extra + "END:VCARD\r\n";
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of a, in order, that b does not have at the same place; b's likewise.
QPair<QList<QByteArray>, QList<QByteArray>> lineDifference(const QByteArray &a, const QByteArray &b)
{
    QList<QByteArray> left = a.split('\n');
    QList<QByteArray> right = b.split('\n');
    while (!left.isEmpty() && !right.isEmpty() && left.first() == right.first()) {
        left.removeFirst();
        right.removeFirst();
    }
    while (!left.isEmpty() && !right.isEmpty() && left.last() == right.last()) {
        left.removeLast();
        right.removeLast();
    }
    return {left, right};
}
}

class TestVCardSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void loadsEveryCardAtOnce();
    void identityConflictsKeepTheFirstCard();
    void missingFolderIsQuietAndEmpty();
    void foldersThatComeLater_data();
    void foldersThatComeLater();
    void oversizedFileIsSkipped();
    void pipeNamedLikeACardDoesNotBlock();
    void watching_data();
    void watching();
    void editing_data();
    void editing();
    void editingKeepsTheLineEnds_data();
    void editingKeepsTheLineEnds();
    void editingKeepsOtherCardsAndEncoding();
    void refusedEdits();
    void addContact();
    void deleteContact();
    void changesByAnotherProgramAreKept_data();
    void changesByAnotherProgramAreKept();

private:
    BasePersonsDataSourceV2 *source() const;
    QString personal() const
    {
        return m_dir->path() + QLatin1String("/personal");
    }
    QString work() const
    {
        return m_dir->path() + QLatin1String("/work");
    }

    QScopedPointer<QTemporaryDir> m_dir;
};

void TestVCardSource::initTestCase()
{
    s_previousHandler = qInstallMessageHandler(recordWarnings);
    // The real plug-in, found the way applications find it.
    QVERIFY(source());
    QCOMPARE(source()->sourcePluginId(), QStringLiteral("vcard"));
}

void TestVCardSource::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // The source reads the folders whenever it makes a new monitor.
    qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(personal() + QLatin1Char(':') + work()));
    s_warnings.clear();
}

BasePersonsDataSourceV2 *TestVCardSource::source() const
{
    return qobject_cast<BasePersonsDataSourceV2 *>(PersonPluginManager::dataSource(QStringLiteral("vcard")));
}

void TestVCardSource::loadsEveryCardAtOnce()
{
    writeFile(personal() + QLatin1String("/anna.vcf"), card("anna-1", "Anna Berg"));
    writeFile(personal() + QLatin1String("/family/BERT.VCF"), card("bert-1", "Bert Berg"));
    writeFile(personal() + QLatin1String("/notes.txt"), card("not-a-card", "Not Loaded"));
    writeFile(work() + QLatin1String("/export.vcf"),
        card("carl@example.org", "Carl") + "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:No Uid\r\nEND:VCARD\r\n" + card("dora 2", "Dora"));

    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QVERIFY(monitor->isInitialFetchComplete());
    QVERIFY(monitor->initialFetchSuccess());
    const QMap<QString, AbstractContact::Ptr> contacts = monitor->contacts();
    const QString exportPath = QString::fromLatin1(QUrl::toPercentEncoding(work() + QLatin1String("/export.vcf"), "/-._~"));
    QCOMPARE(contacts.keys(),
        (QStringList{QLatin1String("vcard://") + exportPath + QLatin1String("#1"), QStringLiteral("vcard:anna-1"), QStringLiteral("vcard:bert-1"),
            QStringLiteral("vcard:carl@example.org"), QStringLiteral("vcard:dora%202")}));
    for (const QString &uri : contacts.keys()) {
        QCOMPARE(QUrl(uri).scheme(), QStringLiteral("vcard"));
    }
    QCOMPARE(contacts.value(QStringLiteral("vcard:bert-1"))->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("Bert Berg"));
    QVERIFY(dynamic_cast<AbstractEditableContact *>(contacts.first().data()));

    // The same URIs after a restart.
    QWeakPointer<AllContactsMonitor> old = monitor.toWeakRef();
    monitor.reset();
    QVERIFY(old.isNull());
    QCOMPARE(source()->allContactsMonitor()->contacts().keys(), contacts.keys());
    QVERIFY(s_warnings.isEmpty());
}

void TestVCardSource::identityConflictsKeepTheFirstCard()
{
    writeFile(personal() + QLatin1String("/a.vcf"), card("same", "First"));
    writeFile(personal() + QLatin1String("/b.vcf"), card("same", "Second"));
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QCOMPARE(monitor->contacts().size(), 1);
    QCOMPARE(monitor->contacts().first()->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("First"));
    QCOMPARE(s_warnings.size(), 1);
    QVERIFY(s_warnings.first().contains(QLatin1String("/a.vcf")));
    QVERIFY(s_warnings.first().contains(QLatin1String("/b.vcf")));

    // When the winner goes, the other card takes its place.
    QSignalSpy removedSpy(monitor.data(), &AllContactsMonitor::contactRemoved);
    QSignalSpy addedSpy(monitor.data(), &AllContactsMonitor::contactAdded);
    QVERIFY(QFile::remove(personal() + QLatin1String("/a.vcf")));
    QTRY_COMPARE(addedSpy.size(), 1);
    QCOMPARE(removedSpy.size(), 1);
    QCOMPARE(addedSpy.first().first().toString(), QStringLiteral("vcard:same"));
    QCOMPARE(monitor->contacts().value(QStringLiteral("vcard:same"))->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("Second"));
}

void TestVCardSource::missingFolderIsQuietAndEmpty()
{
    qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(m_dir->path() + QLatin1String("/nothing-here")));
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QVERIFY(monitor->isInitialFetchComplete());
    QVERIFY(monitor->initialFetchSuccess());
    QVERIFY(monitor->contacts().isEmpty());
    QVERIFY(s_warnings.isEmpty());

    // Without the variable: the user's data folder, which a fresh user does not have either.
    qunsetenv("ZELVO_VCARD_DIRS");
    QStandardPaths::setTestModeEnabled(true);
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/zelvo/vcards")).removeRecursively();
    QVERIFY(source()->allContactsMonitor()->contacts().isEmpty());
    QStandardPaths::setTestModeEnabled(false);
    QVERIFY(s_warnings.isEmpty());
}

void TestVCardSource::foldersThatComeLater_data()
{
    QTest::addColumn<QString>("book"); // below the temporary folder
    QTest::addColumn<bool>("thereFirst");
    QTest::addColumn<bool>("madeAgainAtOnce"); // before the removal is noticed
    QTest::newRow("made later") << "later" << false << false;
    QTest::newRow("made later, two levels down") << "later/deep/book" << false << false;
    QTest::newRow("removed, then made again") << "later" << true << false;
    QTest::newRow("removed and made again at once") << "later" << true << true;
}

// A missing folder is followed too: once it is made (by a sync program, say), its cards come in.
void TestVCardSource::foldersThatComeLater()
{
    QFETCH(QString, book);
    QFETCH(bool, thereFirst);
    QFETCH(bool, madeAgainAtOnce);
    const QString folder = m_dir->path() + QLatin1Char('/') + book;
    qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(folder));
    if (thereFirst) {
        writeFile(folder + QLatin1String("/old.vcf"), card("old", "Old"));
    }
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QCOMPARE(monitor->contacts().size(), thereFirst ? 1 : 0);
    if (thereFirst) {
        QVERIFY(QDir(folder).removeRecursively());
        if (!madeAgainAtOnce) {
            QTRY_VERIFY(monitor->contacts().isEmpty());
        }
    }
    QSignalSpy addedSpy(monitor.data(), &AllContactsMonitor::contactAdded);

    writeFile(folder + QLatin1String("/new.vcf"), card("new", "New"));
    QTRY_COMPARE(addedSpy.size(), 1);
    QCOMPARE(addedSpy.first().first().toString(), QStringLiteral("vcard:new"));

    // Cards beside the folder, in the folders watched only to see it come, are not its cards.
    writeFile(m_dir->path() + QLatin1String("/beside.vcf"), card("beside", "Beside"));
    writeFile(folder + QLatin1String("/second.vcf"), card("second", "Second"));
    QTRY_COMPARE(addedSpy.size(), 2);
    QTest::qWait(300);
    QCOMPARE(monitor->contacts().keys(), (QStringList{QStringLiteral("vcard:new"), QStringLiteral("vcard:second")}));
}

void TestVCardSource::oversizedFileIsSkipped()
{
    writeFile(personal() + QLatin1String("/ok.vcf"), card("ok", "Fine"));
    QFile big(personal() + QLatin1String("/big.vcf"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write(card("big", "Too Big"));
    QVERIFY(big.resize(65 * 1024 * 1024)); // sparse, costs nothing
    big.close();
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QCOMPARE(monitor->contacts().keys(), QStringList{QStringLiteral("vcard:ok")});
    QCOMPARE(s_warnings.size(), 1);
    QVERIFY(s_warnings.first().contains(QLatin1String("64 MiB")));
}

void TestVCardSource::pipeNamedLikeACardDoesNotBlock()
{
    writeFile(personal() + QLatin1String("/ok.vcf"), card("ok", "Fine"));
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    const QString staged = m_dir->path() + QLatin1String("/pipe.vcf");
    QCOMPARE(::mkfifo(QFile::encodeName(staged).constData(), 0600), 0);
    const QString pipe = personal() + QLatin1String("/pipe.vcf");

    // If the source blocks in opening the pipe, this thread frees it after a while, so the test
    // fails instead of hanging.
    QScopedPointer<QThread> rescuer(QThread::create([pipe]() {
        // Opening the writing end frees a blocked reader at once, so not before 3 s.
        QThread::msleep(3000);
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
    }));
    QVERIFY(QFile::rename(staged, pipe));
    rescuer->start();
    QElapsedTimer timer;
    timer.start();
    QTest::qWait(500);
    QVERIFY2(timer.elapsed() < 2500, "the source blocked on a pipe");
    QCOMPARE(monitor->contacts().keys(), QStringList{QStringLiteral("vcard:ok")});
    rescuer->wait();
}

void TestVCardSource::watching_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("changed");
    QTest::addColumn<QStringList>("removed");

    QTest::newRow("new file") << "new file" << QStringList{QStringLiteral("vcard:new")} << QStringList() << QStringList();
    QTest::newRow("new file in a new sub-folder") << "new sub-folder" << QStringList{QStringLiteral("vcard:deep")} << QStringList() << QStringList();
    QTest::newRow("file rewritten in place") << "rewrite" << QStringList() << QStringList{QStringLiteral("vcard:one")} << QStringList();
    QTest::newRow("file replaced by rename") << "rename over" << QStringList() << QStringList{QStringLiteral("vcard:one")} << QStringList();
    QTest::newRow("file removed") << "remove" << QStringList() << QStringList() << QStringList{QStringLiteral("vcard:one")};
    QTest::newRow("one card of three changed") << "change in export" << QStringList() << QStringList{QStringLiteral("vcard:y")} << QStringList();
    QTest::newRow("card added to an export") << "add to export" << QStringList{QStringLiteral("vcard:w")} << QStringList() << QStringList();
    QTest::newRow("card dropped from an export") << "drop from export" << QStringList() << QStringList() << QStringList{QStringLiteral("vcard:x")};
    QTest::newRow("sub-folder removed") << "remove sub-folder" << QStringList() << QStringList() << QStringList{QStringLiteral("vcard:sub")};
}

// Each change on disk gives exactly the signals of the cards it touched.
void TestVCardSource::watching()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, added);
    QFETCH(QStringList, changed);
    QFETCH(QStringList, removed);

    const QString one = personal() + QLatin1String("/one.vcf");
    const QString exported = work() + QLatin1String("/export.vcf");
    writeFile(one, card("one", "One"));
    writeFile(exported, card("x", "X") + card("y", "Y") + card("z", "Z"));
    writeFile(personal() + QLatin1String("/sub/sub.vcf"), card("sub", "Sub"));
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QCOMPARE(monitor->contacts().size(), 5);
    const AbstractContact::Ptr oneRecord = monitor->contacts().value(QStringLiteral("vcard:one"));

    QSignalSpy addedSpy(monitor.data(), &AllContactsMonitor::contactAdded);
    QSignalSpy changedSpy(monitor.data(), &AllContactsMonitor::contactChanged);
    QSignalSpy removedSpy(monitor.data(), &AllContactsMonitor::contactRemoved);

    if (operation == QLatin1String("new file")) {
        writeFile(work() + QLatin1String("/new.vcf"), card("new", "New"));
    } else if (operation == QLatin1String("new sub-folder")) {
        writeFile(work() + QLatin1String("/a/b/deep.vcf"), card("deep", "Deep"));
    } else if (operation == QLatin1String("rewrite")) {
        writeFile(one, card("one", "One Changed"));
    } else if (operation == QLatin1String("rename over")) {
        writeFile(one + QLatin1String(".tmp"), card("one", "One Changed"));
        QVERIFY(::rename(QFile::encodeName(one + QLatin1String(".tmp")).constData(), QFile::encodeName(one).constData()) == 0);
    } else if (operation == QLatin1String("remove")) {
        QVERIFY(QFile::remove(one));
    } else if (operation == QLatin1String("change in export")) {
        writeFile(exported, card("x", "X") + card("y", "Y Changed") + card("z", "Z"));
    } else if (operation == QLatin1String("add to export")) {
        writeFile(exported, card("x", "X") + card("y", "Y") + card("z", "Z") + card("w", "W"));
    } else if (operation == QLatin1String("drop from export")) {
        writeFile(exported, card("y", "Y") + card("z", "Z"));
    } else if (operation == QLatin1String("remove sub-folder")) {
        QVERIFY(QDir(personal() + QLatin1String("/sub")).removeRecursively());
    }

    const int expected = added.size() + changed.size() + removed.size();
    QTRY_COMPARE(addedSpy.size() + changedSpy.size() + removedSpy.size(), expected);
    QTest::qWait(300); // and nothing more arrives
    auto uris = [](const QSignalSpy &spy) {
        QStringList result;
        for (const QList<QVariant> &arguments : spy) {
            result.append(arguments.first().toString());
        }
        return result;
    };
    QCOMPARE(uris(addedSpy), added);
    QCOMPARE(uris(changedSpy), changed);
    QCOMPARE(uris(removedSpy), removed);
    for (const QString &uri : added) {
        QVERIFY(monitor->contacts().contains(uri));
    }
    for (const QString &uri : removed) {
        QVERIFY(!monitor->contacts().contains(uri));
    }
    if (changed.contains(QStringLiteral("vcard:one"))) {
        // Changed in place: every holder of the record sees the new name.
        QCOMPARE(changedSpy.first().at(1).value<AbstractContact::Ptr>(), oneRecord);
        QCOMPARE(oneRecord->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("One Changed"));
    }
}

void TestVCardSource::editing_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("oldLines"); // the lines that go, joined by '|'
    QTest::addColumn<QByteArray>("newLines"); // the lines that come

    for (const QByteArray &version : {QByteArray("2.1"), QByteArray("3.0")}) {
        const bool old = version == "2.1";
        QTest::addRow("%s name", version.constData()) << version << AbstractContact::NameProperty << QVariant(QStringLiteral("Erik Lund"))
                                                      << QByteArray("FN:Erik Lindqvist") << QByteArray("FN:Erik Lund");
        QTest::addRow("%s name beyond ASCII", version.constData())
            << version << AbstractContact::NameProperty << QVariant(QString::fromUtf8("Erik Lündqvist")) << QByteArray("FN:Erik Lindqvist")
            << (old ? QByteArray("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Erik L=C3=BCndqvist") : QByteArray("FN:Erik Lündqvist"));
        QTest::addRow("%s preferred e-mail, its group and parameters kept", version.constData())
            << version << AbstractContact::EmailProperty << QVariant(QStringLiteral("erik@new.example"))
            << QByteArray("item2.EMAIL;TYPE=pref:erik@work.example") << QByteArray("item2.EMAIL;TYPE=pref:erik@new.example");
        QTest::addRow("%s phone number", version.constData()) << version << AbstractContact::PhoneNumberProperty << QVariant(QStringLiteral("+46 8 123 456"))
                                                              << QByteArray("TEL;TYPE=CELL:+46 70 111 2222") << QByteArray("TEL;TYPE=CELL:+46 8 123 456");
        QTest::addRow("%s groups replaced", version.constData())
            << version << AbstractContact::GroupsProperty << QVariant(QStringList{QStringLiteral("Chess"), QStringLiteral("Work, old")})
            << QByteArray("CATEGORIES:Friends,Sailing") << QByteArray("CATEGORIES:Chess,Work\\, old");
        QTest::addRow("%s groups emptied", version.constData())
            << version << AbstractContact::GroupsProperty << QVariant(QStringList()) << QByteArray("CATEGORIES:Friends,Sailing") << QByteArray();
    }
}

// A change rewrites exactly the lines of one property; unknown properties, groups, the photo
// and the line ends stay byte for byte; the change is reported once; the URI stays.
void TestVCardSource::editing()
{
    QFETCH(QByteArray, version);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QByteArray, oldLines);
    QFETCH(QByteArray, newLines);

    const QByteArray photo = QByteArray(300, 'A').toBase64();
    const QByteArray original = "BEGIN:VCARD\r\n"
                                "VERSION:"
        + version
        + "\r\n"
          "UID:erik\r\n"
          "N:Lindqvist;Erik;;;\r\n"
          "FN:Erik Lindqvist\r\n"
          "item1.EMAIL;TYPE=INTERNET:erik@home.example\r\n"
          "item1.X-ABLabel:home\r\n"
          "item2.EMAIL;TYPE=pref:erik@work.example\r\n"
          "TEL;TYPE=CELL:+46 70 111 2222\r\n"
          "TEL;TYPE=HOME:+46 8 999 999\r\n"
          "X-UNKNOWN;WEIRD=\"a:b\":keep me\\, exactly\r\n"
          "CATEGORIES:Friends,Sailing\r\n"
          "PHOTO;ENCODING=b;TYPE=PNG:"
        + photo.left(60) + "\r\n " + photo.mid(60, 70) + "\r\n " + photo.mid(130)
        + "\r\n"
          "NOTE;ENCODING=QUOTED-PRINTABLE:soft=\r\nbreak\r\n"
          "END:VCARD\r\n";
    const QString path = personal() + QLatin1String("/erik.vcf");
    writeFile(path, original);

    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    const AbstractContact::Ptr record = monitor->contacts().value(QStringLiteral("vcard:erik"));
    QVERIFY(record);
    auto *editable = dynamic_cast<AbstractEditableContact *>(record.data());
    QVERIFY(editable);
    QSignalSpy changedSpy(monitor.data(), &AllContactsMonitor::contactChanged);

    QVERIFY(editable->setCustomProperty(key, value));
    QCOMPARE(changedSpy.size(), 1);
    QTest::qWait(400); // the watcher sees our own write, and stays silent
    QCOMPARE(changedSpy.size(), 1);
    QCOMPARE(changedSpy.first().first().toString(), QStringLiteral("vcard:erik"));

    const QByteArray written = readFile(path);
    const auto difference = lineDifference(original, written);
    auto joined = [](const QList<QByteArray> &lines) {
        QByteArray result;
        for (const QByteArray &line : lines) {
            result += (result.isEmpty() ? "" : "|") + line;
        }
        return result.replace('\r', "");
    };
    QCOMPARE(joined(difference.first), oldLines);
    QCOMPARE(joined(difference.second), newLines);
    QVERIFY(!written.contains("\n\n") && written.count("\r\n") == written.count('\n'));

    // Read back through the same record, and through a fresh load.
    QCOMPARE(record->customProperty(key), key == AbstractContact::GroupsProperty ? value : QVariant(value.toString()));
    QWeakPointer<AllContactsMonitor> weak = monitor.toWeakRef();
    monitor.reset();
    QVERIFY(weak.isNull());
    const AbstractContact::Ptr reloaded = source()->allContactsMonitor()->contacts().value(QStringLiteral("vcard:erik"));
    QVERIFY(reloaded);
    QCOMPARE(reloaded->customProperty(key), record->customProperty(key));
}

void TestVCardSource::editingKeepsTheLineEnds_data()
{
    QTest::addColumn<QByteArray>("eol");
    QTest::newRow("CRLF") << QByteArray("\r\n");
    QTest::newRow("LF") << QByteArray("\n");
    QTest::newRow("CR") << QByteArray("\r");
    QTest::newRow("CR CR LF") << QByteArray("\r\r\n");
}

// A replaced line and an added one end the way the card's other lines do.
void TestVCardSource::editingKeepsTheLineEnds()
{
    QFETCH(QByteArray, eol);
    auto lines = [&](const QByteArray &text) { return QByteArray(text).replace('|', eol); };
    const QString path = personal() + QLatin1String("/e.vcf");
    writeFile(path, lines("BEGIN:VCARD|VERSION:3.0|UID:e|FN:Old|END:VCARD|"));
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    auto *editable = dynamic_cast<AbstractEditableContact *>(monitor->contacts().value(QStringLiteral("vcard:e")).data());
    QVERIFY(editable);
    QVERIFY(editable->setCustomProperty(AbstractContact::NameProperty, QStringLiteral("New")));
    QVERIFY(editable->setCustomProperty(AbstractContact::EmailProperty, QStringLiteral("e@example.org")));
    QCOMPARE(readFile(path), lines("BEGIN:VCARD|VERSION:3.0|UID:e|FN:New|EMAIL:e@example.org|END:VCARD|"));
}

void TestVCardSource::editingKeepsOtherCardsAndEncoding()
{
    // A UTF-16 export of two cards, the first without a UID and without END.
    const QString text = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + QString::fromUtf8("Åsa") + QStringLiteral("\r\n")
        + QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:b\r\nFN:Bo\r\nEND:VCARD\r\n");
    QByteArray utf16("\xff\xfe", 2);
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    const QString path = work() + QLatin1String("/export.vcf");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has no END")));
    writeFile(path, utf16);
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QCOMPARE(monitor->contacts().size(), 2);
    const QString firstUri = QLatin1String("vcard://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/-._~"));
    const AbstractContact::Ptr first = monitor->contacts().value(firstUri);
    QVERIFY(first);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has no END")));
    QVERIFY(dynamic_cast<AbstractEditableContact *>(first.data())->setCustomProperty(AbstractContact::EmailProperty, QStringLiteral("asa@example.org")));
    const QByteArray written = readFile(path);
    QVERIFY(written.startsWith("\xff\xfe"));
    const QString expected = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + QString::fromUtf8("Åsa")
        + QStringLiteral("\r\nEMAIL:asa@example.org\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nUID:b\r\nFN:Bo\r\nEND:VCARD\r\n");
    QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(written.constData() + 2), (written.size() - 2) / 2), expected);
    // One mark, as before: no second one hidden behind it.
    QCOMPARE(written.mid(2), QByteArray(reinterpret_cast<const char *>(expected.utf16()), expected.size() * 2));
    QCOMPARE(monitor->contacts().keys(), (QStringList{firstUri, QStringLiteral("vcard:b")}));
    QCOMPARE(first->customProperty(AbstractContact::EmailProperty).toString(), QStringLiteral("asa@example.org"));
}

void TestVCardSource::refusedEdits()
{
    writeFile(personal() + QLatin1String("/f.vcf"), card("f", "Frida"));
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    auto *editable = dynamic_cast<AbstractEditableContact *>(monitor->contacts().value(QStringLiteral("vcard:f")).data());
    QVERIFY(editable);
    const QByteArray before = readFile(personal() + QLatin1String("/f.vcf"));
    QVERIFY(!editable->setCustomProperty(AbstractContact::PictureProperty, QVariant()));
    QVERIFY(!editable->setCustomProperty(AbstractContact::NameProperty, QStringLiteral("  ")));
    QCOMPARE(readFile(personal() + QLatin1String("/f.vcf")), before);
    QCOMPARE(s_warnings.size(), 2);
}

void TestVCardSource::addContact()
{
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QSignalSpy addedSpy(monitor.data(), &AllContactsMonitor::contactAdded);
    QVariantMap properties;
    properties.insert(AbstractContact::NameProperty, QString::fromUtf8("Gösta Berg"));
    properties.insert(AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("gosta@example.org"), QStringLiteral("g@example.net")});
    properties.insert(AbstractContact::PhoneNumberProperty, QStringLiteral("+46 8 1234"));
    properties.insert(AbstractContact::GroupsProperty, QStringList{QStringLiteral("Family")});
    properties.insert(QStringLiteral("nickname"), QStringLiteral("Gö"));
    QVERIFY(source()->addContact(properties)); // the first folder does not exist yet
    QCOMPARE(addedSpy.size(), 1);
    QTest::qWait(400);
    QCOMPARE(addedSpy.size(), 1);

    const QString uri = addedSpy.first().first().toString();
    QVERIFY(uri.startsWith(QLatin1String("vcard:")));
    const QStringList files = QDir(personal()).entryList({QStringLiteral("*.vcf")});
    QCOMPARE(files.size(), 1);
    QCOMPARE(QStringLiteral("vcard:") + files.first().chopped(4), uri);

    const AbstractContact::Ptr contact = addedSpy.first().at(1).value<AbstractContact::Ptr>();
    QCOMPARE(contact->customProperty(AbstractContact::NameProperty).toString(), QString::fromUtf8("Gösta Berg"));
    QCOMPARE(contact->customProperty(AbstractContact::EmailProperty).toString(), QStringLiteral("gosta@example.org"));
    QCOMPARE(contact->customProperty(AbstractContact::AllEmailsProperty).toStringList().size(), 2);
    QCOMPARE(contact->customProperty(AbstractContact::PhoneNumberProperty).toString(), QStringLiteral("+46 8 1234"));
    QCOMPARE(contact->customProperty(AbstractContact::GroupsProperty).toStringList(), QStringList{QStringLiteral("Family")});
    QCOMPARE(contact->customProperty(QStringLiteral("nickname")).toString(), QString::fromUtf8("Gö"));
    QCOMPARE(contact->customProperty(QStringLiteral("n")).toString(), QString::fromUtf8("Berg, Gösta"));

    // Added while nobody watches: the next monitor reads it.
    QWeakPointer<AllContactsMonitor> weak = monitor.toWeakRef();
    monitor.reset();
    QVERIFY(weak.isNull());
    QVERIFY(source()->addContact({{AbstractContact::NameProperty, QStringLiteral("Second")}}));
    QCOMPARE(source()->allContactsMonitor()->contacts().size(), 2);
}

void TestVCardSource::deleteContact()
{
    const QString single = personal() + QLatin1String("/single.vcf");
    const QString exported = work() + QLatin1String("/export.vcf");
    writeFile(single, card("s", "Single"));
    const QByteArray first = card("x", "X", "NOTE:keep\r\n");
    const QByteArray last = card("z", "Z");
    writeFile(exported, first + card("y", "Y") + last);
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QSignalSpy removedSpy(monitor.data(), &AllContactsMonitor::contactRemoved);

    QVERIFY(!source()->deleteContact(QStringLiteral("vcard:nobody")));
    QVERIFY(!source()->deleteContact(QStringLiteral("fake:s")));
    QVERIFY(source()->deleteContact(QStringLiteral("vcard:s")));
    QVERIFY(!QFile::exists(single));
    QVERIFY(source()->deleteContact(QStringLiteral("vcard:y")));
    QCOMPARE(readFile(exported), first + last);
    QTest::qWait(400);
    QCOMPARE(removedSpy.size(), 2);
    QCOMPARE(removedSpy.at(0).first().toString(), QStringLiteral("vcard:s"));
    QCOMPARE(removedSpy.at(1).first().toString(), QStringLiteral("vcard:y"));
    QCOMPARE(monitor->contacts().keys(), (QStringList{QStringLiteral("vcard:x"), QStringLiteral("vcard:z")}));
    QVERIFY(!source()->deleteContact(QStringLiteral("vcard:y")));
}

void TestVCardSource::changesByAnotherProgramAreKept_data()
{
    QTest::addColumn<QByteArray>("before"); // as we read it
    QTest::addColumn<QByteArray>("theirs"); // as the other program left it
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QByteArray>("after");

    const QByteArray x = card("x", "X");
    const QByteArray y = card("y", "Y");
    const QByteArray w = card("w", "W");
    const QByteArray xTheirs = card("x", "X", "NOTE:theirs\r\n");
    QTest::newRow("edit") << x + y << xTheirs + w << "edit x" << true << card("x", "X", "NOTE:theirs\r\nEMAIL:x@example.org\r\n") + w;
    QTest::newRow("edit a card they removed") << x + y << w << "edit x" << false << w;
    QTest::newRow("delete from an export") << x + y << xTheirs + w << "delete x" << true << w;
    QTest::newRow("delete the only card, no longer the only one") << y << y + w << "delete y" << true << w;

    // Cards without UID are known by their place in the file, which the other program changed.
    const QByteArray a = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:A\r\nEND:VCARD\r\n";
    const QByteArray b = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:B\r\nEND:VCARD\r\n";
    const QByteArray c = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:C\r\nEND:VCARD\r\n";
    QTest::newRow("edit a card without UID that moved") << a + b + c << b + c << "edit #1" << false << b + c;
    QTest::newRow("delete a card without UID that moved") << a + b + c << b + c << "delete #1" << false << b + c;
}

// Another program rewrote the file, and the watcher has not told us yet: our change is made
// to what is on disk now, not to the file as we read it.
void TestVCardSource::changesByAnotherProgramAreKept()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, theirs);
    QFETCH(QString, operation);
    QFETCH(bool, done);
    QFETCH(QByteArray, after);

    const QString path = personal() + QLatin1String("/cards.vcf");
    writeFile(path, before);
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    const QString uri = operation.endsWith(QLatin1String("#1"))
        ? QString(QLatin1String("vcard://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/-._~")) + QLatin1String("#1"))
        : QString(QLatin1String("vcard:") + operation.right(1));
    const AbstractContact::Ptr target = monitor->contacts().value(uri);
    QVERIFY(target);

    writeFile(path, theirs);
    if (operation.startsWith(QLatin1String("edit"))) {
        auto *editable = dynamic_cast<AbstractEditableContact *>(target.data());
        QCOMPARE(editable->setCustomProperty(AbstractContact::EmailProperty, QStringLiteral("x@example.org")), done);
    } else {
        QCOMPARE(source()->deleteContact(uri), done);
    }
    QCOMPARE(readFile(path), after);
    QTest::qWait(300);
    QCOMPARE(monitor->contacts().size(), after.count("BEGIN:VCARD"));
}

QTEST_GUILESS_MAIN(TestVCardSource)

#include "tst_vcardsource.moc"
