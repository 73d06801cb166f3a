/*
 * Drives the "vcard" contact source through the plug-in interface that applications use, with real
 * files on disk. A test writes cards below a temporary folder, asks the source for a monitor, lets
 * the event loop finish the load, and then compares URIs, names, signals, recorded warnings and
 * file bytes. Before each test row init() renews the folder, the environment variable that names
 * the two card folders, and the list of warnings, while the person store lives for the whole run.
 * A restart is imitated by dropping the last pointer to the monitor, checking through a weak
 * pointer that it is gone, and loading again; without that step the old monitor could answer in
 * place of a new load.
 */
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemModelTester>

#include "backends/abstracteditablecontact.h"
#include "backends/basepersonsdatasource.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"
#include "lib/heldtocpus.h"
#include "lib/threadsafetestlog.h"

using namespace Zelvo;

namespace
{
// What a file that keeps changing may say before the source holds its warnings back.
const int VCardWarningsPerFile = 30;

// Records the source's warnings, so that a test can tell that a path was quiet.
QStringList s_warnings;
// Where recordWarnings() passes messages on to. It is filled in when initTestCase() installs
// recordWarnings(), and stays the same for the rest of the run.
QtMessageHandler s_previousHandler = nullptr;

// Looks at every message of the process but keeps only warnings of the source's own logging
// category, so warnings of Qt or of the model do not disturb tests that count s_warnings. The text
// is stored as it was logged, so tests search it for paths and phrases.
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // qstrcmp() accepts a null pointer, which matters as a message logged without a category may
    // carry none; such a message just does not match.
    if (type == QtWarningMsg && qstrcmp(context.category, "org.vantle.zelvo.vcard") == 0) {
        s_warnings.append(message);
    }
    // Messages of every type go on, recorded or not, so recording a warning does not swallow it.
    s_previousHandler(type, context, message);
}

// Builds one complete vCard 3.0 with CRLF line ends. The text in extra stands directly before END,
// so it must consist of whole lines with their own ends: "NOTE:x\r\n" works, "NOTE:x" would run
// into END:VCARD and leave the card open. Cards can be joined with + to make a file of several.
QByteArray card(const QByteArray &uid, const QByteArray &name, const QByteArray &extra = QByteArray())
{
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\n" + extra + "END:VCARD\r\n";
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Missing parent folders are made here, so the first card written into the personal or work
    // folder also creates that folder. A folder that a test writes nothing into does not exist
    // when the source looks.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Truncating writes into the existing file instead of replacing it: its mode and hard links
    // stay, and a watcher sees a change of content. Tests that need a replacement by rename do it
    // themselves. A failed check here marks the test as failed but returns only from this helper.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives the same empty result as an empty file, so tests that
    // care whether a file is gone ask QFile::exists() instead.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList sorted(QStringList list)
{
    // Works on its own copy of the list. The keys of a QMap come in ascending order, so an
    // expected list of URIs has to be sorted before it is compared with them.
    list.sort();
    return list;
}

// The UID of the card of @p document whose FN is @p name.
QString uidOfCard(const QByteArray &document, const QByteArray &name)
{
    // The document has to be UTF-8 or ASCII; a caller with UTF-16 bytes converts them first.
    // Decoding up front lets names with characters beyond ASCII be compared as text.
    const QString text = QString::fromUtf8(document);
    // A line end is required on both sides, so the whole line must match: the name "Ann" does not
    // find "FN:Anna", and an FN line with parameters is not found either. The name is escaped, so
    // dots or brackets in it have no special meaning.
    const QRegularExpression fn(QStringLiteral("[\\r\\n]FN:") + QRegularExpression::escape(QString::fromUtf8(name)) + QStringLiteral("[\\r\\n]"));
    const QRegularExpression uid(QStringLiteral("[\\r\\n]UID:([^\\r\\n]*)"));
    for (int begin = text.indexOf(QLatin1String("BEGIN:VCARD")); begin >= 0;) {
        // The search starts one character further on, or it would find the same BEGIN again. With
        // no further card next is -1: the slice then runs to the end of the document, and the loop
        // ends after this round.
        const int next = text.indexOf(QLatin1String("BEGIN:VCARD"), begin + 1);
        const QString card = text.mid(begin, next < 0 ? -1 : next - begin);
        if (card.contains(fn)) {
            const QRegularExpressionMatch match = uid.match(card);
            // A card without a UID line and a card with an empty one both give an empty string.
            // Tests that wait for the source to write a UID can therefore poll with isEmpty()
            // alone.
            return match.hasMatch() ? match.captured(1) : QString();
        }
        begin = next;
    }
    return QString();
}

// UID lines of the form the source writes taken out, line ends and all.
QByteArray withoutUidLines(QByteArray document)
{
    // Only version 5 UUIDs in lower case match, with or without the URN prefix, so UIDs that tests
    // wrote by hand, such as "UID:x", stay. The look-behind leaves the line end before the UID
    // line in place. "\r\r\n" comes first among the line ends because a match of "\r" alone would
    // leave the rest of it behind.
    static const QRegularExpression uidLine(
        QStringLiteral("(^|(?<=[\\r\\n]))UID:(urn:uuid:)?[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}(\\r\\r\\n|\\r\\n|\\n|\\r)"));
    // Latin-1 maps each byte to one character and back, so bytes of any encoding outside the
    // removed lines come through unchanged.
    return QString::fromLatin1(document).remove(uidLine).toLatin1();
}

// The lines of a, in order, that b does not have at the same place; b's likewise.
QPair<QList<QByteArray>, QList<QByteArray>> lineDifference(const QByteArray &a, const QByteArray &b)
{
    // Common lines are stripped from the front and then from the back, and what is left in the
    // middle is the difference. For "A\nB\nC" against "A\nX\nC" that is {B} and {X}; for a pure
    // insertion the left list is empty. Two changes far apart come back together with the
    // unchanged lines between them, which makes an unwanted second change visible. Lines keep a
    // trailing '\r'.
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

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table, and its
// namesake then runs once for each row and reads the row with QFETCH; init() runs before each of
// these rows, so no row sees the files of another.
class TestVCardSource : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void loadsEveryCardAtOnce();
    void namesOfLoadedCards_data();
    void namesOfLoadedCards();
    void manyFilesReadAsOneByOne();
    void firstLoadComesFromTheEventLoop();
    void changesDuringTheFirstLoad();
    void destroyedDuringTheFirstLoad_data();
    void destroyedDuringTheFirstLoad();
    void duplicateUidsStayApart();
    void uidsAreWrittenIntoFiles_data();
    void uidsAreWrittenIntoFiles();
    void readOnlyCardsAreKnownByContent();
    void filesThatAreNotRewritten_data();
    void filesThatAreNotRewritten();
    void mergeStaysOnItsCard_data();
    void mergeStaysOnItsCard();
    void onlyWhatLiesInsideIsRead();
    void deepChainOfFolders();
    void localPictures_data();
    void localPictures();
    void warningsAreHeldBack_data();
    void warningsAreHeldBack();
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
    void recordsThatOutliveTheirSource();
    void addContact();
    void deleteContact();
    void changesByAnotherProgramAreKept_data();
    void changesByAnotherProgramAreKept();

private:
    BasePersonsDataSourceV2 *source() const;
    QString personal() const
    {
        // The first of the two folders in the variable. Its cards come before those of the work
        // folder in the first load, and a contact added through the source is written here.
        return m_dir->path() + QLatin1String("/personal");
    }
    QString work() const
    {
        return m_dir->path() + QLatin1String("/work");
    }

    /** The source's monitor once its first load (which runs on another thread) has ended. */
    AllContactsMonitorPtr loaded() const;
    /** Writes @p count one-card files p0000.vcf ... into the personal folder, UIDs u0000 ... */
    void writeBook(int count) const;
    /** The URI of the contact named @p name, or empty. */
    QString uriNamed(const QString &name) const;

    // Replaced in init(). Deleting the old QTemporaryDir removes its folder with all that is in
    // it, so a test that takes write permission away gives it back at the end.
    QScopedPointer<QTemporaryDir> m_dir;
    // Kept for the whole run, unlike m_dir, since the person database opened in initTestCase()
    // lies in it. Merges therefore survive from one row to the next.
    QTemporaryDir m_storeDir;
};

void TestVCardSource::initTestCase()
{
    // Comes before recordWarnings() is installed, so that recordWarnings() passes messages on to
    // whatever handler is in place after this call, rather than being replaced by it.
    ZelvoTest::sendOtherThreadsMessagesToStandardError();
    s_previousHandler = qInstallMessageHandler(recordWarnings);
    QVERIFY(m_storeDir.isValid());
    // The first use of the store names a database in a temporary folder, which keeps test merges
    // out of the user's own. It has to come before any model is made; mergeStaysOnItsCard() later
    // asks for the instance without giving a path.
    PersonManager::instance(m_storeDir.filePath(QStringLiteral("persondb")));
    // The real plug-in, found the way applications find it.
    QVERIFY(source());
    QCOMPARE(source()->sourcePluginId(), QStringLiteral("vcard"));
}

void TestVCardSource::init()
{
    // The old folder goes together with the files of the test before. The two card folders are not
    // made here, so a test can start with neither of them present.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // The source reads the folders whenever it makes a new monitor.
    qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(personal() + QLatin1Char(':') + work()));
    // Cleared last, so a test that counts warnings starts from zero even if the previous one left
    // some.
    s_warnings.clear();
}

BasePersonsDataSourceV2 *TestVCardSource::source() const
{
    // The cast gives null when the plug-in is not found or has another interface. initTestCase()
    // checks this once, and as a failure there ends the run, the tests use the result without a
    // check.
    return qobject_cast<BasePersonsDataSourceV2 *>(PersonPluginManager::dataSource(QStringLiteral("vcard")));
}

AllContactsMonitorPtr TestVCardSource::loaded() const
{
    // Waiting spins the event loop, which the load needs, because cards read on the other thread
    // are delivered through it. The monitor is returned even when 60 seconds were not enough. A
    // caller that wants the folders read anew must first let go of the monitor it holds.
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    // A test that needs it checks isInitialFetchComplete() itself.
    const bool complete = QTest::qWaitFor([&] { return monitor->isInitialFetchComplete(); }, 60000);
    Q_UNUSED(complete)
    return monitor;
}

QString TestVCardSource::uriNamed(const QString &name) const
{
    // The monitor is held only within this statement; the map of records lives on. When the test
    // holds no monitor itself, this call costs a complete load.
    const QMap<QString, AbstractContact::Ptr> contacts = loaded()->contacts();
    for (auto it = contacts.cbegin(); it != contacts.cend(); ++it) {
        // The comparison is exact, and among contacts of the same name the one whose URI sorts
        // first is returned.
        if (it.value()->customProperty(AbstractContact::NameProperty).toString() == name) {
            return it.key();
        }
    }
    return QString();
}

void TestVCardSource::loadsEveryCardAtOnce()
{
    // These files cover what the walk takes: a file at the top, one in a sub-folder with its
    // suffix in capitals, and a text file that holds a valid card but must not be loaded because
    // of its name.
    writeFile(personal() + QLatin1String("/anna.vcf"), card("anna-1", "Anna Berg"));
    writeFile(personal() + QLatin1String("/family/BERT.VCF"), card("bert-1", "Bert Berg"));
    writeFile(personal() + QLatin1String("/notes.txt"), card("not-a-card", "Not Loaded"));
    writeFile(work() + QLatin1String("/export.vcf"),
        card("carl@example.org", "Carl") + "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:No Uid\r\nEND:VCARD\r\n" + card("dora 2", "Dora"));

    AllContactsMonitorPtr monitor = loaded();
    QVERIFY(monitor->isInitialFetchComplete());
    QVERIFY(monitor->initialFetchSuccess());
    // Taken before the test waits for the UID to appear in the file. Comparing these keys with the
    // UID found there afterwards shows that the card had its final URI from the start and did not
    // change it when the file was written.
    const QMap<QString, AbstractContact::Ptr> contacts = monitor->contacts();
    // The card without UID is given one in its file, under the URI it has already.
    QTRY_VERIFY(!uidOfCard(readFile(work() + QLatin1String("/export.vcf")), "No Uid").isEmpty());
    const QString given = uidOfCard(readFile(work() + QLatin1String("/export.vcf")), "No Uid");
    QCOMPARE(contacts.keys(),
        sorted({QStringLiteral("vcard:") + given, QStringLiteral("vcard:anna-1"), QStringLiteral("vcard:bert-1"), QStringLiteral("vcard:carl@example.org"),
            QStringLiteral("vcard:dora%202")}));
    for (const QString &uri : contacts.keys()) {
        QCOMPARE(QUrl(uri).scheme(), QStringLiteral("vcard"));
    }
    QCOMPARE(contacts.value(QStringLiteral("vcard:bert-1"))->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("Bert Berg"));
    // An application finds out by this cast whether a contact can be edited, so the records handed
    // out have to implement the editing interface as well.
    QVERIFY(dynamic_cast<AbstractEditableContact *>(contacts.first().data()));

    // The same URIs after a restart.
    QWeakPointer<AllContactsMonitor> old = monitor.toWeakRef();
    monitor.reset();
    // If anything else still held the monitor, the next loaded() might return it, and the
    // comparison below would say nothing about a restart.
    QVERIFY(old.isNull());
    QCOMPARE(loaded()->contacts().keys(), contacts.keys());
    // Neither the missing UID, which could be written, nor the skipped text file is worth a
    // warning, and the second load is quiet too.
    QVERIFY(s_warnings.isEmpty());
}

