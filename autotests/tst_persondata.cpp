#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "fakedatasource.h"
#include "global.h"
#include "persondata.h"
#include "personmanager.h"
#include "personpluginmanager.h"

using namespace Zelvo;

namespace
{
// The address is stored under both the single-value and the list key, so email() and allEmails()
// can be checked against the same string.
QVariantMap contactProperties(int n)
{
    const QString email = QStringLiteral("contact%1@example.org").arg(n);
    return {
        {AbstractContact::NameProperty, QStringLiteral("Contact %1").arg(n)},
        {AbstractContact::EmailProperty, email},
        {AbstractContact::AllEmailsProperty, QStringList{email}},
    };
}

QString fakeUri(int n)
{
    return QStringLiteral("fake://%1").arg(n);
}

// A source that cannot watch some of its contacts and says so with a null monitor.
class PartlyWatchableSource : public FakeDataSource
{
protected:
    ContactMonitor *createContactMonitor(const QString &contactUri) override
    {
        return contactUri.startsWith(QLatin1String("fake://unwatchable")) ? nullptr : FakeDataSource::createContactMonitor(contactUri);
    }
};
}

class PersonDataTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void resolve_data();
    void resolve();
    void unknownSourceWarnsWithBothUris();
    void contactWithoutMonitor_data();
    void contactWithoutMonitor();
    void followsChangesRemovalAndArrival();
    void contactArrivingLaterJoinsInvalidObject();
    void followsMerges_data();
    void followsMerges();
    void followsANewPersonAndItsDissolution();
    void followsOtherProcesses();
    void ignoresUnrelatedMerges();
    void editability_data();
    void editability();
    void listsHoldEachStringOnce_data();
    void listsHoldEachStringOnce();
    void photo_data();
    void photo();
    void photoFromAPipeIsNotRead();
    void presenceIconReadsTelepathyPresence();
    void presenceIconFallsBackToPresence();

private:
    QTemporaryDir m_dir;
    // Set by init() for each test. contactWithoutMonitor() registers its own source in its place.
    FakeDataSource *m_source = nullptr;
};

void PersonDataTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    PersonManager *store = PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
    // The order of these merges fixes the numbers 1, 2 and 3 that the tests use. No source is
    // registered yet at this point: merging works on URIs and does not need the contacts to exist.
    QCOMPARE(store->mergeContacts({fakeUri(2), fakeUri(3)}), QStringLiteral("zelvo://1"));
    QCOMPARE(store->mergeContacts({QStringLiteral("fake://lists1"), QStringLiteral("fake://lists2")}), QStringLiteral("zelvo://2"));
    QCOMPARE(store->mergeContacts({QStringLiteral("fake://unwatchable1"), QStringLiteral("fake://watchable")}), QStringLiteral("zelvo://3"));
}

void PersonDataTest::init()
{
    // A fresh source for every test, so that one test's changes do not leak into the next.
    m_source = new FakeDataSource;
    for (int n = 1; n <= 4; ++n) {
        m_source->addFakeContact(fakeUri(n), contactProperties(n));
    }
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});
}

void PersonDataTest::resolve_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("personUri");
    QTest::addColumn<QStringList>("contactUris");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("emails");

    // A contact that is not merged serves as its own person, so its URI is also the person URI.
    QTest::newRow("lone contact") << fakeUri(1) << true << fakeUri(1) << QStringList{fakeUri(1)} << QStringLiteral("Contact 1")
                                  << QStringList{QStringLiteral("contact1@example.org")};
    // The contact whose URI sorts first answers single-value keys for the person.
    const QStringList merged{fakeUri(2), fakeUri(3)};
    const QStringList mergedEmails{QStringLiteral("contact2@example.org"), QStringLiteral("contact3@example.org")};
    QTest::newRow("person URI") << QStringLiteral("zelvo://1") << true << QStringLiteral("zelvo://1") << merged << QStringLiteral("Contact 2") << mergedEmails;
    QTest::newRow("contact of a merged person") << fakeUri(3) << true << QStringLiteral("zelvo://1") << merged << QStringLiteral("Contact 2") << mergedEmails;
    // A person URI is accepted as valid although the store has no contacts for it; the object is
    // merely empty.
    QTest::newRow("person URI without rows") << QStringLiteral("zelvo://77") << true << QStringLiteral("zelvo://77") << QStringList() << QString()
                                             << QStringList();
    // A contact URI, in contrast, needs a record in the source. Without one the object is invalid
    // and its person URI is empty.
    QTest::newRow("contact the source lacks") << fakeUri(99) << false << QString() << QStringList() << QString() << QStringList();
    QTest::newRow("empty") << QString() << false << QString() << QStringList() << QString() << QStringList();
}

