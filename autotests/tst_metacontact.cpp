#include <QTest>

#include "fakedatasource.h"
#include "metacontact.h"

using namespace Zelvo;

namespace
{
// Every call allocates a new record, so two calls with equal properties still give different
// pointers. The tests that compare pointers depend on this.
AbstractContact::Ptr record(const QVariantMap &properties)
{
    return AbstractContact::Ptr(new FakeReadOnlyContact(properties));
}

// The map is keyed by URI, so the record passed as first is the one that sorts first and answers
// single-value keys.
QMap<QString, AbstractContact::Ptr> twoContacts(const QVariantMap &first, const QVariantMap &second)
{
    return {{QStringLiteral("fake://a"), record(first)}, {QStringLiteral("fake://b"), record(second)}};
}

// A Qt message handler is a plain function without a context argument, so its count has to live at
// file scope. Reset it before installing the handler.
int s_warnings = 0;
// Messages of other types are dropped while this handler is installed.
void countWarnings(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtWarningMsg) {
        ++s_warnings;
    }
}
}

class MetaContactTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void singleContactIsItsOwnAddressee();
    // QtTest pairs the two slots by name: mergedAnswer_data() fills the table, then mergedAnswer()
    // runs once per row.
    void mergedAnswer_data();
    void mergedAnswer();
    void mapConstructorSortsByUri();
    void duplicateInsertionChangesNothing();
    void removal();
    void updateTakesOverANewRecord();
    void copiesAreIndependent();
    void oldAddresseeKeepsItsSnapshot();
};

void MetaContactTest::singleContactIsItsOwnAddressee()
{
    const AbstractContact::Ptr contact = record({{QStringLiteral("name"), QStringLiteral("Ann")}});
    const MetaContact person(QStringLiteral("fake://1"), contact);
    QCOMPARE(person.id(), QStringLiteral("fake://1"));
    QCOMPARE(person.contactUris(), QStringList{QStringLiteral("fake://1")});
    QVERIFY(person.isValid());
    // With a single contact the person hands out the very record it was given, not a merged
    // wrapper, so the pointers are equal.
    QCOMPARE(person.personAddressee(), contact);

    const MetaContact empty;
    QVERIFY(!empty.isValid());
    QVERIFY(empty.id().isEmpty());
    // Even a person without contacts has a non-null addressee, so callers can query it without a
    // null check and get invalid values.
    QVERIFY(empty.personAddressee());
    QVERIFY(!empty.personAddressee()->customProperty(AbstractContact::NameProperty).isValid());
}

void MetaContactTest::mergedAnswer_data()
{
    QTest::addColumn<QVariantMap>("first");
    QTest::addColumn<QVariantMap>("second");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    const QString name = AbstractContact::NameProperty;
    const QString allEmail = AbstractContact::AllEmailsProperty;
    QTest::newRow("first name wins") << QVariantMap{{name, QStringLiteral("A")}} << QVariantMap{{name, QStringLiteral("B")}} << name
                                     << QVariant(QStringLiteral("A"));
    QTest::newRow("missing name falls through") << QVariantMap{} << QVariantMap{{name, QStringLiteral("B")}} << name << QVariant(QStringLiteral("B"));
    // A valid answer counts even when it is a null string.
    QTest::newRow("null string is an answer") << QVariantMap{{name, QString()}} << QVariantMap{{name, QStringLiteral("B")}} << name << QVariant(QString());
    QTest::newRow("plain key nobody knows") << QVariantMap{} << QVariantMap{} << name << QVariant();
    // Merging keeps duplicates: [x] followed by [x, y] gives [x, x, y].
    QTest::newRow("all- lists are concatenated with duplicates")
        << QVariantMap{{allEmail, QStringList{QStringLiteral("x")}}} << QVariantMap{{allEmail, QStringList{QStringLiteral("x"), QStringLiteral("y")}}}
        << allEmail << QVariant(QVariantList{QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("y")});
    // For an "all-" key the absence of answers is a valid, empty list, whereas a plain key gives
    // an invalid variant.
    QTest::newRow("all- key nobody knows") << QVariantMap{} << QVariantMap{} << allEmail << QVariant(QVariantList());
    // The null answer adds no element, so the result is [y] and not a list of two.
    QTest::newRow("all- skips null answers") << QVariantMap{{allEmail, QVariant()}} << QVariantMap{{allEmail, QStringList{QStringLiteral("y")}}} << allEmail
                                             << QVariant(QVariantList{QStringLiteral("y")});
}