// A large folder is read and parsed on several threads; what comes of it must be what reading
// the files one by one in name order gives: the same URIs, the same card first for a shared
// UID, UIDs written into the files that lack one, warnings in order.
void TestVCardSource::namesOfLoadedCards_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QString>("name");

    // Blanks around the value are cut off, and FN wins over the N line that is also there.
    QTest::newRow("FN") << QByteArray("FN: Anna Berg \r\nN:Berg;Anna;;;\r\n") << QStringLiteral("Anna Berg");
    // The fields of N are family name, given name, additional names, prefix and suffix, and the
    // name shown puts them in speaking order: "Doe;Jane;Q;Dr.;Jr." becomes "Dr. Jane Q Doe Jr.".
    QTest::newRow("N only") << QByteArray("N:Doe;Jane;Q;Dr.;Jr.\r\n") << QStringLiteral("Dr. Jane Q Doe Jr.");
    // The first FN holds nothing but blanks, so the name comes from N. The second FN, though it
    // has text, is not used.
    QTest::newRow("blank FN, then N") << QByteArray("FN:  \r\nN:Doe;Jane;;;\r\nFN:Later\r\n") << QStringLiteral("Jane Doe");
    // An N line of nothing but separators counts as no name, and of ORG only the first component,
    // the organisation without its unit, is taken.
    QTest::newRow("ORG only") << QByteArray("N:;;;;\r\nORG:Acme;Sales\r\n") << QStringLiteral("Acme");
    // The expected name is a null string, not just an empty one. The test compares isNull() as
    // well, so a card without any name must give a null value.
    QTest::newRow("no name at all") << QByteArray("EMAIL:x@example.org\r\n") << QString();
}

// The names of the first load are made while the files are read: the same as a record's own,
// and they follow a change of the file.
void TestVCardSource::namesOfLoadedCards()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, name);
    const QString path = personal() + QLatin1String("/card.vcf");
    writeFile(path, "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card\r\n" + lines + "END:VCARD\r\n");
    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QVariant nameWhenAdded;
    // Connecting after the monitor has been returned is early enough: cards arrive from the event
    // loop, which does not run before the wait below. The name is read inside the signal, so this
    // is the value made during the load, not one worked out later.
    connect(monitor.data(), &AllContactsMonitor::contactAdded, this, [&](const QString &, const AbstractContact::Ptr &added) {
        nameWhenAdded = added->customProperty(AbstractContact::NameProperty);
    });
    QTRY_VERIFY(monitor->isInitialFetchComplete());
    QCOMPARE(nameWhenAdded.toString(), name);
    QCOMPARE(nameWhenAdded.isNull(), name.isNull());
    const AbstractContact::Ptr contact = monitor->contacts().value(QStringLiteral("vcard:card"));
    QVERIFY(contact);
    // Asked again after the load, the record must give the same value that it gave while it was
    // being added.
    QCOMPARE(contact->customProperty(AbstractContact::NameProperty), nameWhenAdded);

    // The UID stays "card", so the record obtained above is expected to follow the file. It is
    // changed to a plain FN and then back to the lines of the row, so the name is also made from
    // these lines on the path of a changed file, not just on that of the first load.
    writeFile(path, card("card", "Renamed"));
    QTRY_COMPARE(contact->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("Renamed"));
    writeFile(path, "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card\r\n" + lines + "END:VCARD\r\n");
    QTRY_COMPARE(contact->customProperty(AbstractContact::NameProperty).toString(), name);
}

void TestVCardSource::manyFilesReadAsOneByOne()
{
    // The 400 files mix four kinds that never fall on the same number: 8 without a UID (7, 57 ...
    // 357), two sharing one UID (100 and 300), 6 with a broken line (3, 73 ... 353), and ordinary
    // ones for the rest.
    const int count = 400;
    QStringList brokenFiles;
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The number is padded to four digits, "p0007.vcf", so the order of the names is the order
        // of the numbers. The check of the shared UID and that of the order of the warnings both
        // rest on this.
        const QString path = personal() + QStringLiteral("/p%1.vcf").arg(i, 4, 10, QLatin1Char('0'));
        if (i % 50 == 7) {
            writeFile(path, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nameless " + n + "\r\nEND:VCARD\r\n");
        } else if (i == 100 || i == 300) {
            writeFile(path, card("shared", "Shared " + n));
        } else if (i % 70 == 3) {
            // The extra line has no colon and is reported, but the card around it must still load;
            // it is checked below together with the ordinary ones.
            writeFile(path, card("u" + n, "Person " + n, "NOT A PROPERTY\r\n"));
            brokenFiles.append(path);
        } else {
            writeFile(path, card("u" + n, "Person " + n));
        }
    }
    AllContactsMonitorPtr monitor = loaded();
    QVERIFY(monitor->isInitialFetchComplete());
    const QMap<QString, AbstractContact::Ptr> contacts = monitor->contacts();
    // No card may be lost: those sharing a UID and those without one count separately, so there
    // are as many contacts as files.
    QCOMPARE(contacts.size(), count);
    const auto nameOf = [&](const QString &uri) {
        const AbstractContact::Ptr contact = contacts.value(uri);
        return contact ? contact->customProperty(AbstractContact::NameProperty).toString() : QString();
    };
    for (int i = 0; i < count; ++i) {
        const QString path = personal() + QStringLiteral("/p%1.vcf").arg(i, 4, 10, QLatin1Char('0'));
        if (i % 50 == 7) {
            // Written soon after the load, under the URI the card has already.
            QTRY_VERIFY2(!uidOfCard(readFile(path), "Nameless " + QByteArray::number(i)).isEmpty(), qPrintable(path));
            const QString given = uidOfCard(readFile(path), "Nameless " + QByteArray::number(i));
            QCOMPARE(nameOf(QStringLiteral("vcard:") + given), QStringLiteral("Nameless %1").arg(i));
        } else if (i != 100 && i != 300) {
            QCOMPARE(nameOf(QStringLiteral("vcard:u%1").arg(i)), QStringLiteral("Person %1").arg(i));
        }
    }
    // p0100.vcf comes first in name order and keeps the plain URI, while the card in p0300.vcf
    // gets the name of its file added. If threads decided by who finishes first, the two could
    // change places from run to run.
    QCOMPARE(nameOf(QStringLiteral("vcard:shared")), QStringLiteral("Shared 100"));
    QCOMPARE(nameOf(QStringLiteral("vcard:shared?in=p0300.vcf")), QStringLiteral("Shared 300"));

    QStringList lineWarnings;
    for (const QString &warning : qAsConst(s_warnings)) {
        // The shared UID gives a warning too, so only those about broken lines are picked out
        // before counting.
        if (warning.contains(QLatin1String("not a property"))) {
            lineWarnings.append(warning);
        }
    }
    QCOMPARE(lineWarnings.size(), brokenFiles.size());
    // The warnings have to come in the order of the files, although the files are parsed on
    // several threads.
    for (int i = 0; i < brokenFiles.size(); ++i) {
        QVERIFY2(lineWarnings.at(i).contains(brokenFiles.at(i)), qPrintable(lineWarnings.at(i)));
    }
}

void TestVCardSource::writeBook(int count) const
{
    for (int i = 0; i < count; ++i) {
        // Padding to four digits makes the order of the walk, of the file names and of the URIs
        // the same, up to 9999 cards. The tests that use this rely on it when they compare the
        // order of arrival or expect a certain card in the first batch.
        const QByteArray n = QByteArray::number(i).rightJustified(4, '0');
        writeFile(personal() + QLatin1String("/p") + QString::fromLatin1(n) + QLatin1String(".vcf"), card("u" + n, "Person " + n));
    }
}

// The first load runs on another thread: the monitor is back at once, empty, and every card
// comes from the event loop through contactAdded, in batches, in the order of the walk, before
// the load ends. A model made meanwhile inserts the new persons in runs of rows.
void TestVCardSource::firstLoadComesFromTheEventLoop()
{
    // More than one slice of the event loop takes.
    const int count = 3000;
    writeBook(count);
    writeFile(work() + QLatin1String("/broken.vcf"), card("broken", "Broken", "NOT A PROPERTY\r\n"));

    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    // Checked before the event loop has run, so the result does not depend on how fast the other
    // thread is.
    QVERIFY(!monitor->isInitialFetchComplete());
    QVERIFY(monitor->contacts().isEmpty());
    QStringList order;
    int open = 0;
    int batches = 0;
    bool outsideBatch = false;
    bool openAtEnd = false;
    // Stays -1 if modelInitialized never comes, which cannot be mistaken for a number of rows.
    int rowsAtEnd = -1;
    connect(monitor.data(), &AllContactsMonitor::contactsBatchStarted, this, [&] {
        ++open;
        ++batches;
    });
    connect(monitor.data(), &AllContactsMonitor::contactsBatchFinished, this, [&] { --open; });
    connect(monitor.data(), &AllContactsMonitor::contactAdded, this, [&](const QString &uri) {
        // The count must be 1 when a card arrives: 0 would be a card outside any batch, 2 a batch
        // started within another.
        outsideBatch = outsideBatch || open != 1;
        order.append(uri);
    });
    QScopedPointer<PersonsModel> model(new PersonsModel);
    // The tester checks the model's signals and indexes against each other at every change. It is
    // a child of the model and is deleted with it.
    new QAbstractItemModelTester(model.data(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.data());
    QSignalSpy inserted(model.data(), &QAbstractItemModel::rowsInserted);
    // Signals are watched here instead of checking the state after the wait, because by then an
    // open batch could have been closed. The same goes for the number of rows, which is taken at
    // the moment the model says it is ready.
    connect(monitor.data(), &AllContactsMonitor::initialFetchComplete, this, [&] { openAtEnd = open != 0; });
    connect(model.data(), &PersonsModel::modelInitialized, this, [&] { rowsAtEnd = model->rowCount(); });
    QTRY_VERIFY_WITH_TIMEOUT(model->isInitialized(), 60000);

    QVERIFY(!outsideBatch);
    QVERIFY(!openAtEnd);
    QVERIFY(batches >= 1);
    // The order of the walk: the personal folder first, its files by name, then the work folder.
    // That is why "broken" comes last here, although it sorts first among the keys compared below.
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        expected.append(QStringLiteral("vcard:u%1").arg(i, 4, 10, QLatin1Char('0')));
    }
    expected.append(QStringLiteral("vcard:broken"));
    QCOMPARE(order, expected);
    QCOMPARE(monitor->contacts().keys(), sorted(expected));
    // No contacts are merged, so each card is a person of its own: 3000 from the book and the
    // broken one.
    QCOMPARE(rowsAtEnd, count + 1);
    // Rows come in runs, not one by one.
    QVERIFY2(inserted.size() <= batches, qPrintable(QString::number(inserted.size())));
    QCOMPARE(s_warnings.size(), 1);
    QVERIFY(s_warnings.first().contains(QLatin1String("broken.vcf")));
}

