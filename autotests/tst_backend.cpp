/*
 * Checks how contacts and monitors are shared, when they are destroyed and in what order a monitor
 * updates its state and signals. The tests drive a fake source that counts create calls and
 * destroyed objects. Strong pointers held by a test decide how long a monitor lives, so the order
 * of the reset() calls is part of what is tested. The destruction counters are static and outlive
 * a test, which is why they are compared with a value read at its start.
 */
#include <QSignalSpy>
#include <QTest>

#include "backends/defaultcontactmonitor_p.h"
#include "fakedatasource.h"

using namespace Zelvo;

class BackendTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void unknownKeyIsInvalid();
    void lastPtrDeletesSubclass();
    void listTravelsInVariant();
    void allContactsMonitorIsSharedWhileHeld();
    void contactMonitorIsSharedPerUri();
    void defaultContactMonitorKeepsAllContactsMonitorAlive();
    void initialFetchFlagsBeforeSignal_data();
    void initialFetchFlagsBeforeSignal();
    void initialFetchInConstructor();
    void baseMonitorIsEmpty();
    void defaultContactMonitorFollowsItsUri();
    void editabilityByType();
    void sourceWithoutMonitor();
};

void BackendTest::unknownKeyIsInvalid()
{
    AbstractContact::Ptr contact(new FakeReadOnlyContact({{QStringLiteral("name"), QStringLiteral("Ann")}}));
    // An absent key must give an invalid QVariant, which a caller can tell from a property that is
    // set but empty.
    QVERIFY(!contact->customProperty(QStringLiteral("nosuchkey")).isValid());
    QCOMPARE(contact->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("Ann"));
}

void BackendTest::lastPtrDeletesSubclass()
{
    FakeDataSource source;
    const int before = FakeContact::s_destroyed;
    {
        AbstractContact::Ptr a(new FakeContact(&source, QStringLiteral("fake://1"), {}));
        AbstractContact::Ptr b = a;
        a.reset();
        QCOMPARE(FakeContact::s_destroyed, before);
        // The variant takes its own share of the contact, so after b.reset() it is the last
        // holder. The contact goes when the block ends, which brings the counter to before + 1.
        QVariant v = QVariant::fromValue(b);
        b.reset();
        QCOMPARE(FakeContact::s_destroyed, before);
    }
    QCOMPARE(FakeContact::s_destroyed, before + 1);
}

void BackendTest::listTravelsInVariant()
{
    AbstractContact::List list;
    list << AbstractContact::Ptr(new FakeReadOnlyContact({})) << AbstractContact::Ptr(new FakeReadOnlyContact({}));
    const QVariant v = QVariant::fromValue(list);
    // The name must be the fully qualified one, because lookups of a metatype by string compare
    // the text.
    QCOMPARE(QMetaType::typeName(v.userType()), "Zelvo::AbstractContact::List");
    QVERIFY(v.canConvert<QVariantList>());
    int n = 0;
    // Code that knows nothing of the list type can still walk it: every element arrives as a
    // QVariant and converts back to a Ptr.
    const QSequentialIterable iterable = v.value<QSequentialIterable>();
    for (const QVariant &item : iterable) {
        QVERIFY(item.value<AbstractContact::Ptr>());
        ++n;
    }
    QCOMPARE(n, 2);
    QVERIFY(QMetaType::type("Zelvo::AbstractContact::Ptr") != QMetaType::UnknownType);
}

void BackendTest::allContactsMonitorIsSharedWhileHeld()
{
    FakeDataSource source;
    const int destroyedBefore = FakeAllContactsMonitor::s_destroyed;
    // Two requests must cost one create call. The source may not own the result, or the two resets
    // below would not destroy it.
    AllContactsMonitorPtr first = source.allContactsMonitor();
    AllContactsMonitorPtr second = source.allContactsMonitor();
    QCOMPARE(first, second);
    QCOMPARE(source.m_createAllContactsMonitorCalls, 1);

    first.reset();
    second.reset();
    QCOMPARE(FakeAllContactsMonitor::s_destroyed, destroyedBefore + 1);

    // With the old monitor gone, the source has to notice that its reference expired and create a
    // second one.
    AllContactsMonitorPtr fresh = source.allContactsMonitor();
    QVERIFY(fresh);
    QCOMPARE(source.m_createAllContactsMonitorCalls, 2);
}

