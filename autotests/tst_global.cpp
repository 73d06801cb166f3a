/*
 * Checks the free functions and the enum of the Zelvo namespace. The presence rows map status
 * words to icon names, the meta-object test reads the enum through the namespace's own
 * staticMetaObject, and the last test merges and unmerges contacts, then asks the PersonManager
 * singleton whether the store followed. Setup has to open that singleton on a temporary file
 * first, because the merge test fetches it without a path.
 */
#include <QMetaEnum>
#include <QTemporaryDir>
#include <QTest>

#include "global.h"
#include "personmanager.h"

class GlobalTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(PersonManager::instance(m_dir.filePath(QStringLiteral("persondb"))));
    }

    void iconNameForPresenceString_data()
    {
        QTest::addColumn<QString>("presence");
        QTest::addColumn<QString>("icon");
        QTest::newRow("available") << QStringLiteral("available") << QStringLiteral("user-online");
        QTest::newRow("online") << QStringLiteral("online") << QStringLiteral("user-online");
        QTest::newRow("away") << QStringLiteral("away") << QStringLiteral("user-away");
        QTest::newRow("busy") << QStringLiteral("busy") << QStringLiteral("user-busy");
        QTest::newRow("dnd") << QStringLiteral("dnd") << QStringLiteral("user-busy");
        QTest::newRow("xa") << QStringLiteral("xa") << QStringLiteral("user-away-extended");
        QTest::newRow("hidden") << QStringLiteral("hidden") << QStringLiteral("user-invisible");
        QTest::newRow("invisible") << QStringLiteral("invisible") << QStringLiteral("user-invisible");
        QTest::newRow("offline") << QStringLiteral("offline") << QStringLiteral("user-offline");
        // Blanks around the word and its case must not matter: " Away " gives the same icon as
        // "away".
        QTest::newRow("other case") << QStringLiteral(" Away ") << QStringLiteral("user-away");
        // A word outside the table falls back to the offline icon, as does an empty string in the
        // next row.
        QTest::newRow("unknown") << QStringLiteral("lunch") << QStringLiteral("user-offline");
        QTest::newRow("empty") << QString() << QStringLiteral("user-offline");
    }

    void iconNameForPresenceString()
    {
        QFETCH(QString, presence);
        QFETCH(QString, icon);
        QCOMPARE(Zelvo::iconNameForPresenceString(presence), icon);
    }

    void actionTypeInTheNamespaceMetaObject()
    {
        QCOMPARE(QByteArray(Zelvo::staticMetaObject.className()), QByteArray("Zelvo"));
        const int index = Zelvo::staticMetaObject.indexOfEnumerator("ActionType");
        QVERIFY(index >= 0);
        const QMetaEnum actionType = Zelvo::staticMetaObject.enumerator(index);
        // Six keys, but not six consecutive values: OtherAction is 100, so a key's position must
        // not be taken for its value.
        QCOMPARE(actionType.keyCount(), 6);
        QCOMPARE(actionType.keyToValue("TextChatAction"), 0);
        QCOMPARE(actionType.keyToValue("SendFileAction"), 4);
        QCOMPARE(actionType.keyToValue("OtherAction"), 100);
        QCOMPARE(QMetaEnum::fromType<Zelvo::ActionType>().valueToKey(Zelvo::VideoCallAction), "VideoCallAction");
    }

    void mergeAndUnmergeGoThroughTheStore()
    {
        PersonManager *store = PersonManager::instance();
        QVERIFY(Zelvo::mergeContacts({QStringLiteral("a://1")}).isEmpty());
        QCOMPARE(Zelvo::mergeContacts({QStringLiteral("a://1"), QStringLiteral("b://1")}), QStringLiteral("zelvo://1"));
        QCOMPARE(store->personUriForContact(QStringLiteral("b://1")), QStringLiteral("zelvo://1"));
        // Naming an existing person in a merge adds the contact to it and keeps its URI.
        QCOMPARE(Zelvo::mergeContacts({QStringLiteral("zelvo://1"), QStringLiteral("c://1")}), QStringLiteral("zelvo://1"));
        QVERIFY(Zelvo::unmergeContact(QStringLiteral("c://1")));
        QCOMPARE(store->contactsForPersonUri(QStringLiteral("zelvo://1")).size(), 2);
        // Given a person's URI instead of a contact's, unmerging dissolves the whole person, and
        // the store ends up empty.
        QVERIFY(Zelvo::unmergeContact(QStringLiteral("zelvo://1")));
        QVERIFY(store->allPersons().isEmpty());
    }
};

QTEST_GUILESS_MAIN(GlobalTest)

#include "tst_global.moc"