// Changes made while the first load runs, by another program and through the source, are all
// there once it has ended, whether the walk had read the files before or not.
void TestVCardSource::changesDuringTheFirstLoad()
{
    const int count = 3000;
    writeBook(count);
    const auto path = [&](int i) -> QString { return personal() + QStringLiteral("/p%1.vcf").arg(i, 4, 10, QLatin1Char('0')); };

    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QVERIFY(!monitor->isInitialFetchComplete());
    // The event loop has not run since the monitor was made, so these four changes are made while
    // the load is under way. The walk may have passed each of the files already or not, and the
    // outcome must be the same.
    writeFile(path(5), card("u0005", "Renamed"));
    QVERIFY(QFile::remove(path(7)));
    writeFile(personal() + QLatin1String("/added.vcf"), card("added", "Added"));
    writeFile(personal() + QLatin1String("/late/sub.vcf"), card("sub", "Sub"));

    // Through the source, at the end of the first batch, which comes before the end of the load.
    bool changedThroughSource = false;
    connect(monitor.data(), &AllContactsMonitor::contactsBatchFinished, this, [&] {
        if (changedThroughSource) {
            return;
        }
        // Set before the changes are made, so that this runs a single time even if one of the
        // changes ends a batch itself.
        changedThroughSource = true;
        // A failed check here returns from the lambda only, but the test is still marked as
        // failed.
        QVERIFY(!monitor->isInitialFetchComplete());
        // The card is the second in the order of the walk, so it is there when the first batch
        // ends.
        const AbstractContact::Ptr first = monitor->contacts().value(QStringLiteral("vcard:u0001"));
        QVERIFY(first);
        QVERIFY(dynamic_cast<AbstractEditableContact *>(first.data())->setCustomProperty(AbstractContact::NameProperty, QStringLiteral("Edited")));
        QVERIFY(source()->deleteContact(QStringLiteral("vcard:u0002")));
        QVERIFY(source()->addContact({{AbstractContact::NameProperty, QStringLiteral("Fresh")}}));
    });
    QTRY_VERIFY_WITH_TIMEOUT(monitor->isInitialFetchComplete(), 60000);
    // Without this, a load that never finished a batch would skip the changes made through the
    // source unnoticed.
    QVERIFY(changedThroughSource);

    auto nameOf = [&](const QString &uri) {
        const AbstractContact::Ptr contact = monitor->contacts().value(uri);
        return contact ? contact->customProperty(AbstractContact::NameProperty).toString() : QString();
    };
    // What the other program did is reported by the watcher and may arrive after the load has
    // ended, so it is waited for. The changes made through the source took effect within their
    // calls and are compared directly.
    QTRY_COMPARE(nameOf(QStringLiteral("vcard:u0005")), QStringLiteral("Renamed"));
    QTRY_VERIFY(!monitor->contacts().contains(QStringLiteral("vcard:u0007")));
    QTRY_COMPARE(nameOf(QStringLiteral("vcard:added")), QStringLiteral("Added"));
    QTRY_COMPARE(nameOf(QStringLiteral("vcard:sub")), QStringLiteral("Sub"));
    QCOMPARE(nameOf(QStringLiteral("vcard:u0001")), QStringLiteral("Edited"));
    QCOMPARE(uidOfCard(readFile(path(1)), "Edited"), QStringLiteral("u0001"));
    QVERIFY(!monitor->contacts().contains(QStringLiteral("vcard:u0002")));
    QVERIFY(!QFile::exists(path(2)));
    // The source chose the UID of the new contact, so it can only be looked up by its name.
    QVERIFY(!uriNamed(QStringLiteral("Fresh")).isEmpty());
    // 3000 cards, less u0007 and u0002, plus "Added", "Sub" and "Fresh": 3001. A card read twice
    // or a removed one brought back by the walk would show here.
    QCOMPARE(monitor->contacts().size(), count - 2 + 3);

    // What a fresh load finds is the same.
    const QStringList keys = monitor->contacts().keys();
    QWeakPointer<AllContactsMonitor> weak = monitor.toWeakRef();
    monitor.reset();
    QVERIFY(weak.isNull());
    QCOMPARE(loaded()->contacts().keys(), keys);
}

void TestVCardSource::destroyedDuringTheFirstLoad_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("oneCpu");
    // Three moments of letting go, each with and without the limit to one CPU, make six rows.
    for (const bool oneCpu : {false, true}) {
        const char *cpus = oneCpu ? ", one CPU" : "";
        QTest::addRow("at once%s", cpus) << QStringLiteral("at once") << oneCpu;
        QTest::addRow("after the first cards%s", cpus) << QStringLiteral("after the first cards") << oneCpu;
        QTest::addRow("with a model, after the first rows%s", cpus) << QStringLiteral("model") << oneCpu;
    }
}

// Letting go of the monitor (or of the model that holds it) while the walk runs stops and
// joins the walk; nothing of it arrives later, and the next monitor loads everything (on one
// CPU too, where the walk waits while the event loop takes what it has read).
void TestVCardSource::destroyedDuringTheFirstLoad()
{
    QFETCH(QString, when);
    QFETCH(bool, oneCpu);
    const int count = 3000;
    writeBook(count);
    // On one CPU the first load takes turns with the event loop instead of running beside it.
    const ZelvoTest::HeldToCpus held(oneCpu ? 1 : 0);
    QVERIFY(held.isHeld() == oneCpu);

    AllContactsMonitorPtr monitor = source()->allContactsMonitor();
    QWeakPointer<AllContactsMonitor> weak = monitor.toWeakRef();
    // The monitor goes before the event loop has run even once, so not a single card has been
    // delivered.
    if (when == QLatin1String("at once")) {
        monitor.reset();
    } else if (when == QLatin1String("after the first cards")) {
        // Here the monitor goes after some cards have arrived and while others may still be
        // waiting to be delivered.
        QSignalSpy added(monitor.data(), &AllContactsMonitor::contactAdded);
        QTRY_VERIFY(!added.isEmpty());
        monitor.reset();
    } else {
        // The monitor of this function goes first, so the model starts a load of its own and is
        // the only one to hold that monitor. It is destroyed at the end of the block, just after
        // its first rows have appeared.
        monitor.reset();
        QScopedPointer<PersonsModel> model(new PersonsModel);
        new QAbstractItemModelTester(model.data(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.data());
        QTRY_VERIFY(model->rowCount() > 0);
    }
    QVERIFY(weak.isNull());
    // Nothing left in the event loop touches what is gone.
    QTest::qWait(100);
    QCOMPARE(loaded()->contacts().size(), count);
}

// Real exports repeat UIDs (a backup beside the live book, say): every card stays visible.
void TestVCardSource::duplicateUidsStayApart()
{
    writeFile(personal() + QLatin1String("/a.vcf"), card("same", "First"));
    // Files are taken in the order of the walk, so a.vcf comes first. The sub-folder's file
    // repeats the UID twice, and its name has a space, so the encoding of the path in the URI is
    // covered as well.
    writeFile(personal() + QLatin1String("/sub/b c.vcf"), card("same", "Second") + card("same", "Third"));
    AllContactsMonitorPtr monitor = loaded();
    // Takes the monitor by reference, so after the restart below the same lambda reads the new
    // one.
    auto names = [&] {
        QMap<QString, QString> result;
        const QMap<QString, AbstractContact::Ptr> contacts = monitor->contacts();
        for (auto it = contacts.cbegin(); it != contacts.cend(); ++it) {
            result.insert(it.key(), it.value()->customProperty(AbstractContact::NameProperty).toString());
        }
        return result;
    };
    // The first card with a UID keeps the plain URI. A later one gets the path of its file below
    // the card folder, with blanks encoded, and the second with this UID in the same file is also
    // numbered: "Third" is n=2, while "Second" has no number.
    const QMap<QString, QString> expected{{QStringLiteral("vcard:same"), QStringLiteral("First")},
        {QStringLiteral("vcard:same?in=sub/b%20c.vcf"), QStringLiteral("Second")},
        {QStringLiteral("vcard:same?in=sub/b%20c.vcf&n=2"), QStringLiteral("Third")}};
    QCOMPARE(names(), expected);
    for (const QString &uri : expected.keys()) {
        QCOMPARE(QUrl(uri).scheme(), QStringLiteral("vcard"));
    }
    // One warning for each card that could not have the plain URI. The first names both files, so
    // a user can find the two copies.
    QCOMPARE(s_warnings.size(), 2);
    QVERIFY(s_warnings.first().contains(QLatin1String("/a.vcf")));
    QVERIFY(s_warnings.first().contains(QLatin1String("/sub/b c.vcf")));

    // The same URIs after a restart.
    QWeakPointer<AllContactsMonitor> weak = monitor.toWeakRef();
    monitor.reset();
    QVERIFY(weak.isNull());
    monitor = loaded();
    QCOMPARE(names(), expected);

    // When the first goes, the next takes its URI, as it would at the next start.
    QSignalSpy removedSpy(monitor.data(), &AllContactsMonitor::contactRemoved);
    QSignalSpy addedSpy(monitor.data(), &AllContactsMonitor::contactAdded);
    QVERIFY(QFile::remove(personal() + QLatin1String("/a.vcf")));
    // "Second" moves up to the plain URI and "Third" to the one without a number. Three records,
    // less two removed, plus one added, leave the two expected. Both removals have to be in by the
    // time the addition is seen.
    QTRY_COMPARE(addedSpy.size(), 1);
    QCOMPARE(removedSpy.size(), 2);
    QCOMPARE(names(),
        (QMap<QString, QString>{
            {QStringLiteral("vcard:same"), QStringLiteral("Second")}, {QStringLiteral("vcard:same?in=sub/b%20c.vcf"), QStringLiteral("Third")}}));
}

void TestVCardSource::uidsAreWrittenIntoFiles_data()
{
    // The file's text: '|' ends a line, "<UID>" is where a UID line belongs, "<UID=>" an empty
    // UID line that gets the UID.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("eol");
    QTest::addColumn<QByteArray>("encoding"); // a codec name; "UTF-8 mark" for UTF-8 with a byte-order mark
    QTest::addColumn<QString>("uidForm"); // a pattern of the UIDs written

    // The 5 at the start of the third group is the version of the UUID, the one that is derived
    // from given data instead of drawn at random.
    const QString uuid = QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");
    const QString one = QStringLiteral("BEGIN:VCARD|VERSION:3.0|<UID>FN:Ann|END:VCARD|");
    QTest::newRow("CRLF") << one << QByteArray("\r\n") << QByteArray("UTF-8") << uuid;
    QTest::newRow("LF") << one << QByteArray("\n") << QByteArray("UTF-8") << uuid;
    QTest::newRow("CR") << one << QByteArray("\r") << QByteArray("UTF-8") << uuid;
    QTest::newRow("CR CR LF") << one << QByteArray("\r\r\n") << QByteArray("UTF-8") << uuid;
    QTest::newRow("UTF-8 with a byte-order mark") << one << QByteArray("\r\n") << QByteArray("UTF-8 mark") << uuid;
    // The name has the codec first and " mark" after it. The test cuts that ending off to find the
    // codec and puts the mark before the text itself.
    QTest::newRow("UTF-16, little-endian with a mark") << one << QByteArray("\r\n") << QByteArray("UTF-16LE mark") << uuid;
    QTest::newRow("UTF-16, big-endian without a mark") << one << QByteArray("\n") << QByteArray("UTF-16BE") << uuid;
    // The umlauts are single bytes here and would not be valid UTF-8. The line that is added must
    // leave them as they are.
    QTest::newRow("an 8-bit charset") << QStringLiteral(
        "BEGIN:VCARD|VERSION:2.1|<UID>N;CHARSET=Windows-1252:M\u00fcller;J\u00fcrgen|FN;CHARSET=Windows-1252:J\u00fcrgen M\u00fcller|END:VCARD|")
                                      << QByteArray("\r\n") << QByteArray("Windows-1252") << uuid;
    QTest::newRow("4.0 takes a URN") << QStringLiteral("BEGIN:VCARD|VERSION:4.0|<UID>FN:Ann|END:VCARD|") << QByteArray("\r\n") << QByteArray("UTF-8")
                                     << QStringLiteral("urn:uuid:") + uuid;
    QTest::newRow("only the cards without one") << QStringLiteral(
        "BEGIN:VCARD|VERSION:3.0|UID:own|FN:Ann|END:VCARD|BEGIN:VCARD|VERSION:3.0|<UID>FN:Bo|END:VCARD|BEGIN:VCARD|VERSION:3.0|<UID>FN:Cy|END:VCARD|")
                                                << QByteArray("\r\n") << QByteArray("UTF-8") << uuid;
    // Two cards with the same content must still get different UIDs, or they would share one
    // identity.
    QTest::newRow("the same card twice") << one + one << QByteArray("\r\n") << QByteArray("UTF-8") << uuid;
    // The UID goes where the empty UID line was, after FN, and not to the usual place; a second
    // UID line would make the card ambiguous.
    QTest::newRow("an empty UID replaced") << QStringLiteral("BEGIN:VCARD|VERSION:3.0|FN:Ann|<UID=>END:VCARD|") << QByteArray("\r\n") << QByteArray("UTF-8")
                                           << uuid;
    // Without a VERSION line to follow, the UID goes directly after BEGIN.
    QTest::newRow("no VERSION") << QStringLiteral("BEGIN:VCARD|<UID>FN:Ann|END:VCARD|") << QByteArray("\r\n") << QByteArray("UTF-8") << uuid;
    // A soft line break and a folded photo, each followed by an empty line, are awkward to write
    // back from parsed values. They show that the line is inserted into the text as it stands.
    QTest::newRow("quoted-printable and a 2.1 photo") << QStringLiteral(
        "BEGIN:VCARD|VERSION:2.1|<UID>NOTE;ENCODING=QUOTED-PRINTABLE:soft=||break|PHOTO;ENCODING=BASE64;TYPE=GIF:|  R0lGODlhAQABAAAAACw=||FN:Ann|END:VCARD|")
                                                      << QByteArray("\r\n") << QByteArray("UTF-8") << uuid;
}

// A file with cards without UID is given UIDs, each on a line of its own after VERSION; every
// other byte, the line ends, the encoding and the file's mode stay as they were.
void TestVCardSource::uidsAreWrittenIntoFiles()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, eol);
    QFETCH(QByteArray, encoding);
    QFETCH(QString, uidForm);

    const bool mark = encoding.endsWith(" mark");
    // The five characters cut off are those of " mark".
    QTextCodec *codec = QTextCodec::codecForName(mark ? encoding.chopped(5) : encoding);
    QVERIFY(codec);
    auto encode = [&](const QString &text) -> QByteArray {
        // IgnoreHeader keeps the encoder from adding a byte-order mark of its own, so the mark is
        // there only when the row asks for it. The decoder below is told the same and is given the
        // bytes after the mark: three for UTF-8, two for UTF-16.
        const QScopedPointer<QTextEncoder> encoder(codec->makeEncoder(QTextCodec::IgnoreHeader));
        const QByteArray bytes = encoder->fromUnicode(text);
        if (!mark) {
            return bytes;
        }
        return (encoding.startsWith("UTF-8") ? QByteArray("\xef\xbb\xbf") : QByteArray("\xff\xfe", 2)) + bytes;
    };
    auto decode = [&](const QByteArray &bytes) {
        const QScopedPointer<QTextDecoder> decoder(codec->makeDecoder(QTextCodec::IgnoreHeader));
        return decoder->toUnicode(mark ? bytes.mid(encoding.startsWith("UTF-8") ? 3 : 2) : bytes);
    };
    const QString lineEnd = QString::fromLatin1(eol);
    // The file as it is before the load: an empty UID line where "<UID=>" stands and nothing where
    // "<UID>" stands. The '|' has to be replaced last, because the text put in for "<UID=>" brings
    // one of its own.
    const QString original
        = QString(text).replace(QStringLiteral("<UID=>"), QStringLiteral("UID:|")).remove(QStringLiteral("<UID>")).replace(QLatin1Char('|'), lineEnd);
    // From here on both markers mean the same, a place where a full UID line is expected.
    text.replace(QStringLiteral("<UID=>"), QStringLiteral("<UID>"));
    const QString path = personal() + QLatin1String("/cards.vcf");
    writeFile(path, encode(original));
    // Read permission for others but not for the group is an unusual mode, so a file written anew
    // with a default mode would be noticed.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

    AllContactsMonitorPtr monitor = loaded();
    const QStringList keysBefore = monitor->contacts().keys();
    // The UIDs are written some time after the load, so the test waits for the bytes to differ.
    // The keys must be the same before and after, since the URI was settled before the UID reached
    // the file.
    QTRY_VERIFY(readFile(path) != encode(original));
    QCOMPARE(monitor->contacts().keys(), keysBefore);
    const QByteArray written = readFile(path);
    const QString writtenText = decode(written);
    const QRegularExpression uidLine(QStringLiteral("UID:(") + uidForm + QStringLiteral(")") + QRegularExpression::escape(lineEnd));
    QStringList uids;
    QString expected = QString(text).replace(QLatin1Char('|'), lineEnd);
    for (QRegularExpressionMatchIterator it = uidLine.globalMatch(writtenText); it.hasNext();) {
        const QString uid = it.next().captured(1);
        uids.append(uid);
        // Each UID found in the file is put at the next marker, whose length is 5. The UIDs cannot
        // be known beforehand, so they are taken from the result, while their places and every
        // other byte are fixed by the expected text.
        expected.replace(expected.indexOf(QLatin1String("<UID>")), 5, QLatin1String("UID:") + uid + lineEnd);
    }
    QCOMPARE(uids.size(), text.count(QLatin1String("<UID>")));
    QCOMPARE(written, encode(expected));
    // A set drops duplicates, so equal sizes mean that no UID was given twice.
    QCOMPARE(QSet<QString>(uids.cbegin(), uids.cend()).size(), uids.size());
    // For a file of one's own Qt reports the owner's permissions a second time as those of the
    // current user, hence the additional pair of flags.
    QCOMPARE(QFileInfo(path).permissions(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadOther);
    for (const QString &uid : qAsConst(uids)) {
        QVERIFY2(monitor->contacts().contains(QLatin1String("vcard:") + uid), qPrintable(uid));
    }
    QCOMPARE(monitor->contacts().size(), text.count(QLatin1String("BEGIN:VCARD")));
    const QStringList keys = monitor->contacts().keys();

    // Written once: the next load finds every UID in place.
    const QDateTime modified = QFileInfo(path).lastModified();
    QWeakPointer<AllContactsMonitor> weak = monitor.toWeakRef();
    monitor.reset();
    QVERIFY(weak.isNull());
    QCOMPARE(loaded()->contacts().keys(), keys);
    // The bytes alone would not show a file that was written again with the same content; its time
    // does.
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    QCOMPARE(readFile(path), written);
}