void PersonDataTest::resolve()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    QFETCH(QString, personUri);
    QFETCH(QStringList, contactUris);
    QFETCH(QString, name);
    QFETCH(QStringList, emails);

    const PersonData person(id);
    QCOMPARE(person.isValid(), valid);
    QCOMPARE(person.personUri(), personUri);
    QCOMPARE(person.contactUris(), contactUris);
    QCOMPARE(person.name(), name);
    // A null and an empty QString compare equal, so a missing name is checked for nullness
    // separately.
    QCOMPARE(person.name().isNull(), name.isNull());
    QStringList allEmails = person.allEmails();
    // Sorted because this test is about content; listsHoldEachStringOnce() checks the order.
    allEmails.sort();
    QCOMPARE(allEmails, emails);
    // The condition also keeps first() away from the rows whose list of addresses is empty.
    if (contactUris.size() == 1) {
        QCOMPARE(person.email(), emails.first());
    }
}

void PersonDataTest::unknownSourceWarnsWithBothUris()
{
    // The warning names the requested id and the contact's URI. Both are the same here, as the
    // contact belongs to no merged person.
    QTest::ignoreMessage(QtWarningMsg, "error: creating PersonData for unknown contact \"nosource://1\" \"nosource://1\"");
    PersonData person(QStringLiteral("nosource://1"));
    // An invalid object can still be queried: values are null, it is not editable, and setting a
    // property returns false.
    QVERIFY(!person.isValid());
    QVERIFY(person.name().isNull());
    QVERIFY(!person.isEditable());
    QVERIFY(!person.setContactCustomProperty(AbstractContact::NameProperty, QStringLiteral("x")));
}

void PersonDataTest::contactWithoutMonitor_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("unwatchable");
    QTest::addColumn<QString>("personUri");
    QTest::addColumn<QStringList>("contactUris");

    const QString watchable = QStringLiteral("fake://watchable");
    // With its one contact left out nothing remains, so the person URI is empty.
    QTest::newRow("lone contact") << QStringLiteral("fake://unwatchable2") << QStringLiteral("fake://unwatchable2") << QString() << QStringList();
    QTest::newRow("person with a watchable contact") << QStringLiteral("zelvo://3") << QStringLiteral("fake://unwatchable1") << QStringLiteral("zelvo://3")
                                                     << QStringList{watchable};
    QTest::newRow("contact of that person") << watchable << QStringLiteral("fake://unwatchable1") << QStringLiteral("zelvo://3") << QStringList{watchable};
}