void MetaContactTest::mergedAnswer()
{
    QFETCH(QVariantMap, first);
    QFETCH(QVariantMap, second);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);

    const MetaContact person(QStringLiteral("zelvo://1"), twoContacts(first, second));
    const QVariant answer = person.personAddressee()->customProperty(key);
    QCOMPARE(answer.isValid(), expected.isValid());
    if (expected.type() == QVariant::List) {
        // The records store a QStringList, but the merged answer has to be a QVariantList;
        // toList() alone would hide the difference.
        QCOMPARE(answer.type(), QVariant::List);
        QCOMPARE(answer.toList(), expected.toList());
    } else {
        // A null and an empty QString compare equal, so nullness needs its own check.
        QCOMPARE(answer.isNull(), expected.isNull());
        QCOMPARE(answer, expected);
    }
}

void MetaContactTest::mapConstructorSortsByUri()
{
    QMap<QString, AbstractContact::Ptr> contacts;
    contacts.insert(QStringLiteral("fake://c"), record({{QStringLiteral("name"), QStringLiteral("C")}}));
    contacts.insert(QStringLiteral("fake://a"), record({{QStringLiteral("name"), QStringLiteral("A")}}));
    contacts.insert(QStringLiteral("fake://b"), record({}));
    const MetaContact person(QStringLiteral("zelvo://7"), contacts);
    QCOMPARE(person.id(), QStringLiteral("zelvo://7"));
    QCOMPARE(person.contactUris(), (QStringList{QStringLiteral("fake://a"), QStringLiteral("fake://b"), QStringLiteral("fake://c")}));
    QCOMPARE(person.contacts().at(2), contacts.value(QStringLiteral("fake://c")));
    QCOMPARE(person.personAddressee()->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("A"));
}

void MetaContactTest::duplicateInsertionChangesNothing()
{
    MetaContact person(QStringLiteral("zelvo://1"), twoContacts({}, {}));
    const AbstractContact::Ptr addressee = person.personAddressee();
    const AbstractContact::List contacts = person.contacts();

    // QtTest also fails the test if this announced warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, "Inserting an already-present contact \"fake://b\"");
    QCOMPARE(person.insertContact(QStringLiteral("fake://b"), record({})), -1);
    QCOMPARE(person.contacts(), contacts);
    QCOMPARE(person.personAddressee(), addressee);

    QCOMPARE(person.insertContact(QStringLiteral("fake://B"), record({})), 2); // URIs are case-sensitive
    QVERIFY(person.personAddressee() != addressee);
}

void MetaContactTest::removal()
{
    const AbstractContact::Ptr only = record({{QStringLiteral("name"), QStringLiteral("Ann")}});
    MetaContact person(QStringLiteral("fake://1"), only);

    s_warnings = 0;
    // The handler is process-wide and is put back before the next QCOMPARE, because a failing
    // QCOMPARE leaves the function at once.
    const QtMessageHandler previous = qInstallMessageHandler(countWarnings);
    const int absent = person.removeContact(QStringLiteral("fake://2"));
    qInstallMessageHandler(previous);
    QCOMPARE(absent, -1);
    QCOMPARE(s_warnings, 0);
    QVERIFY(person.isValid());

    // The return value is the index the contact had, here 0.
    QCOMPARE(person.removeContact(QStringLiteral("fake://1")), 0);
    QVERIFY(!person.isValid());
    QVERIFY(person.contactUris().isEmpty());
    QVERIFY(person.personAddressee());
    // An emptied person must not go on answering with the record that was removed.
    QVERIFY(person.personAddressee() != only);
    QVERIFY(!person.personAddressee()->customProperty(AbstractContact::NameProperty).isValid());
    QVERIFY(!person.contact(QStringLiteral("fake://1")));

    // From two contacts to one: the remaining record answers for the person again.
    MetaContact pair(QStringLiteral("zelvo://1"), twoContacts({}, {}));
    const AbstractContact::Ptr second = pair.contact(QStringLiteral("fake://b"));
    QCOMPARE(pair.removeContact(QStringLiteral("fake://a")), 0);
    QCOMPARE(pair.personAddressee(), second);
}