// Where the source may not write, a card without UID is known by its content: the same URI
// at every start, wherever the card or its folder moves, with one warning for the folder.
void TestVCardSource::readOnlyCardsAreKnownByContent()
{
    const QByteArray ann = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Ann\r\nEND:VCARD\r\n";
    const QByteArray bo = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bo\r\nEND:VCARD\r\n";
    const QByteArray cy = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Cy\r\nEND:VCARD\r\n";
    const QByteArray dee = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Dee\r\nEND:VCARD\r\n";
    const QString first = personal() + QLatin1String("/first.vcf");
    const QString second = personal() + QLatin1String("/second.vcf");
    writeFile(first, ann + bo);
    writeFile(second, cy);
    // Read-only by its mode, which holds also for root (who could write it anyway).
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ExeOwner | QFileDevice::ExeUser;
    QVERIFY(QFile::setPermissions(personal(), readOnly));

    AllContactsMonitorPtr monitor = loaded();
    QCOMPARE(readFile(first), ann + bo);
    QCOMPARE(readFile(second), cy);
    // Both files lack UIDs, yet the folder as a whole is reported once, not each file.
    QCOMPARE(s_warnings.size(), 1);
    QVERIFY(s_warnings.first().contains(personal()));
    const QString annUri = uriNamed(QStringLiteral("Ann"));
    const QString boUri = uriNamed(QStringLiteral("Bo"));
    QVERIFY(annUri.startsWith(QLatin1String("vcard:")) && boUri.startsWith(QLatin1String("vcard:")));
    QCOMPARE(monitor->contacts().size(), 3);

    // Another program puts a card in front.
    QSignalSpy removedSpy(monitor.data(), &AllContactsMonitor::contactRemoved);
    QSignalSpy addedSpy(monitor.data(), &AllContactsMonitor::contactAdded);
    // This works in the closed folder because it writes into an existing file. All cards after the
    // new one change their position, so an identity taken from the position would move from Ann to
    // Dee.
    writeFile(first, dee + ann + bo);
    QTRY_COMPARE(addedSpy.size(), 1);
    QTest::qWait(100);
    // Only Dee is new. A removal would mean that Ann, Bo or Cy had been given another URI, which
    // would also break merges made with them.
    QCOMPARE(removedSpy.size(), 0);
    QCOMPARE(uriNamed(QStringLiteral("Ann")), annUri);
    QCOMPARE(uriNamed(QStringLiteral("Bo")), boUri);

    // The folder moves.
    QWeakPointer<AllContactsMonitor> weak = monitor.toWeakRef();
    monitor.reset();
    removedSpy.clear();
    QVERIFY(weak.isNull());
    const QString moved = m_dir->path() + QLatin1String("/moved");
    // Made writable for the move and closed again before the source sees it, so that it cannot
    // write UIDs at the new place either.
    QVERIFY(QFile::setPermissions(personal(), readOnly | QFileDevice::WriteOwner | QFileDevice::WriteUser));
    QVERIFY(QDir().rename(personal(), moved));
    QVERIFY(QFile::setPermissions(moved, readOnly));
    qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(moved));
    // Cleared so that the count below covers the load at the new place alone, which has to warn
    // about the folder again.
    s_warnings.clear();
    monitor = loaded();
    QCOMPARE(uriNamed(QStringLiteral("Ann")), annUri);
    QCOMPARE(uriNamed(QStringLiteral("Bo")), boUri);
    QCOMPARE(monitor->contacts().size(), 4);
    QCOMPARE(s_warnings.size(), 1);
    // The temporary folder can only be cleaned up if files can be removed from this one.
    QVERIFY(QFile::setPermissions(moved, readOnly | QFileDevice::WriteOwner | QFileDevice::WriteUser));
}

void TestVCardSource::filesThatAreNotRewritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why"); // in the warning
    QTest::newRow("read-only by its mode") << "read-only file"
                                           << "it is read-only";
    QTest::newRow("another user's") << "other user"
                                    << "it belongs to another user";
    QTest::newRow("hard-linked") << "hard link"
                                 << "it has other hard links";
    QTest::newRow("text its encoding cannot carry back") << "stray surrogate"
                                                         << "would not be written back byte for byte";
}

// Where replacing the file could hurt (another user's file, a read-only one even for root,
// split hard links, bytes that would not come back), the file stays as it is.
void TestVCardSource::filesThatAreNotRewritten()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);

    const QString path = personal() + QLatin1String("/cards.vcf");
    QByteArray bytes = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n";
    if (kind == QLatin1String("stray surrogate")) {
        // UTF-16 with a lone high surrogate in a note: decoding makes it U+FFFD.
        const QString text = QString::fromLatin1(bytes).insert(bytes.indexOf("END:"), QLatin1String("NOTE:x") + QChar(0xd800) + QLatin1String("y\r\n"));
        // The mark announces little-endian text, which is what utf16() yields on a little-endian
        // machine. The size is in characters, so it is doubled for bytes.
        bytes = QByteArray("\xff\xfe", 2) + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }
    writeFile(path, bytes);
    if (kind == QLatin1String("read-only file")) {
        // The folder remains writable, so the file could be replaced by a rename; it is the mode
        // of the file itself that has to hold the source back.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    } else if (kind == QLatin1String("other user")) {
        // Only root may give a file away, so for other users the row is skipped rather than
        // failed.
        if (::geteuid() != 0) {
            QSKIP("making a file of another user needs root");
        }
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    } else if (kind == QLatin1String("hard link")) {
        // The second name lies beside the card folders, not in them. Otherwise the card would be
        // loaded twice and the count of one contact below would not hold.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(m_dir->path() + QLatin1String("/other-name.vcf")).constData()), 0);
    }

    AllContactsMonitorPtr monitor = loaded();
    QCOMPARE(readFile(path), bytes);
    QCOMPARE(monitor->contacts().size(), 1);
    const QString uri = monitor->contacts().firstKey();
    // "vcard:" has six characters. What follows must parse as a UUID, so the card has an identity
    // of the usual form even though it could not be written into the file.
    QVERIFY(!QUuid::fromString(uri.mid(6)).isNull());
    QCOMPARE(s_warnings.size(), 1);
    QVERIFY2(s_warnings.first().contains(why), qPrintable(s_warnings.first()));

    // The same identity at the next start.
    QWeakPointer<AllContactsMonitor> weak = monitor.toWeakRef();
    monitor.reset();
    QVERIFY(weak.isNull());
    QCOMPARE(loaded()->contacts().keys(), QStringList{uri});
}

void TestVCardSource::mergeStaysOnItsCard_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("readOnly");
    // Five changes, each with a writable and with a closed folder, and an edit that needs to
    // write: eleven rows. In the writable rows the source puts UIDs into the file; in the others
    // it has just the content to go by.
    for (const bool readOnly : {false, true}) {
        const char *suffix = readOnly ? ", read-only" : "";
        QTest::addRow("exported again with a card in front%s", suffix) << "export again" << readOnly;
        QTest::addRow("a card put in front%s", suffix) << "put in front" << readOnly;
        QTest::addRow("the card before it removed%s", suffix) << "remove before" << readOnly;
        QTest::addRow("file renamed into a sub-folder%s", suffix) << "rename file" << readOnly;
        QTest::addRow("folder moved%s", suffix) << "move folder" << readOnly;
    }
    QTest::newRow("edited through Zelvo") << "edit" << false;
}