void PersonDataTest::contactWithoutMonitor()
{
    QFETCH(QString, id);
    QFETCH(QString, unwatchable);
    QFETCH(QString, personUri);
    QFETCH(QStringList, contactUris);

    auto *source = new PartlyWatchableSource;
    const QString watchable = QStringLiteral("fake://watchable");
    source->addFakeContact(watchable, contactProperties(6));
    source->addFakeContact(QStringLiteral("fake://unwatchable1"), contactProperties(7));
    source->addFakeContact(QStringLiteral("fake://unwatchable2"), contactProperties(8));
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), source}});

    const QByteArray warning = "error: no monitor for the contact \"" + unwatchable.toUtf8() + "\" of PersonData \"" + id.toUtf8() + '"';
    // Has to precede the construction below, since the warning is printed by the constructor.
    QTest::ignoreMessage(QtWarningMsg, warning.constData());
    const PersonData person(id);
    QCOMPARE(person.personUri(), personUri);
    QCOMPARE(person.contactUris(), contactUris);
    QCOMPARE(person.name(), contactUris.isEmpty() ? QString() : QStringLiteral("Contact 6"));

    // The contact the object does watch is still followed.
    QSignalSpy spy(&person, &PersonData::dataChanged);
    source->changeFakeContact(watchable, AbstractContact::NameProperty, QStringLiteral("Renamed"));
    // The lone contact has nothing to watch, so no signal comes; otherwise one change gives one
    // signal.
    QCOMPARE(spy.count(), contactUris.isEmpty() ? 0 : 1);
}

void PersonDataTest::followsChangesRemovalAndArrival()
{
    PersonData person(fakeUri(1));
    QSignalSpy spy(&person, &PersonData::dataChanged);

    m_source->changeFakeContact(
        fakeUri(1), AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("new@example.org"), QStringLiteral("contact1@example.org")});
    // The fake source reports within the call, so the count can be read without running the event
    // loop.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(person.allEmails().value(0), QStringLiteral("new@example.org"));

    m_source->removeFakeContact(fakeUri(1));
    QCOMPARE(spy.count(), 2);
    QVERIFY(person.name().isNull());
    QVERIFY(person.contactUris().isEmpty());
    // Removing the contact empties the values but not the identity, and the object goes on
    // watching the URI. That is how it notices the contact's return below.
    QCOMPARE(person.personUri(), fakeUri(1));

    m_source->addFakeContact(fakeUri(1), contactProperties(1));
    QCOMPARE(spy.count(), 3);
    QCOMPARE(person.name(), QStringLiteral("Contact 1"));
    QCOMPARE(person.contactUris(), QStringList{fakeUri(1)});
}

void PersonDataTest::contactArrivingLaterJoinsInvalidObject()
{
    PersonData person(fakeUri(50));
    QVERIFY(!person.isValid());
    QSignalSpy spy(&person, &PersonData::dataChanged);

    m_source->addFakeContact(fakeUri(50), contactProperties(50));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(person.name(), QStringLiteral("Contact 50"));
    // The identifier is fixed at construction.
    QVERIFY(!person.isValid());

    // Changes of contacts the object does not watch are not its business.
    m_source->changeFakeContact(fakeUri(4), AbstractContact::NameProperty, QStringLiteral("Renamed"));
    QCOMPARE(spy.count(), 1);
}

// The same merge and unmerge is seen from three sides: the contact that joins, the person itself,
// and a contact that was already a member.
void PersonDataTest::followsMerges_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("lone contact joining a person") << fakeUri(4);
    QTest::newRow("person gaining a contact") << QStringLiteral("zelvo://1");
    QTest::newRow("contact of the person") << fakeUri(2);
}