void BackendTest::contactMonitorIsSharedPerUri()
{
    FakeDataSource source;
    ContactMonitorPtr a1 = source.contactMonitor(QStringLiteral("fake://a"));
    ContactMonitorPtr a2 = source.contactMonitor(QStringLiteral("fake://a"));
    ContactMonitorPtr b = source.contactMonitor(QStringLiteral("fake://b"));
    QCOMPARE(a1, a2);
    QVERIFY(a1 != b);
    QCOMPARE(b->contactUri(), QStringLiteral("fake://b"));

    // A QPointer watches the monitor without keeping it alive, so it turns null as soon as the
    // last strong pointer is reset.
    QPointer<ContactMonitor> dead = a1.data();
    a1.reset();
    a2.reset();
    QVERIFY(!dead);
    // The expired entry for this URI must not be handed out again.
    QVERIFY(source.contactMonitor(QStringLiteral("fake://a")));
}

void BackendTest::defaultContactMonitorKeepsAllContactsMonitorAlive()
{
    FakeDataSource source;
    const int destroyedBefore = FakeAllContactsMonitor::s_destroyed;
    // Asking for a single contact creates the all-contacts monitor as a side effect, and the
    // contact monitor holds it. That is why the later request adds no create call, and why
    // resetting "all" destroys nothing until contactMonitor goes too.
    ContactMonitorPtr contactMonitor = source.contactMonitor(QStringLiteral("fake://a"));
    QCOMPARE(source.m_createAllContactsMonitorCalls, 1);
    // Nobody else holds the all-contacts monitor, yet it must stay.
    QCOMPARE(FakeAllContactsMonitor::s_destroyed, destroyedBefore);
    AllContactsMonitorPtr all = source.allContactsMonitor();
    QCOMPARE(source.m_createAllContactsMonitorCalls, 1);
    all.reset();
    QCOMPARE(FakeAllContactsMonitor::s_destroyed, destroyedBefore);
    contactMonitor.reset();
    QCOMPARE(FakeAllContactsMonitor::s_destroyed, destroyedBefore + 1);
}

void BackendTest::initialFetchFlagsBeforeSignal_data()
{
    QTest::addColumn<bool>("success");
    QTest::newRow("success") << true;
    QTest::newRow("failure") << false;
}

void BackendTest::initialFetchFlagsBeforeSignal()
{
    QFETCH(bool, success);
    FakeDataSource source;
    // The mode is set before the first request, since that request creates the monitor.
    source.m_fetchMode = FakeDataSource::FetchMode::Manual;
    AllContactsMonitorPtr monitor = source.allContactsMonitor();
    QVERIFY(!monitor->isInitialFetchComplete());
    QVERIFY(!monitor->initialFetchSuccess());

    bool seenDone = false;
    // This and "argument" start as the opposite of the expected value, so a signal that never
    // arrives cannot pass by chance.
    bool seenSuccess = !success;
    int calls = 0;
    bool argument = !success;
    connect(monitor.data(), &AllContactsMonitor::initialFetchComplete, this, [&](bool s) {
        ++calls;
        argument = s;
        // Reading the flags inside the handler shows that they are set before the signal goes out;
        // a check after the call could not tell.
        seenDone = monitor->isInitialFetchComplete();
        seenSuccess = monitor->initialFetchSuccess();
    });
    source.finishInitialFetch(success);
    QCOMPARE(calls, 1);
    QCOMPARE(argument, success);
    QVERIFY(seenDone);
    QCOMPARE(seenSuccess, success);

    // A second call takes the latest value and signals again; "done" never goes back.
    source.finishInitialFetch(!success);
    QCOMPARE(calls, 2);
    QVERIFY(monitor->isInitialFetchComplete());
    QCOMPARE(monitor->initialFetchSuccess(), !success);
}

void BackendTest::initialFetchInConstructor()
{
    FakeDataSource source;
    source.m_fetchSuccess = false;
    // The fetch ends while the monitor is being created, before a caller can connect to it.
    // Callers therefore have to read the flag first and wait for the signal only if it is false.
    AllContactsMonitorPtr monitor = source.allContactsMonitor();
    QVERIFY(monitor->isInitialFetchComplete());
    QVERIFY(!monitor->initialFetchSuccess());

    // Being a slot, it can also be called by name from the event loop.
    FakeDataSource queued;
    queued.m_fetchMode = FakeDataSource::FetchMode::Queued;
    AllContactsMonitorPtr later = queued.allContactsMonitor();
    // The spy is in place before the event loop runs, so the queued completion cannot slip past
    // it.
    QSignalSpy spy(later.data(), &AllContactsMonitor::initialFetchComplete);
    QVERIFY(!later->isInitialFetchComplete());
    QVERIFY(spy.wait(1000));
    QVERIFY(later->initialFetchSuccess());
}