// A merge of a card without UID, through the real model and store, stays on that card.
void TestVCardSource::mergeStaysOnItsCard()
{
    QFETCH(QString, change);
    QFETCH(bool, readOnly);

    PersonManager *store = PersonManager::instance();
    {
        // Merges of earlier rows (the same cards have the same URIs) go.
        const QStringList persons = store->allPersons().uniqueKeys();
        QSignalSpy removed(store, &PersonManager::contactRemovedFromPerson);
        for (const QString &person : persons) {
            store->unmergeContact(person);
        }
        // Each merged person made by this test has two contacts, and each of them is reported as
        // removed. Waiting here keeps late signals of the clean-up out of the rest of the row.
        QTRY_COMPARE(removed.size(), persons.size() * 2);
    }
    const QByteArray zed = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Zeta;Zed\r\nFN:Zed Zeta\r\nEND:VCARD\r\n";
    const QByteArray alice = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Alpha;Alice\r\nFN:Alice Alpha\r\nTEL;CELL:+49 170 1111\r\nEND:VCARD\r\n";
    const QByteArray carol = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Gamma;Carol\r\nFN:Carol Gamma\r\nEND:VCARD\r\n";
    const QString book = m_dir->path() + QLatin1String("/phone");
    const QString backup = book + QLatin1String("/backup.vcf");
    qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(book + QLatin1Char(':') + work()));
    // Only the row that removes the card in front needs Zed in the file from the start; the others
    // add Zed later or never.
    writeFile(backup, change == QLatin1String("remove before") ? QByteArray(zed + alice + carol) : QByteArray(alice + carol));
    writeFile(work() + QLatin1String("/bob.vcf"), card("bob", "Bob Beta"));
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ExeOwner | QFileDevice::ExeUser;
    const QFileDevice::Permissions writable = readable | QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (readOnly) {
        QVERIFY(QFile::setPermissions(book, readable));
    }

    QScopedPointer<PersonsModel> model(new PersonsModel);
    new QAbstractItemModelTester(model.data(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.data());
    QTRY_VERIFY(model->isInitialized());
    // Person URI to the names of its contacts.
    auto persons = [](PersonsModel *model) {
        QMap<QString, QStringList> result;
        // Reads the tree through the model as a view would: persons at the top, their contacts
        // below them. The names are sorted, so the order in which contacts were joined to a person
        // does not matter.
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex person = model->index(row, 0);
            QStringList names;
            for (int child = 0; child < model->rowCount(person); ++child) {
                names.append(model->index(child, 0, person).data(PersonsModel::FormattedNameRole).toString());
            }
            names.sort();
            result.insert(person.data(PersonsModel::PersonUriRole).toString(), names);
        }
        return result;
    };
    const QString aliceUri = uriNamed(QStringLiteral("Alice Alpha"));
    QVERIFY(!aliceUri.isEmpty());
    QSignalSpy added(store, &PersonManager::contactAddedToPerson);
    const QString personUri = store->mergeContacts({aliceUri, QStringLiteral("vcard:bob")});
    QVERIFY(personUri.startsWith(QLatin1String("zelvo://")));
    // One signal for each of the two contacts. The model learns of the merge through the store, so
    // its rows are waited for separately.
    QTRY_COMPARE(added.size(), 2);
    QStringList merged{QStringLiteral("Alice Alpha"), QStringLiteral("Bob Beta")};
    QTRY_COMPARE(persons(model.data()).value(personUri), merged);

    QString bookNow = book;
    auto otherProgramWrites = [&](const QByteArray &bytes) {
        // A sync program writes a new file and renames it over the old one.
        if (readOnly) {
            QVERIFY(QFile::setPermissions(book, writable));
        }
        writeFile(backup + QLatin1String(".new"), bytes);
        // rename() replaces an existing file in one step, while QFile::rename() refuses when the
        // target exists. The new file has another suffix until then and is not taken for a card
        // file.
        QVERIFY(::rename(QFile::encodeName(backup + QLatin1String(".new")).constData(), QFile::encodeName(backup).constData()) == 0);
        if (readOnly) {
            QVERIFY(QFile::setPermissions(book, readable));
        }
    };
    if (change == QLatin1String("export again")) {
        // A fresh export: the text has none of the UIDs that the source may have written
        // meanwhile, so Alice has to be recognised by what her card says.
        otherProgramWrites(zed + alice + carol);
    } else if (change == QLatin1String("put in front")) {
        // Unlike a fresh export, this keeps what is in the file now, including UIDs that the
        // source has written.
        otherProgramWrites(zed + readFile(backup));
    } else if (change == QLatin1String("remove before")) {
        QByteArray bytes = readFile(backup);
        // Searching from 1 skips the BEGIN at the very start and finds the second card, so the
        // first one, Zed, is cut off.
        otherProgramWrites(bytes.mid(bytes.indexOf("BEGIN:VCARD", 1)));
    } else if (change == QLatin1String("rename file")) {
        QVERIFY(QFile::setPermissions(book, writable));
        QVERIFY(QDir(book).mkpath(QStringLiteral("old/phones")));
        QVERIFY(QFile::rename(backup, book + QLatin1String("/old/phones/2024.vcf")));
        if (readOnly) {
            QVERIFY(QFile::setPermissions(book + QLatin1String("/old/phones"), readable));
        }
    } else if (change == QLatin1String("move folder")) {
        // The model goes before the variable is changed, because the folders are read only when a
        // new monitor is made.
        model.reset();
        bookNow = m_dir->path() + QLatin1String("/phone-moved");
        QVERIFY(QFile::setPermissions(book, writable));
        QVERIFY(QDir().rename(book, bookNow));
        if (readOnly) {
            QVERIFY(QFile::setPermissions(bookNow, readable));
        }
        qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(bookNow + QLatin1Char(':') + work()));
    } else if (change == QLatin1String("edit")) {
        const AbstractContact::Ptr record = loaded()->contacts().value(aliceUri);
        QVERIFY(dynamic_cast<AbstractEditableContact *>(record.data())->setCustomProperty(AbstractContact::NameProperty, QStringLiteral("Alice Edited")));
        // The list stays in order, as "Alice Edited" still sorts before "Bob Beta"; it is compared
        // with sorted names.
        merged.first() = QStringLiteral("Alice Edited");
    }
    // There is no model after the folder was moved, so that row is checked only after the restart.
    if (model) {
        QTRY_COMPARE(persons(model.data()).value(personUri), merged);
        const bool withZed = change == QLatin1String("export again") || change == QLatin1String("put in front");
        // The merged person and Carol make two rows, and Zed is a third where he was put in front.
        // More rows would mean that the merge had come apart.
        QTRY_COMPARE(persons(model.data()).size(), withZed ? 3 : 2);
    }

    // And after a restart.
    model.reset();
    model.reset(new PersonsModel);
    new QAbstractItemModelTester(model.data(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.data());
    QTRY_VERIFY(model->isInitialized());
    const QMap<QString, QStringList> shown = persons(model.data());
    QCOMPARE(shown.value(personUri), merged);
    const QStringList alone = {QStringLiteral("Carol Gamma")};
    // Carol must be shown alone and once; the merge must not have slipped to her card when
    // positions changed.
    QCOMPARE(std::count(shown.cbegin(), shown.cend(), alone), 1);
    if (change == QLatin1String("export again") || change == QLatin1String("put in front")) {
        QCOMPARE(std::count(shown.cbegin(), shown.cend(), QStringList{QStringLiteral("Zed Zeta")}), 1);
    }
    model.reset();
    QDir(bookNow).setPath(bookNow);
    QVERIFY(QFile::setPermissions(bookNow, writable));
}

// Symbolic links are not followed out of the folders, and nothing inside is read twice.
void TestVCardSource::onlyWhatLiesInsideIsRead()
{
    const QString outside = m_dir->path() + QLatin1String("/outside");
    writeFile(outside + QLatin1String("/far.vcf"), card("far", "Far Away"));
    writeFile(personal() + QLatin1String("/sub/real.vcf"), card("real", "Real"));
    const QString actualWork = m_dir->path() + QLatin1String("/actual-work");
    writeFile(actualWork + QLatin1String("/work.vcf"), card("work", "Work"));
    auto link = [](const QString &target, const QString &at) { QVERIFY2(QFile::link(target, at), qPrintable(at)); };
    // Three links lead out of the folder: to the root of the file system, to a folder and to a
    // file. Following the first would walk the whole disk.
    link(QStringLiteral("/"), personal() + QLatin1String("/root"));
    link(outside, personal() + QLatin1String("/outside-folder"));
    link(outside + QLatin1String("/far.vcf"), personal() + QLatin1String("/far.vcf"));
    // These links lead back to places inside the folder. Following the first two would go round
    // without end, and the link to real.vcf would load that card a second time.
    link(personal(), personal() + QLatin1String("/sub/loop"));
    link(QStringLiteral(".."), personal() + QLatin1String("/sub/up"));
    link(personal() + QLatin1String("/sub/real.vcf"), personal() + QLatin1String("/again.vcf"));
    link(QStringLiteral("nowhere"), personal() + QLatin1String("/broken.vcf"));
    // The folder the user named may itself be a link.
    link(actualWork, work());

    AllContactsMonitorPtr monitor = loaded();
    QCOMPARE(monitor->contacts().keys(), (QStringList{QStringLiteral("vcard:real"), QStringLiteral("vcard:work")}));
    QCOMPARE(monitor->contacts().value(QStringLiteral("vcard:work"))->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("Work"));
    QStringList warned;
    for (const QString &warning : qAsConst(s_warnings)) {
        QVERIFY2(warning.contains(QLatin1String("outside the vCard folders")), qPrintable(warning));
        // The first quoted text in the warning is the path; the folder and the slash after it are
        // cut off. Only the three links that lead out are reported. The links back inside and the
        // broken one are passed over in silence.
        warned.append(QRegularExpression(QStringLiteral("\"([^\"]*)\"")).match(warning).captured(1).mid(personal().size() + 1));
    }
    warned.sort();
    QCOMPARE(warned, (QStringList{QStringLiteral("far.vcf"), QStringLiteral("outside-folder"), QStringLiteral("root")}));

    // Links that come later are not followed either.
    QSignalSpy addedSpy(monitor.data(), &AllContactsMonitor::contactAdded);
    // Made beside the folder and then moved in, so the link arrives under its name by a rename,
    // another event for the watcher than a link made in place.
    link(outside + QLatin1String("/far.vcf"), m_dir->path() + QLatin1String("/staged.vcf"));
    QVERIFY(QFile::rename(m_dir->path() + QLatin1String("/staged.vcf"), personal() + QLatin1String("/moved-in.vcf")));
    link(outside, personal() + QLatin1String("/sub/new-folder"));
    // A real card written last: when it has arrived, the watcher is at work and has had occasion
    // to see the two links before it. The wait after that gives a wrongly followed link time to
    // show up.
    writeFile(personal() + QLatin1String("/sub/later.vcf"), card("later", "Later"));
    QTRY_COMPARE(addedSpy.size(), 1);
    QTest::qWait(200);
    QCOMPARE(addedSpy.size(), 1);
    QCOMPARE(monitor->contacts().keys(), (QStringList{QStringLiteral("vcard:later"), QStringLiteral("vcard:real"), QStringLiteral("vcard:work")}));
}

void TestVCardSource::deepChainOfFolders()
{
    QString folder = personal();
    QStringList levels;
    // Each level adds two characters to the path, so 1500 levels make 3000, which leaves room
    // below the 4096 bytes that Linux allows for a path.
    for (int level = 0; level < 1500; ++level) {
        folder += QLatin1String("/d");
        levels.append(folder);
    }
    QVERIFY(QDir().mkpath(folder));
    writeFile(levels.first() + QLatin1String("/top.vcf"), card("top", "Top"));
    writeFile(levels.at(750) + QLatin1String("/middle.vcf"), card("middle", "Middle"));
    writeFile(levels.last() + QLatin1String("/bottom.vcf"), card("bottom", "Bottom"));
    AllContactsMonitorPtr monitor = loaded();
    QCOMPARE(monitor->contacts().keys(), (QStringList{QStringLiteral("vcard:bottom"), QStringLiteral("vcard:middle"), QStringLiteral("vcard:top")}));
    QVERIFY(s_warnings.isEmpty());

    // Every level is watched.
    QSignalSpy addedSpy(monitor.data(), &AllContactsMonitor::contactAdded);
    // Written into the deepest folder, where a watch that stopped at some depth would miss it.
    writeFile(levels.last() + QLatin1String("/new.vcf"), card("new", "New"));
    QTRY_COMPARE(addedSpy.size(), 1);
    QCOMPARE(addedSpy.first().first().toString(), QStringLiteral("vcard:new"));
}