void PersonDataTest::followsMerges()
{
    QFETCH(QString, id);
    PersonManager *store = PersonManager::instance(QString());
    PersonData person(id);
    // Kept to check that the unmerge brings back exactly the earlier state, whichever id the row
    // uses.
    const QString uriBefore = person.personUri();
    const QStringList contactsBefore = person.contactUris();
    const QString nameBefore = person.name();
    QSignalSpy spy(&person, &PersonData::dataChanged);

    // Seen once the event loop delivers the store's relay of the bus signal.
    QCOMPARE(store->mergeContacts({QStringLiteral("zelvo://1"), fakeUri(4)}), QStringLiteral("zelvo://1"));
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(person.personUri(), QStringLiteral("zelvo://1"));
    QCOMPARE(person.contactUris(), (QStringList{fakeUri(2), fakeUri(3), fakeUri(4)}));
    QCOMPARE(person.allEmails().size(), 3);
    QCOMPARE(person.name(), QStringLiteral("Contact 2"));
    // The contact of the merge is followed like the others.
    m_source->changeFakeContact(fakeUri(4), AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("four@example.org")});
    QCOMPARE(spy.count(), 2);
    QVERIFY(person.allEmails().contains(QStringLiteral("four@example.org")));

    // Unmerging one contact is signalled within the call.
    QVERIFY(store->unmergeContact(fakeUri(4)));
    QCOMPARE(spy.count(), 3);
    QCOMPARE(person.personUri(), uriBefore);
    QCOMPARE(person.contactUris(), contactsBefore);
    QCOMPARE(person.name(), nameBefore);
    // Gives a late second report of the same unmerge time to arrive, so that a doubled dataChanged
    // would be counted.
    QTest::qWait(50);
    QCOMPARE(spy.count(), 3);

    // A contact that left is no longer watched.
    m_source->changeFakeContact(fakeUri(4), AbstractContact::NameProperty, QStringLiteral("Renamed"));
    QCOMPARE(spy.count(), id == fakeUri(4) ? 4 : 3);
}

void PersonDataTest::followsANewPersonAndItsDissolution()
{
    PersonManager *store = PersonManager::instance(QString());
    qlonglong largest = 0;
    const QList<QString> persons = store->allPersons().uniqueKeys();
    for (const QString &uri : persons) {
        largest = qMax(largest, uri.mid(8).toLongLong());
    }
    const QString next = QStringLiteral("zelvo://%1").arg(largest + 1);

    // Made before the merge that creates its person, and from a contact that then joins one.
    PersonData byPerson(next);
    PersonData byContact(fakeUri(1));
    QVERIFY(byPerson.contactUris().isEmpty());
    QSignalSpy personSpy(&byPerson, &PersonData::dataChanged);
    QSignalSpy contactSpy(&byContact, &PersonData::dataChanged);

    QCOMPARE(store->mergeContacts({fakeUri(1), fakeUri(4)}), next);
    QTRY_COMPARE(personSpy.count(), 1);
    QTRY_COMPARE(contactSpy.count(), 1);
    // Both objects must reach the same state, though one started from a person without contacts
    // and the other from a lone contact.
    for (PersonData *person : {&byPerson, &byContact}) {
        QCOMPARE(person->personUri(), next);
        QCOMPARE(person->contactUris(), (QStringList{fakeUri(1), fakeUri(4)}));
        QCOMPARE(person->name(), QStringLiteral("Contact 1"));
        QVERIFY(!person->isEditable());
    }
    // Two contacts joined, but that has to be reported as one change. The wait would reveal a
    // second signal.
    QTest::qWait(50);
    QCOMPARE(personSpy.count(), 1);
    QCOMPARE(contactSpy.count(), 1);

    // Given a person URI, unmergeContact() dissolves the whole person and does not take out a
    // single contact.
    QVERIFY(store->unmergeContact(next));
    QTRY_COMPARE(personSpy.count(), 2);
    QTRY_COMPARE(contactSpy.count(), 2);
    // Here the two objects part: the one made from the person URI keeps it and is empty, while the
    // one made from a contact falls back to that contact and can be edited again.
    QCOMPARE(byPerson.personUri(), next);
    QVERIFY(byPerson.contactUris().isEmpty());
    QVERIFY(byPerson.name().isNull());
    QCOMPARE(byContact.personUri(), fakeUri(1));
    QCOMPARE(byContact.contactUris(), QStringList{fakeUri(1)});
    QVERIFY(byContact.isEditable());
    QTest::qWait(50);
    QCOMPARE(personSpy.count(), 2);
    QCOMPARE(contactSpy.count(), 2);
}