void BackendTest::baseMonitorIsEmpty()
{
    AllContactsMonitor monitor;
    QVERIFY(monitor.contacts().isEmpty());
    // Monitors are held by shared pointers; a QObject parent would be a second owner.
    QVERIFY(!monitor.parent());
}

void BackendTest::defaultContactMonitorFollowsItsUri()
{
    FakeDataSource source;
    const AbstractContact::Ptr ann = source.addFakeContact(QStringLiteral("fake://ann"), {{QStringLiteral("name"), QStringLiteral("Ann")}});
    AllContactsMonitorPtr all = source.allContactsMonitor();

    // The contact is looked up on construction, so a monitor made after the contact was added
    // knows it without any signal.
    DefaultContactMonitor known(QStringLiteral("fake://ann"), all);
    QCOMPARE(known.contact(), ann);
    DefaultContactMonitor unknown(QStringLiteral("fake://bob"), all);
    QVERIFY(!unknown.contact());
    // URIs are compared exactly.
    DefaultContactMonitor otherCase(QStringLiteral("FAKE://ann"), all);
    QVERIFY(!otherCase.contact());

    QSignalSpy knownSpy(&known, &ContactMonitor::contactChanged);
    QSignalSpy unknownSpy(&unknown, &ContactMonitor::contactChanged);

    // A change of another URI reaches nobody else; the same record again still signals once.
    source.changeFakeContact(QStringLiteral("fake://ann"), QStringLiteral("name"), QStringLiteral("Anne"));
    QCOMPARE(knownSpy.count(), 1);
    QCOMPARE(unknownSpy.count(), 0);
    // The change edits the contact in place, so the pointer taken at the start still matches.
    QCOMPARE(known.contact(), ann);

    source.removeFakeContact(QStringLiteral("fake://ann"));
    QCOMPARE(knownSpy.count(), 2);
    QVERIFY(!known.contact());

    // Change, removal and return each signal once, giving 3. The returned contact is a new object,
    // and the monitor must drop the old one for it.
    const AbstractContact::Ptr back = source.addFakeContact(QStringLiteral("fake://ann"), {});
    QCOMPARE(knownSpy.count(), 3);
    QCOMPARE(known.contact(), back);

    // A monitor made before its contact exists picks it up as soon as that URI is added.
    source.addFakeContact(QStringLiteral("fake://bob"), {});
    QCOMPARE(unknownSpy.count(), 1);
    QVERIFY(unknown.contact());
    QCOMPARE(knownSpy.count(), 3);
}

void BackendTest::editabilityByType()
{
    AbstractContact::Ptr readOnly(new FakeReadOnlyContact({{QStringLiteral("name"), QStringLiteral("x")}}));
    // Whether a contact can be edited is told by its type alone: callers cast and treat null as
    // read-only.
    QVERIFY(!dynamic_cast<AbstractEditableContact *>(readOnly.data()));
    FakeDataSource source;
    AbstractContact::Ptr editable = source.addFakeContact(QStringLiteral("fake://e"), {});
    auto *e = dynamic_cast<AbstractEditableContact *>(editable.data());
    QVERIFY(e);
    QVERIFY(e->setCustomProperty(QStringLiteral("name"), QStringLiteral("Eve")));
    QCOMPARE(editable->customProperty(QStringLiteral("name")).toString(), QStringLiteral("Eve"));
}

namespace
{
// A source that cannot provide a monitor, to test how the base class copes with null from the
// create function.
class BrokenSource : public BasePersonsDataSource
{
public:
    QString sourcePluginId() const override
    {
        return QStringLiteral("broken");
    }

protected:
    AllContactsMonitor *createAllContactsMonitor() override
    {
        return nullptr;
    }
};
}

void BackendTest::sourceWithoutMonitor()
{
    BrokenSource source;
    QVERIFY(!source.allContactsMonitor());
    // Even without an all-contacts monitor the caller gets an object, one that has no contact, so
    // this pointer needs no null check.
    const ContactMonitorPtr monitor = source.contactMonitor(QStringLiteral("broken://1"));
    QVERIFY(monitor);
    QVERIFY(!monitor->contact());
}

// The tests need an event loop for the queued fetch but no GUI.
QTEST_GUILESS_MAIN(BackendTest)
#include "tst_backend.moc"