void TestVCardSource::localPictures_data()
{
    QTest::addColumn<QByteArray>("photo"); // the PHOTO line; "<dir>" stands for the card's folder
    QTest::addColumn<QString>("shown"); // the file offered, below the card's folder; empty for none
    QTest::addColumn<QString>("why"); // what the warning says

    QTest::newRow("beside the card") << QByteArray("PHOTO:pictures/ann.png") << "pictures/ann.png" << QString();
    QTest::newRow("a file URL") << QByteArray("PHOTO;VALUE=uri:file://<dir>/pictures/ann.png") << "pictures/ann.png" << QString();
    // The file offered is the target of the link, not the link, as the test compares canonical
    // paths.
    QTest::newRow("a link to it") << QByteArray("PHOTO:link.png") << "pictures/ann.png" << QString();
    QTest::newRow("the kernel's log") << QByteArray("PHOTO;VALUE=uri:file:///proc/kmsg") << QString() << "system file";
    QTest::newRow("a link into /proc") << QByteArray("PHOTO:status.png") << QString() << "system file";
    QTest::newRow("a device") << QByteArray("PHOTO;VALUE=uri:file:///dev/zero") << QString() << "system file";
    QTest::newRow("a FIFO") << QByteArray("PHOTO:fifo.png") << QString() << "not a regular file";
    QTest::newRow("a folder") << QByteArray("PHOTO:pictures") << QString() << "not a regular file";
    // The file is small, but one side of the picture is 5000 pixels long; the size in pixels
    // counts, not that of the file.
    QTest::newRow("too many pixels") << QByteArray("PHOTO:wide.png") << QString() << "5000 x 2 pixels";
    QTest::newRow("not an image") << QByteArray("PHOTO:text.png") << QString() << "not a readable image";
    QTest::newRow("not there") << QByteArray("PHOTO:gone.png") << QString() << "no such file";
}

// A local picture is offered only when reading it cannot block or flood whoever shows it.
void TestVCardSource::localPictures()
{
    QFETCH(QByteArray, photo);
    QFETCH(QString, shown);
    QFETCH(QString, why);

    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(QDir().mkpath(personal() + QLatin1String("/pictures")));
    QVERIFY(image.save(personal() + QLatin1String("/pictures/ann.png")));
    // Scaled without keeping the proportions, so the picture really becomes 5000 by 2.
    QVERIFY(image.scaled(5000, 2).save(personal() + QLatin1String("/wide.png")));
    writeFile(personal() + QLatin1String("/text.png"), "hello");
    QVERIFY(QFile::link(QStringLiteral("pictures/ann.png"), personal() + QLatin1String("/link.png")));
    QVERIFY(QFile::link(QStringLiteral("/proc/self/status"), personal() + QLatin1String("/status.png")));
    // The pipe has no writer, so a plain open for reading would wait without end. This is the case
    // that the time limit below is about.
    QCOMPARE(::mkfifo(QFile::encodeName(personal() + QLatin1String("/fifo.png")).constData(), 0600), 0);
    // In rows with a file URL "<dir>" becomes the absolute path; in the others nothing is
    // replaced. The rows leave out the line end, so it is added here.
    writeFile(personal() + QLatin1String("/ann.vcf"), card("ann", "Ann", photo.replace("<dir>", QFile::encodeName(personal())) + "\r\n"));

    AllContactsMonitorPtr monitor = loaded();
    const AbstractContact::Ptr ann = monitor->contacts().value(QStringLiteral("vcard:ann"));
    QVERIFY(ann);
    QSignalSpy changed(monitor.data(), &AllContactsMonitor::contactChanged);
    QElapsedTimer timer;
    timer.start();
    // Looked at aside: nothing until then, and the record reported as changed when offered.
    QVERIFY(!ann->customProperty(AbstractContact::PictureProperty).isValid());
    // Asking for the picture must return at once, whatever the path leads to. The bound is
    // generous, so a slow machine does not fail it.
    QVERIFY(timer.elapsed() < 2000);
    QVariant picture;
    if (shown.isEmpty()) {
        // A refused picture gives one warning that says why, the property stays invalid, and no
        // change is reported, since nothing has changed for whoever shows the contact.
        QTRY_COMPARE(s_warnings.size(), 1);
        QVERIFY2(s_warnings.first().contains(why), qPrintable(s_warnings.first()));
        QVERIFY(!ann->customProperty(AbstractContact::PictureProperty).isValid());
        QVERIFY(changed.isEmpty());
    } else {
        // A view that got nothing at first learns from this signal that it should ask again.
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toString(), QStringLiteral("vcard:ann"));
        picture = ann->customProperty(AbstractContact::PictureProperty);
        QCOMPARE(picture, QVariant(QUrl::fromLocalFile(QFileInfo(personal() + QLatin1Char('/') + shown).canonicalFilePath())));
        QVERIFY(s_warnings.isEmpty());
    }
    // Looked at once, not at every request.
    QCOMPARE(ann->customProperty(AbstractContact::PictureProperty), picture);
    // The request just made must not have started another look at the file: there is still one
    // warning for a refused picture and none for an accepted one.
    QVERIFY(s_warnings.size() <= 1);
}

void TestVCardSource::warningsAreHeldBack_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("brokenLines"); // per file
    QTest::addColumn<int>("rewrites"); // of the first file, after the first load
    QTest::addColumn<int>("atMost"); // warnings in all
    QTest::addColumn<QString>("last"); // what the last one says

    // Ten of the 200 lines are reported and one summary speaks of the other 190, which makes 11.
    QTest::newRow("one file, 200 broken lines") << 1 << 200 << 0 << 11 << "190 more warnings about";
    // Each file stays below the limit for a single file, but together they have 200 broken lines.
    // The limit for the folders lets 100 through, and a summary counts the other 100: 101.
    QTest::newRow("40 files of 5 broken lines") << 40 << 5 << 0 << 101 << "100 more warnings about the vCard folders left out";
    // The first content and 20 rewrites with 5 broken lines each would give 105 warnings. They are
    // held to 30, and one more follows when the file is in order again.
    QTest::newRow("a broken file written again and again") << 1 << 5 << 20 << 31 << "warnings about";
}

void TestVCardSource::warningsAreHeldBack()
{
    QFETCH(int, files);
    QFETCH(int, brokenLines);
    QFETCH(int, rewrites);
    QFETCH(int, atMost);
    QFETCH(QString, last);

    // The number goes into the UID and into the broken lines, so no two rounds write the same
    // text, and each round brings a card with a new UID.
    auto broken = [&](int round) {
        QByteArray lines;
        for (int i = 0; i < brokenLines; ++i) {
            lines += "not a property " + QByteArray::number(round) + "\r\n";
        }
        return card("broken" + QByteArray::number(round), "Broken", lines);
    };
    for (int i = 0; i < files; ++i) {
        writeFile(personal() + QStringLiteral("/broken%1.vcf").arg(i, 3, 10, QLatin1Char('0')), broken(i));
    }
    AllContactsMonitorPtr monitor = loaded();
    QCOMPARE(monitor->contacts().size(), files);
    // Counts additions, despite its name: a rewrite carries a new UID, so its card arrives as a
    // new contact and not as a change of the old one.
    QSignalSpy changedSpy(monitor.data(), &AllContactsMonitor::contactAdded);
    for (int round = 1; round <= rewrites; ++round) {
        // 1000 is added so that the UIDs differ from those of the first load, which start at 0.
        writeFile(personal() + QLatin1String("/broken000.vcf"), broken(1000 + round));
        // Each rewrite is waited for before the next one. Otherwise the watcher could take several
        // together, and fewer warnings would be raised than the row means to provoke.
        QTRY_COMPARE(changedSpy.size(), round);
    }
    if (rewrites > 0) {
        QVERIFY(s_warnings.size() <= VCardWarningsPerFile);
        // Once it reads cleanly again, it tells what it left out.
        writeFile(personal() + QLatin1String("/broken000.vcf"), card("fixed", "Fixed"));
        QTRY_COMPARE(changedSpy.size(), rewrites + 1);
        QVERIFY2(s_warnings.last().contains(QLatin1String("were left out while it kept changing")), qPrintable(s_warnings.last()));
    }
    QVERIFY2(s_warnings.size() <= atMost, qPrintable(QString::number(s_warnings.size())));
    QVERIFY2(s_warnings.last().contains(last), qPrintable(s_warnings.last()));
}

void TestVCardSource::missingFolderIsQuietAndEmpty()
{
    qputenv("ZELVO_VCARD_DIRS", QFile::encodeName(m_dir->path() + QLatin1String("/nothing-here")));
    AllContactsMonitorPtr monitor = loaded();
    // A folder that does not exist is no error: the load completes and counts as a success, just
    // with nothing in it.
    QVERIFY(monitor->isInitialFetchComplete());
    QVERIFY(monitor->initialFetchSuccess());
    QVERIFY(monitor->contacts().isEmpty());
    QVERIFY(s_warnings.isEmpty());

    // Without the variable: the user's data folder, which a fresh user does not have either.
    qunsetenv("ZELVO_VCARD_DIRS");
    // In test mode QStandardPaths gives separate folders, so the removal in the next statement
    // does not reach the user's own cards.
    QStandardPaths::setTestModeEnabled(true);
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/zelvo/vcards")).removeRecursively();
    QVERIFY(loaded()->contacts().isEmpty());
    QStandardPaths::setTestModeEnabled(false);
    QVERIFY(s_warnings.isEmpty());
}

void TestVCardSource::foldersThatComeLater_data()
{
    QTest::addColumn<QString>("book"); // below the temporary folder
    QTest::addColumn<bool>("thereFirst");
    QTest::addColumn<bool>("madeAgainAtOnce"); // before the removal is noticed
    QTest::newRow("made later") << "later" << false << false;
    // None of the three levels exists at the start, so the source has to notice the first one and
    // then follow each of the others as it comes.
    QTest::newRow("made later, two levels down") << "later/deep/book" << false << false;
    QTest::newRow("removed, then made again") << "later" << true << false;
    // The folder is gone and back before the event loop runs, so the source may find a folder at
    // the same path that is no longer the one it was watching.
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
    AllContactsMonitorPtr monitor = loaded();
    QCOMPARE(monitor->contacts().size(), thereFirst ? 1 : 0);
    if (thereFirst) {
        QVERIFY(QDir(folder).removeRecursively());
        if (!madeAgainAtOnce) {
            QTRY_VERIFY(monitor->contacts().isEmpty());
        }
    }
    // Made after the removal, so the old card does not count; the first addition it sees has to be
    // the new one.
    QSignalSpy addedSpy(monitor.data(), &AllContactsMonitor::contactAdded);

    writeFile(folder + QLatin1String("/new.vcf"), card("new", "New"));
    QTRY_COMPARE(addedSpy.size(), 1);
    QCOMPARE(addedSpy.first().first().toString(), QStringLiteral("vcard:new"));

    // Cards beside the folder, in the folders watched only to see it come, are not its cards.
    writeFile(m_dir->path() + QLatin1String("/beside.vcf"), card("beside", "Beside"));
    writeFile(folder + QLatin1String("/second.vcf"), card("second", "Second"));
    // The second card serves as a marker: it was written after the one beside the folder, so once
    // it is in, the watcher has had its chance at both. The last comparison also shows that the
    // old card is gone in the rows that had one.
    QTRY_COMPARE(addedSpy.size(), 2);
    QTest::qWait(300);
    QCOMPARE(monitor->contacts().keys(), (QStringList{QStringLiteral("vcard:new"), QStringLiteral("vcard:second")}));
}