void PersonDataTest::followsOtherProcesses()
{
    // The helper program is expected in the same directory as this test's executable.
    const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/zelvo_mergehelper");
    const QString database = m_dir.filePath(QStringLiteral("persondb"));
    // Runs the helper on the same database file and blocks until it ends. The result is false if
    // it does not start, crashes, takes longer than 10 seconds or returns a non-zero code.
    const auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.start(helper, QStringList{database} + arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };

    PersonData person(fakeUri(4));
    QSignalSpy spy(&person, &PersonData::dataChanged);
    QVERIFY(run({QStringLiteral("merge"), QStringLiteral("zelvo://1"), fakeUri(4)}));
    // The change was made in another process, so the event loop has to run before this one hears
    // of it.
    QTRY_COMPARE(spy.count(), 1);
    QCOMPARE(person.personUri(), QStringLiteral("zelvo://1"));
    QCOMPARE(person.contactUris().size(), 3);

    QVERIFY(run({QStringLiteral("unmerge"), fakeUri(4)}));
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(person.personUri(), fakeUri(4));
    QCOMPARE(person.contactUris(), QStringList{fakeUri(4)});
    QTest::qWait(50);
    QCOMPARE(spy.count(), 2);
}

void PersonDataTest::ignoresUnrelatedMerges()
{
    PersonManager *store = PersonManager::instance(QString());
    PersonData lone(fakeUri(1));
    PersonData other(QStringLiteral("zelvo://2"));
    QSignalSpy loneSpy(&lone, &PersonData::dataChanged);
    QSignalSpy otherSpy(&other, &PersonData::dataChanged);
    // Shows that the news of the merge has arrived. Without waiting for it, the zero counts below
    // could merely mean that nothing had been delivered yet.
    QSignalSpy storeSpy(store, &PersonManager::contactAddedToPerson);

    QCOMPARE(store->mergeContacts({QStringLiteral("zelvo://1"), fakeUri(4)}), QStringLiteral("zelvo://1"));
    QTRY_COMPARE(storeSpy.count(), 1);
    QVERIFY(store->unmergeContact(fakeUri(4)));
    QCOMPARE(loneSpy.count(), 0);
    QCOMPARE(otherSpy.count(), 0);
}

void PersonDataTest::editability_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("editable");

    QTest::newRow("editable contact") << fakeUri(1) << true;
    QTest::newRow("read-only contact") << QStringLiteral("fake://readonly") << false;
    // Both members could be edited on their own, but a person of two contacts is read-only.
    QTest::newRow("person of two contacts") << QStringLiteral("zelvo://1") << false;
    QTest::newRow("invalid") << QString() << false;
}

void PersonDataTest::editability()
{
    QFETCH(QString, id);
    QFETCH(bool, editable);
    // Added as a finished record because addFakeContact() takes properties and makes an editable
    // contact. The other rows do not use it.
    m_source->addFakeRecord(
        QStringLiteral("fake://readonly"), AbstractContact::Ptr(new FakeReadOnlyContact({{AbstractContact::NameProperty, QStringLiteral("Fixed")}})));

    PersonData person(id);
    const QString before = person.name();
    QSignalSpy spy(&person, &PersonData::dataChanged);
    QCOMPARE(person.isEditable(), editable);
    // The setter has to agree with isEditable(): it returns false and changes nothing where
    // editing is not possible.
    QCOMPARE(person.setContactCustomProperty(AbstractContact::NameProperty, QStringLiteral("Edited")), editable);
    // The change comes back through the source's monitor, not from the call itself.
    QCOMPARE(spy.count(), editable ? 1 : 0);
    QCOMPARE(person.name(), editable ? QStringLiteral("Edited") : before);
}

void PersonDataTest::listsHoldEachStringOnce_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("emails");
    QTest::addColumn<QStringList>("groups");

    const QString a = QStringLiteral("a@example.org");
    const QString b = QStringLiteral("b@example.org");
    const QString friends = QStringLiteral("Friends");
    const QString work = QStringLiteral("Work");
    // A repeated string keeps the place of its first occurrence, so groups stored as Work,
    // Friends, Work come out as Work, Friends.
    QTest::newRow("one contact") << QStringLiteral("fake://lists0") << QStringList{a, b} << QStringList{work, friends};
    QTest::newRow("merged contacts") << QStringLiteral("zelvo://2") << QStringList{a, b} << QStringList{work, friends};
}