void MetaContactTest::updateTakesOverANewRecord()
{
    MetaContact person(QStringLiteral("zelvo://1"), twoContacts({{QStringLiteral("name"), QStringLiteral("A")}}, {}));
    const AbstractContact::Ptr same = person.contact(QStringLiteral("fake://a"));
    const AbstractContact::Ptr addressee = person.personAddressee();
    // Passing the record already held returns its index and keeps the addressee.
    QCOMPARE(person.updateContact(QStringLiteral("fake://a"), same), 0);
    QCOMPARE(person.personAddressee(), addressee);

    const AbstractContact::Ptr fresh = record({{QStringLiteral("name"), QStringLiteral("A2")}});
    QCOMPARE(person.updateContact(QStringLiteral("fake://a"), fresh), 0);
    QCOMPARE(person.contact(QStringLiteral("fake://a")), fresh);
    QCOMPARE(person.personAddressee()->customProperty(AbstractContact::NameProperty).toString(), QStringLiteral("A2"));

    QTest::ignoreMessage(QtWarningMsg, "contact not part of the metacontact");
    QCOMPARE(person.updateContact(QStringLiteral("fake://z"), fresh), -1);
    QCOMPARE(person.contacts().size(), 2);
}

void MetaContactTest::copiesAreIndependent()
{
    const MetaContact original(QStringLiteral("zelvo://1"), twoContacts({}, {}));
    MetaContact inserted = original;
    MetaContact removed = original;
    // One copy grows and the other shrinks; the original must still list both of its contacts
    // afterwards.
    QCOMPARE(inserted.insertContact(QStringLiteral("fake://c"), record({})), 2);
    QCOMPARE(removed.removeContact(QStringLiteral("fake://a")), 0);

    QCOMPARE(original.contactUris(), (QStringList{QStringLiteral("fake://a"), QStringLiteral("fake://b")}));
    QCOMPARE(inserted.contactUris().size(), 3);
    QCOMPARE(removed.contactUris(), QStringList{QStringLiteral("fake://b")});
    QCOMPARE(original.personAddressee()->customProperty(AbstractContact::AllEmailsProperty).toList().size(), 0);
}

void MetaContactTest::oldAddresseeKeepsItsSnapshot()
{
    const QString allEmail = AbstractContact::AllEmailsProperty;
    MetaContact person(QStringLiteral("zelvo://1"), twoContacts({{allEmail, QStringList{QStringLiteral("a")}}}, {}));
    // A caller may hold an addressee while the person changes. The old one still answers [a],
    // while the one fetched after the insertion answers [a, c].
    const AbstractContact::Ptr before = person.personAddressee();
    person.insertContact(QStringLiteral("fake://c"), record({{allEmail, QStringList{QStringLiteral("c")}}}));
    QCOMPARE(before->customProperty(allEmail).toList(), QVariantList{QStringLiteral("a")});
    QCOMPARE(person.personAddressee()->customProperty(allEmail).toList(), (QVariantList{QStringLiteral("a"), QStringLiteral("c")}));
}

QTEST_GUILESS_MAIN(MetaContactTest)
#include "tst_metacontact.moc"