void TestVCardSource::oversizedFileIsSkipped()
{
    writeFile(personal() + QLatin1String("/ok.vcf"), card("ok", "Fine"));
    QFile big(personal() + QLatin1String("/big.vcf"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // The file starts with a valid card, so it is left out because of its size and not because it
    // could not be read as a vCard.
    big.write(card("big", "Too Big"));
    // One MiB above the limit of 64 MiB that the warning names.
    QVERIFY(big.resize(65 * 1024 * 1024)); // sparse, costs nothing
    big.close();
    AllContactsMonitorPtr monitor = loaded();
    QCOMPARE(monitor->contacts().keys(), QStringList{QStringLiteral("vcard:ok")});
    QCOMPARE(s_warnings.size(), 1);
    QVERIFY(s_warnings.first().contains(QLatin1String("64 MiB")));
}

void TestVCardSource::pipeNamedLikeACardDoesNotBlock()
{
    writeFile(personal() + QLatin1String("/ok.vcf"), card("ok", "Fine"));
    // Loaded before the pipe is there, so the pipe reaches the source through the watcher and not
    // through the first walk.
    AllContactsMonitorPtr monitor = loaded();
    const QString staged = m_dir->path() + QLatin1String("/pipe.vcf");
    QCOMPARE(::mkfifo(QFile::encodeName(staged).constData(), 0600), 0);
    const QString pipe = personal() + QLatin1String("/pipe.vcf");

    // If the source blocks in opening the pipe, this thread frees it after a while, so the test
    // fails instead of hanging.
    QScopedPointer<QThread> rescuer(QThread::create([pipe]() {
        // Opening the writing end frees a blocked reader at once, so not before 3 s.
        QThread::msleep(3000);
        // With O_NONBLOCK, opening a pipe for writing fails at once when nobody reads it, so this
        // thread does not hang itself in the good case.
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
    // A source stuck in open() would be freed by the other thread after 3 seconds, and the wait of
    // 500 ms would end only then. Any time below 2.5 seconds therefore shows that it was not
    // stuck.
    QVERIFY2(timer.elapsed() < 2500, "the source blocked on a pipe");
    QCOMPARE(monitor->contacts().keys(), QStringList{QStringLiteral("vcard:ok")});
    // A QThread must not be destroyed while it runs, so the thread is waited for before the scoped
    // pointer deletes it.
    rescuer->wait();
}

void TestVCardSource::watching_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("changed");
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QString>("oneName");
    QTest::addColumn<QString>("subName");

    QTest::newRow("new file") << "new file" << QStringList{QStringLiteral("vcard:new")} << QStringList() << QStringList() << QStringLiteral("one.vcf") << QStringLiteral("sub");
    QTest::newRow("new file in a new sub-folder") << "new sub-folder" << QStringList{QStringLiteral("vcard:deep")} << QStringList() << QStringList() << QStringLiteral("one.vcf") << QStringLiteral("sub");
    QTest::newRow("file rewritten in place") << "rewrite" << QStringList() << QStringList{QStringLiteral("vcard:one")} << QStringList() << QStringLiteral("one.vcf") << QStringLiteral("sub");
    QTest::newRow("file replaced by rename") << "rename over" << QStringList() << QStringList{QStringLiteral("vcard:one")} << QStringList() << QStringLiteral("one.vcf") << QStringLiteral("sub");
    QTest::newRow("file removed") << "remove" << QStringList() << QStringList() << QStringList{QStringLiteral("vcard:one")} << QStringLiteral("one.vcf") << QStringLiteral("sub");
    // Only the card whose text changed is reported, although the whole file was rewritten; its
    // neighbours x and z stay silent.
    QTest::newRow("one card of three changed") << "change in export" << QStringList() << QStringList{QStringLiteral("vcard:y")} << QStringList() << QStringLiteral("one.vcf") << QStringLiteral("sub");
    QTest::newRow("card added to an export") << "add to export" << QStringList{QStringLiteral("vcard:w")} << QStringList() << QStringList() << QStringLiteral("one.vcf") << QStringLiteral("sub");
    QTest::newRow("card dropped from an export") << "drop from export" << QStringList() << QStringList() << QStringList{QStringLiteral("vcard:x")} << QStringLiteral("one.vcf") << QStringLiteral("sub");
    QTest::newRow("sub-folder removed") << "remove sub-folder" << QStringList() << QStringList() << QStringList{QStringLiteral("vcard:sub")} << QStringLiteral("one.vcf") << QStringLiteral("sub");
    // Paths that are not ASCII (files are known by their paths in UTF-8).
    const QString name = QString::fromUtf8("J\u00fcrgen M\u00fcller \u4e2d.vcf");
    const QString sub = QString::fromUtf8("\u00c4rzte");
    QTest::newRow("non-ASCII: rewritten in place") << "rewrite" << QStringList() << QStringList{QStringLiteral("vcard:one")} << QStringList() << name << sub;
    QTest::newRow("non-ASCII: replaced by rename") << "rename over" << QStringList() << QStringList{QStringLiteral("vcard:one")} << QStringList() << name << sub;
    QTest::newRow("non-ASCII: edited") << "edit" << QStringList() << QStringList{QStringLiteral("vcard:one")} << QStringList() << name << sub;
    QTest::newRow("non-ASCII: removed") << "remove" << QStringList() << QStringList() << QStringList{QStringLiteral("vcard:one")} << name << sub;
    QTest::newRow("non-ASCII: sub-folder removed") << "remove sub-folder" << QStringList() << QStringList() << QStringList{QStringLiteral("vcard:sub")} << name << sub;
    QTest::newRow("ASCII: edited") << "edit" << QStringList() << QStringList{QStringLiteral("vcard:one")} << QStringList() << QStringLiteral("one.vcf") << QStringLiteral("sub");
}

// Each change on disk gives exactly the signals of the cards it touched.
void TestVCardSource::watching()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, added);
    QFETCH(QStringList, changed);
    QFETCH(QStringList, removed);
    QFETCH(QString, oneName);
    QFETCH(QString, subName);

    const QString one = personal() + QLatin1Char('/') + oneName;
    const QString exported = work() + QLatin1String("/export.vcf");
    writeFile(one, card("one", "One"));
    writeFile(exported, card("x", "X") + card("y", "Y") + card("z", "Z"));
    writeFile(personal() + QLatin1Char('/') + subName + QLatin1String("/sub.vcf"), card("sub", "Sub"));
    AllContactsMonitorPtr monitor = loaded();
    // One, Sub and the three cards of the export.
    QCOMPARE(monitor->contacts().size(), 5);
    const AbstractContact::Ptr oneRecord = monitor->contacts().value(QStringLiteral("vcard:one"));

    QSignalSpy addedSpy(monitor.data(), &AllContactsMonitor::contactAdded);
    QSignalSpy changedSpy(monitor.data(), &AllContactsMonitor::contactChanged);
    QSignalSpy removedSpy(monitor.data(), &AllContactsMonitor::contactRemoved);

    if (operation == QLatin1String("new file")) {
        writeFile(work() + QLatin1String("/new.vcf"), card("new", "New"));
    } else if (operation == QLatin1String("new sub-folder")) {
        // Two new levels are made at once with a file in the lower one, which may be there before
        // the source watches its folder. The card must be found all the same.
        writeFile(work() + QLatin1String("/a/b/deep.vcf"), card("deep", "Deep"));
    } else if (operation == QLatin1String("rewrite")) {
        writeFile(one, card("one", "One Changed"));
    } else if (operation == QLatin1String("rename over")) {
        // The suffix ".tmp" keeps the half-finished file from counting as a card, so the only
        // thing to be reported is the change when it takes the place of the old one.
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
        QVERIFY(QDir(personal() + QLatin1Char('/') + subName).removeRecursively());
    } else if (operation == QLatin1String("edit")) {
        auto *editable = dynamic_cast<AbstractEditableContact *>(oneRecord.data());
        QVERIFY(editable);
        QVERIFY(editable->setCustomProperty(AbstractContact::NameProperty, QStringLiteral("One Changed")));
        // The file is already written when the call returns; nothing is put off to the event loop.
        QVERIFY(readFile(one).contains("FN:One Changed"));
    }

    const int expected = added.size() + changed.size() + removed.size();
    // The sum of all three is awaited, so a signal of the wrong kind ends the wait as well and is
    // then shown by the comparisons below, instead of running into the time limit.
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

    // Six changes for each of the two versions make twelve rows. The versions differ in how text
    // beyond ASCII is written.
    for (const QByteArray &version : {QByteArray("2.1"), QByteArray("3.0")}) {
        const bool old = version == "2.1";
        QTest::addRow("%s name", version.constData()) << version << AbstractContact::NameProperty << QVariant(QStringLiteral("Erik Lund"))
                                                      << QByteArray("FN:Erik Lindqvist") << QByteArray("FN:Erik Lund");
        // "ü" is the two bytes C3 BC in UTF-8. Version 2.1 is expected to say so and to write it
        // as quoted-printable, while 3.0 takes the bytes as they are.
        QTest::addRow("%s name beyond ASCII", version.constData())
            << version << AbstractContact::NameProperty << QVariant(QString::fromUtf8("Erik Lündqvist")) << QByteArray("FN:Erik Lindqvist")
            << (old ? QByteArray("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Erik L=C3=BCndqvist") : QByteArray("FN:Erik Lündqvist"));
        // The card has two addresses. The one marked as preferred is the contact's e-mail address
        // and so the one replaced, although it is the second; its group "item2" and its TYPE stay.
        QTest::addRow("%s preferred e-mail, its group and parameters kept", version.constData())
            << version << AbstractContact::EmailProperty << QVariant(QStringLiteral("erik@new.example"))
            << QByteArray("item2.EMAIL;TYPE=pref:erik@work.example") << QByteArray("item2.EMAIL;TYPE=pref:erik@new.example");
        QTest::addRow("%s phone number", version.constData()) << version << AbstractContact::PhoneNumberProperty << QVariant(QStringLiteral("+46 8 123 456"))
                                                              << QByteArray("TEL;TYPE=CELL:+46 70 111 2222") << QByteArray("TEL;TYPE=CELL:+46 8 123 456");
        // A comma separates groups, so the one within "Work, old" is escaped with a backslash.
        // Without it the card would be in three groups after the next load.
        QTest::addRow("%s groups replaced", version.constData())
            << version << AbstractContact::GroupsProperty << QVariant(QStringList{QStringLiteral("Chess"), QStringLiteral("Work, old")})
            << QByteArray("CATEGORIES:Friends,Sailing") << QByteArray("CATEGORIES:Chess,Work\\, old");
        // An empty list takes the whole line out rather than leaving an empty CATEGORIES behind.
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

    // 300 bytes make 400 characters of Base64. They are folded below into pieces of 60, 70 and
    // 270, so a photo that was folded anew at a regular width would not come out byte for byte.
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

    AllContactsMonitorPtr monitor = loaded();
    const AbstractContact::Ptr record = monitor->contacts().value(QStringLiteral("vcard:erik"));
    QVERIFY(record);
    auto *editable = dynamic_cast<AbstractEditableContact *>(record.data());
    QVERIFY(editable);
    QSignalSpy changedSpy(monitor.data(), &AllContactsMonitor::contactChanged);

    QVERIFY(editable->setCustomProperty(key, value));
    // The signal comes within the call, and it is the only one. The source has to recognise its
    // own write when the watcher reports it, or the count would be 2 after the wait.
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
        // The lines were split at '\n' and still end in '\r', which is taken off so that the table
        // can do without line ends. The next check looks at those separately.
        return result.replace('\r', "");
    };
    QCOMPARE(joined(difference.first), oldLines);
    QCOMPARE(joined(difference.second), newLines);
    // Equal counts mean that every '\n' belongs to a CRLF, and no empty line was left where a line
    // was taken out.
    QVERIFY(!written.contains("\n\n") && written.count("\r\n") == written.count('\n'));

    // Read back through the same record, and through a fresh load.
    QCOMPARE(record->customProperty(key), key == AbstractContact::GroupsProperty ? value : QVariant(value.toString()));
    QWeakPointer<AllContactsMonitor> weak = monitor.toWeakRef();
    monitor.reset();
    QVERIFY(weak.isNull());
    const AbstractContact::Ptr reloaded = loaded()->contacts().value(QStringLiteral("vcard:erik"));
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
    AllContactsMonitorPtr monitor = loaded();
    auto *editable = dynamic_cast<AbstractEditableContact *>(monitor->contacts().value(QStringLiteral("vcard:e")).data());
    QVERIFY(editable);
    QVERIFY(editable->setCustomProperty(AbstractContact::NameProperty, QStringLiteral("New")));
    // The card had no EMAIL line, so one is added at the end of the card, before END, while the
    // name replaces a line that was there. The two cases find their line end in different ways,
    // which is why both are tested.
    QVERIFY(editable->setCustomProperty(AbstractContact::EmailProperty, QStringLiteral("e@example.org")));
    QCOMPARE(readFile(path), lines("BEGIN:VCARD|VERSION:3.0|UID:e|FN:New|EMAIL:e@example.org|END:VCARD|"));
}

void TestVCardSource::editingKeepsOtherCardsAndEncoding()
{
    // A UTF-16 export of two cards, the first without a UID and without END.
    const QString text = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:") + QString::fromUtf8("Åsa") + QStringLiteral("\r\n")
        + QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:b\r\nFN:Bo\r\nEND:VCARD\r\n");
    auto utf16 = [](const QString &text) -> QByteArray {
        return QByteArray("\xff\xfe", 2) + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    };
    const QString path = work() + QLatin1String("/export.vcf");
    // Qt Test fails the test if an announced message does not come, so this also checks that the
    // missing END is reported. One call covers one message, so the edit below, which reads the
    // file again, needs a call of its own.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has no END")));
    writeFile(path, utf16(text));
    AllContactsMonitorPtr monitor = loaded();
    QCOMPARE(monitor->contacts().size(), 2);
    // Given a UID after its VERSION line, in UTF-16 as the rest, with one mark as before.
    QTRY_VERIFY(readFile(path) != utf16(text));
    const QByteArray given = readFile(path);
    // The two bytes of the mark are skipped and the rest is counted in units of two bytes. The
    // text is then turned into UTF-8, the form that uidOfCard() reads.
    const QString uid = uidOfCard(QString::fromUtf16(reinterpret_cast<const char16_t *>(given.constData() + 2), (given.size() - 2) / 2).toUtf8(), "Åsa");
    QVERIFY(!QUuid::fromString(uid).isNull());
    QString withUid = text;
    // The first FN is that of the card without a UID and follows its VERSION line, so this is the
    // place where the UID is expected.
    withUid.insert(text.indexOf(QLatin1String("FN:")), QLatin1String("UID:") + uid + QLatin1String("\r\n"));
    QCOMPARE(given, utf16(withUid));
    const QString firstUri = QLatin1String("vcard:") + uid;
    const AbstractContact::Ptr first = monitor->contacts().value(firstUri);
    QVERIFY(first);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has no END")));
    QVERIFY(dynamic_cast<AbstractEditableContact *>(first.data())->setCustomProperty(AbstractContact::EmailProperty, QStringLiteral("asa@example.org")));
    const QString expected = QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nUID:") + uid + QStringLiteral("\r\nFN:") + QString::fromUtf8("Åsa")
        + QStringLiteral("\r\nEMAIL:asa@example.org\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nUID:b\r\nFN:Bo\r\nEND:VCARD\r\n");
    QCOMPARE(readFile(path), utf16(expected));
    QCOMPARE(monitor->contacts().keys(), sorted({QStringLiteral("vcard:b"), firstUri}));
    QCOMPARE(first->customProperty(AbstractContact::EmailProperty).toString(), QStringLiteral("asa@example.org"));
}

void TestVCardSource::refusedEdits()
{
    writeFile(personal() + QLatin1String("/f.vcf"), card("f", "Frida"));
    AllContactsMonitorPtr monitor = loaded();
    auto *editable = dynamic_cast<AbstractEditableContact *>(monitor->contacts().value(QStringLiteral("vcard:f")).data());
    QVERIFY(editable);
    const QByteArray before = readFile(personal() + QLatin1String("/f.vcf"));
    // A picture cannot be set at all, and a name of nothing but blanks would leave the contact
    // without one. Each refusal returns false, leaves the file as it was and gives one warning.
    QVERIFY(!editable->setCustomProperty(AbstractContact::PictureProperty, QVariant()));
    QVERIFY(!editable->setCustomProperty(AbstractContact::NameProperty, QStringLiteral("  ")));
    QCOMPARE(readFile(personal() + QLatin1String("/f.vcf")), before);
    QCOMPARE(s_warnings.size(), 2);
}

// The model may hold a record after its file went, or after the monitor went: it keeps
// reading as before and refuses edits, which go nowhere.
void TestVCardSource::recordsThatOutliveTheirSource()
{
    const QString gone = personal() + QLatin1String("/gone.vcf");
    const QString kept = personal() + QLatin1String("/kept.vcf");
    writeFile(gone, card("gone", "Gone"));
    writeFile(kept, card("kept", "Kept"));
    AbstractContact::Ptr dropped;
    AbstractContact::Ptr orphaned;
    // A guarded pointer that does not keep the monitor alive. It turns null when the monitor is
    // destroyed, so the test can tell that the records have really outlived it.
    QPointer<AllContactsMonitor> watched;
    {
        AllContactsMonitorPtr monitor = loaded();
        watched = monitor.data();
        dropped = monitor->contacts().value(QStringLiteral("vcard:gone"));
        orphaned = monitor->contacts().value(QStringLiteral("vcard:kept"));
        QVERIFY(dropped && orphaned);
        QSignalSpy removedSpy(monitor.data(), &AllContactsMonitor::contactRemoved);
        QVERIFY(QFile::remove(gone));
        QTRY_COMPARE(removedSpy.size(), 1);
        // The edit must not bring the file back: a card that another program deleted stays
        // deleted, even if someone still holds its record.
        QVERIFY(!dynamic_cast<AbstractEditableContact *>(dropped.data())->setCustomProperty(AbstractContact::NameProperty, QStringLiteral("Back")));
        QVERIFY(!QFile::exists(gone));
    }
    QTRY_VERIFY(!watched);
    QCOMPARE(dropped->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("Gone"));
    QCOMPARE(orphaned->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("Kept"));
    // The refused edit above gave a warning as well, so the list is emptied to count the next one
    // alone.
    s_warnings.clear();
    QVERIFY(!dynamic_cast<AbstractEditableContact *>(orphaned.data())->setCustomProperty(AbstractContact::NameProperty, QStringLiteral("Changed")));
    QCOMPARE(s_warnings.size(), 1);
    QVERIFY(s_warnings.first().contains(QLatin1String("its source is gone")));
    QCOMPARE(readFile(kept), card("kept", "Kept"));
}

void TestVCardSource::addContact()
{
    AllContactsMonitorPtr monitor = loaded();
    QSignalSpy addedSpy(monitor.data(), &AllContactsMonitor::contactAdded);
    QVariantMap properties;
    properties.insert(AbstractContact::NameProperty, QString::fromUtf8("Gösta Berg"));
    // The first address of the list has to become the contact's main one, as the comparison with
    // the single e-mail property shows.
    properties.insert(AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("gosta@example.org"), QStringLiteral("g@example.net")});
    properties.insert(AbstractContact::PhoneNumberProperty, QStringLiteral("+46 8 1234"));
    properties.insert(AbstractContact::GroupsProperty, QStringList{QStringLiteral("Family")});
    properties.insert(QStringLiteral("nickname"), QStringLiteral("Gö"));
    QVERIFY(source()->addContact(properties)); // the first folder does not exist yet
    QCOMPARE(addedSpy.size(), 1);
    // Gives the watcher time to see the new file. The card in it is already known, so it must not
    // be added a second time.
    QTest::qWait(400);
    QCOMPARE(addedSpy.size(), 1);

    const QString uri = addedSpy.first().first().toString();
    QVERIFY(uri.startsWith(QLatin1String("vcard:")));
    const QStringList files = QDir(personal()).entryList({QStringLiteral("*.vcf")});
    QCOMPARE(files.size(), 1);
    // The file is named after the UID: with ".vcf" cut off, its name is what follows "vcard:" in
    // the URI.
    QCOMPARE(QStringLiteral("vcard:") + files.first().chopped(4), uri);

    const AbstractContact::Ptr contact = addedSpy.first().at(1).value<AbstractContact::Ptr>();
    QCOMPARE(contact->customProperty(AbstractContact::NameProperty).toString(), QString::fromUtf8("Gösta Berg"));
    QCOMPARE(contact->customProperty(AbstractContact::EmailProperty).toString(), QStringLiteral("gosta@example.org"));
    QCOMPARE(contact->customProperty(AbstractContact::AllEmailsProperty).toStringList().size(), 2);
    QCOMPARE(contact->customProperty(AbstractContact::PhoneNumberProperty).toString(), QStringLiteral("+46 8 1234"));
    QCOMPARE(contact->customProperty(AbstractContact::GroupsProperty).toStringList(), QStringList{QStringLiteral("Family")});
    QCOMPARE(contact->customProperty(QStringLiteral("nickname")).toString(), QString::fromUtf8("Gö"));
    // No structured name was given, so it is made from the full name: the last word becomes the
    // family name, "Gösta Berg" turning into "Berg, Gösta".
    QCOMPARE(contact->customProperty(QStringLiteral("n")).toString(), QString::fromUtf8("Berg, Gösta"));

    // Added while nobody watches: the next monitor reads it.
    QWeakPointer<AllContactsMonitor> weak = monitor.toWeakRef();
    monitor.reset();
    QVERIFY(weak.isNull());
    // With no monitor alive there is nobody to tell, so the call has only the file to write.
    QVERIFY(source()->addContact({{AbstractContact::NameProperty, QStringLiteral("Second")}}));
    QCOMPARE(loaded()->contacts().size(), 2);
}

void TestVCardSource::deleteContact()
{
    const QString single = personal() + QLatin1String("/single.vcf");
    const QString exported = work() + QLatin1String("/export.vcf");
    writeFile(single, card("s", "Single"));
    const QByteArray first = card("x", "X", "NOTE:keep\r\n");
    const QByteArray last = card("z", "Z");
    writeFile(exported, first + card("y", "Y") + last);
    AllContactsMonitorPtr monitor = loaded();
    QSignalSpy removedSpy(monitor.data(), &AllContactsMonitor::contactRemoved);

    QVERIFY(!source()->deleteContact(QStringLiteral("vcard:nobody")));
    // "s" is the UID of a card that exists, but the scheme is not the source's own, so the URI
    // must be refused rather than matched by its last part.
    QVERIFY(!source()->deleteContact(QStringLiteral("fake:s")));
    QVERIFY(source()->deleteContact(QStringLiteral("vcard:s")));
    QVERIFY(!QFile::exists(single));
    QVERIFY(source()->deleteContact(QStringLiteral("vcard:y")));
    // The card between the two others is cut out, and both of them stay byte for byte, the note
    // included.
    QCOMPARE(readFile(exported), first + last);
    QTest::qWait(400);
    // Two signals for the two deletions that succeeded: the refused ones gave none, and the
    // watcher did not report the same removals again.
    QCOMPARE(removedSpy.size(), 2);
    QCOMPARE(removedSpy.at(0).first().toString(), QStringLiteral("vcard:s"));
    QCOMPARE(removedSpy.at(1).first().toString(), QStringLiteral("vcard:y"));
    QCOMPARE(monitor->contacts().keys(), (QStringList{QStringLiteral("vcard:x"), QStringLiteral("vcard:z")}));
    QVERIFY(!source()->deleteContact(QStringLiteral("vcard:y")));
    // Down to one card, the file goes with its last one.
    QVERIFY(source()->deleteContact(QStringLiteral("vcard:x")));
    QCOMPARE(readFile(exported), last);
    QVERIFY(source()->deleteContact(QStringLiteral("vcard:z")));
    QVERIFY(!QFile::exists(exported));
    QVERIFY(monitor->contacts().isEmpty());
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
    // The other program added a note to x, dropped y and added w. The address must go into their
    // version of x, after the note, and w must stay.
    QTest::newRow("edit") << x + y << xTheirs + w << "edit x" << true << card("x", "X", "NOTE:theirs\r\nEMAIL:x@example.org\r\n") + w;
    QTest::newRow("edit a card they removed") << x + y << w << "edit x" << false << w;
    QTest::newRow("delete from an export") << x + y << xTheirs + w << "delete x" << true << w;
    // The file held one card when it was read, which would mean deleting the whole file. By now it
    // holds w too, so only y may be taken out.
    QTest::newRow("delete the only card, no longer the only one") << y << y + w << "delete y" << true << w;

    // Cards without UID, which the other program wrote again without the UIDs they were given,
    // and with another card in front: the change still goes to the card it was meant for.
    const QByteArray a = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:A\r\nEND:VCARD\r\n";
    const QByteArray b = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:B\r\nEND:VCARD\r\n";
    const QByteArray c = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:C\r\nEND:VCARD\r\n";
    const QByteArray bEdited = "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:B\r\nEMAIL:x@example.org\r\nEND:VCARD\r\n";
    QTest::newRow("edit a card without UID that moved") << b + c << a + b + c << "edit B" << true << a + bEdited + c;
    QTest::newRow("delete a card without UID that moved") << b + c << a + b + c << "delete B" << true << a + c;
    // C is gone from their file and no other card has its content, so the edit must be refused
    // rather than made to the card now in its place.
    QTest::newRow("edit a card without UID they changed") << b + c << a + bEdited << "edit C" << false << a + bEdited;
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
    AllContactsMonitorPtr monitor = loaded();
    // The last letter of the operation is the name of the card. It is compared without regard to
    // case, since "edit x" means the card named X.
    const QString name = operation.right(1);
    QString uri;
    const QMap<QString, AbstractContact::Ptr> contacts = monitor->contacts();
    for (auto it = contacts.cbegin(); it != contacts.cend(); ++it) {
        if (it.value()->customProperty(AbstractContact::NameProperty).toString().compare(name, Qt::CaseInsensitive) == 0) {
            uri = it.key();
        }
    }
    const AbstractContact::Ptr target = monitor->contacts().value(uri);
    QVERIFY(target);

    // The event loop does not run between this write and the change below, so the source cannot
    // have heard of the new content from the watcher. It has to look at the file itself when it
    // makes the change.
    writeFile(path, theirs);
    if (operation.startsWith(QLatin1String("edit"))) {
        auto *editable = dynamic_cast<AbstractEditableContact *>(target.data());
        QCOMPARE(editable->setCustomProperty(AbstractContact::EmailProperty, QStringLiteral("x@example.org")), done);
    } else {
        QCOMPARE(source()->deleteContact(uri), done);
    }
    // UIDs that this source wrote into cards that had none aside.
    QCOMPARE(withoutUidLines(readFile(path)), after);
    QTest::qWait(300);
    // After the wait the monitor has caught up with the file: as many contacts as cards, whether
    // the change was made or refused.
    QCOMPARE(monitor->contacts().size(), after.count("BEGIN:VCARD"));
    if (done && operation.startsWith(QLatin1String("edit"))) {
        // The same record under the same URI, even for a card that lost its written UID in
        // between. Whoever holds the record, the model included, does not have to look it up
        // again.
        QCOMPARE(monitor->contacts().value(uri), target);
    }
}

// Runs with a QCoreApplication, which gives the event loop the tests need but no display; QImage
// works without one. The moc file is included after it because the class with Q_OBJECT is declared
// in this source file and not in a header.
QTEST_GUILESS_MAIN(TestVCardSource)

#include "tst_vcardsource.moc"