void PersonDataTest::listsHoldEachStringOnce()
{
    QFETCH(QString, id);
    QFETCH(QStringList, emails);
    QFETCH(QStringList, groups);

    const QString a = QStringLiteral("a@example.org");
    const QString b = QStringLiteral("b@example.org");
    const QString friends = QStringLiteral("Friends");
    const QString work = QStringLiteral("Work");
    m_source->addFakeContact(QStringLiteral("fake://lists0"),
        {{AbstractContact::AllEmailsProperty, QStringList{a, b, a}}, {AbstractContact::GroupsProperty, QStringList{work, friends, work}}});
    // Merged in initTestCase; the lists of both contacts are joined, in URI order.
    m_source->addFakeContact(
        QStringLiteral("fake://lists1"), {{AbstractContact::AllEmailsProperty, QStringList{a, b, a}}, {AbstractContact::GroupsProperty, QStringList{work}}});
    m_source->addFakeContact(QStringLiteral("fake://lists2"),
        {{AbstractContact::AllEmailsProperty, QVariantList{b, a}}, {AbstractContact::GroupsProperty, QVariantList{friends, work}}});

    const PersonData person(id);
    QCOMPARE(person.allEmails(), emails);
    QCOMPARE(person.groups(), groups);
}

void PersonDataTest::photo_data()
{
    QTest::addColumn<QVariant>("picture");
    QTest::addColumn<QString>("expectedFile"); // empty: the default avatar
    QTest::addColumn<QByteArray>("warning");

    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const QString redFile = m_dir.filePath(QStringLiteral("red.png"));
    QVERIFY(red.save(redFile));
    // A header that declares a 5000 x 5000 image: decoding it would take 100 MB.
    const QString hugeFile = m_dir.filePath(QStringLiteral("huge.pgm"));
    QFile huge(hugeFile);
    QVERIFY(huge.open(QIODevice::WriteOnly));
    // The file ends after its header, with no pixel data. The dimensions in the expected warning
    // can therefore come from the header alone, before any decoding.
    huge.write("P5\n5000 5000\n255\n");
    huge.close();

    QTest::newRow("none") << QVariant() << QString() << QByteArray();
    QTest::newRow("image") << QVariant(red) << redFile << QByteArray();
    QTest::newRow("local file URL") << QVariant(QUrl::fromLocalFile(redFile)) << redFile << QByteArray();
    // A missing file, a remote URL and a value of the wrong type all lead to the default avatar
    // without an expected warning.
    QTest::newRow("missing local file") << QVariant(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing.png")))) << QString() << QByteArray();
    QTest::newRow("remote URL") << QVariant(QUrl(QStringLiteral("https://example.org/a.png"))) << QString() << QByteArray();
    QTest::newRow("not a picture") << QVariant(42) << QString() << QByteArray();
    QTest::newRow("oversized file") << QVariant(QUrl::fromLocalFile(hugeFile)) << QString()
                                    << QByteArray("Not loading the picture \"" + hugeFile.toUtf8() + "\" of 5000 x 5000 pixels: it is too large");
}

void PersonDataTest::photo()
{
    QFETCH(QVariant, picture);
    QFETCH(QString, expectedFile);
    QFETCH(QByteArray, warning);

    QVariantMap properties{{AbstractContact::NameProperty, QStringLiteral("Pictured")}};
    // The "none" row leaves the key out entirely and does not store an invalid value under it.
    if (picture.isValid()) {
        properties.insert(AbstractContact::PictureProperty, picture);
    }
    m_source->addFakeContact(QStringLiteral("fake://pictured"), properties);
    if (!warning.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, warning.constData());
    }

    const PersonData person(QStringLiteral("fake://pictured"));
    const QImage expected(expectedFile.isEmpty() ? QStringLiteral(":/org.vantle.zelvo/pixmaps/dummy_avatar.png") : expectedFile);
    // Two null images would compare equal, so a missing resource or file must be ruled out first.
    QVERIFY(!expected.isNull());
    const QImage photo = person.photo().toImage();
    QCOMPARE(photo.size(), expected.size());
    // The trip through a pixmap may change the pixel format, so both images are converted to one
    // format before their pixels are compared.
    QCOMPARE(photo.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
}

void PersonDataTest::photoFromAPipeIsNotRead()
{
    // Opening a named pipe (or a terminal, /dev/stdin) for reading blocks until somebody
    // writes, so a contact whose picture names one would freeze the application.
    const QString pipe = m_dir.filePath(QStringLiteral("picture.fifo"));
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    m_source->addFakeContact(QStringLiteral("fake://piped"), {{AbstractContact::PictureProperty, QUrl::fromLocalFile(pipe)}});
    const PersonData person(QStringLiteral("fake://piped"));

    // A writer can open the pipe only while a reader has it open; it then closes it at once,
    // which lets a blocked reader go on.
    std::atomic<bool> done{false};
    // Set by the writer thread and read here after join(); it records whether photo() ever had the
    // pipe open.
    std::atomic<bool> readerSeen{false};
    std::thread writer([&] {
        // At most 500 tries 10 ms apart, about 5 seconds, or fewer once photo() has returned.
        for (int attempt = 0; attempt < 500 && !done; ++attempt) {
            // With O_NONBLOCK, opening a pipe for writing fails at once while nobody reads it. A
            // valid descriptor therefore proves that a reader was there.
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                readerSeen = true;
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const QImage photo = person.photo().toImage();
    // Set and joined before the checks: a failing QVERIFY returns at once, and destroying a thread
    // that is still joinable ends the program.
    done = true;
    writer.join();

    QVERIFY(!readerSeen);
    const QImage fallback(QStringLiteral(":/org.vantle.zelvo/pixmaps/dummy_avatar.png"));
    QCOMPARE(photo.convertToFormat(QImage::Format_ARGB32), fallback.convertToFormat(QImage::Format_ARGB32));
}

void PersonDataTest::presenceIconReadsTelepathyPresence()
{
    m_source->addFakeContact(QStringLiteral("fake://present"),
        {{AbstractContact::PresenceProperty, QStringLiteral("available")}, {QStringLiteral("telepathy-presence"), QStringLiteral("away")}});
    const PersonData person(QStringLiteral("fake://present"));
    QCOMPARE(person.presence(), QStringLiteral("available"));
    // The two keys deliberately disagree: presence() gives "available", while the icon follows
    // "telepathy-presence" and shows "away".
    QCOMPARE(person.presenceIconName(), iconNameForPresenceString(QStringLiteral("away")));
    // If both states had the same icon, the comparison above would prove nothing.
    QVERIFY(person.presenceIconName() != iconNameForPresenceString(QStringLiteral("available")));
    // The icon name can also be read by property name through the meta-object system, and both
    // ways must agree.
    QCOMPARE(person.property("presenceIconName").toString(), person.presenceIconName());
}

void PersonDataTest::presenceIconFallsBackToPresence()
{
    // A source that knows nothing of chat presence still shows the presence it gives.
    m_source->addFakeContact(QStringLiteral("fake://plainpresence"), {{AbstractContact::PresenceProperty, QStringLiteral("away")}});
    const PersonData person(QStringLiteral("fake://plainpresence"));
    QCOMPARE(person.presenceIconName(), QStringLiteral("user-away"));
    // The icon must differ from the one for an unknown presence, or the fallback could not be told
    // from no presence at all.
    QVERIFY(person.presenceIconName() != iconNameForPresenceString(QString()));
}

// photo() returns a pixmap, which needs a GUI application object, so the guiless variant would not
// do here.
QTEST_MAIN(PersonDataTest)

#include "tst_persondata.moc"
