#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "fakedatasource.h"
#include "global.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "testicontheme.h"

using namespace Zelvo;

// Stands in for the desktop: receives what the actions ask to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> m_urls;
public Q_SLOTS:
    void openUrl(const QUrl &url)
    {
        m_urls.append(url);
    }
};

class PersonActionsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void actionsForPerson_data();
    void actionsForPerson();
    void contactDataCannotChangeWhatIsOpened_data();
    void contactDataCannotChangeWhatIsOpened();

private:
    QTemporaryDir m_dir;
    FakeDataSource *m_source = nullptr;
    UrlCatcher m_catcher;
};

void PersonActionsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    PersonManager *store = PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
    QCOMPARE(store->mergeContacts({QStringLiteral("fake://2"), QStringLiteral("fake://3")}), QStringLiteral("zelvo://1"));
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &m_catcher, "openUrl");
    QVERIFY(installTestIconTheme(m_dir.path(), {QStringLiteral("mail-message-new"), QStringLiteral("call-start")}));
    QDesktopServices::setUrlHandler(QStringLiteral("tel"), &m_catcher, "openUrl");
}

void PersonActionsTest::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("tel"));
}

void PersonActionsTest::init()
{
    m_source = new FakeDataSource;
    const QString name = AbstractContact::NameProperty;
    m_source->addFakeContact(QStringLiteral("fake://1"), {{name, QStringLiteral("Ann")}, {AbstractContact::EmailProperty, QStringLiteral("ann@example.org")}});
    m_source->addFakeContact(QStringLiteral("fake://2"),
        {{name, QStringLiteral("Bob")}, {AbstractContact::EmailProperty, QStringLiteral("bob@example.org")},
            {AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("bob@example.org"), QStringLiteral("bob@work.example")}},
            {AbstractContact::PhoneNumberProperty, QStringLiteral("+1 555 0102")}});
    m_source->addFakeContact(QStringLiteral("fake://3"),
        {{name, QStringLiteral("Robert")}, {AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("bob@work.example")}},
            {AbstractContact::AllPhoneNumbersProperty, QStringList{QStringLiteral("+1 555 0102"), QStringLiteral("+1 555 0103")}}});
    m_source->addFakeContact(QStringLiteral("fake://4"), {{name, QStringLiteral("Nobody")}});
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});
    m_catcher.m_urls.clear();
}

void PersonActionsTest::actionsForPerson_data()
{
    QTest::addColumn<QString>("personUri");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("urls");

    QTest::newRow("one address") << QStringLiteral("fake://1") << QStringList{QStringLiteral("Wave at Ann"), QStringLiteral("Send e-mail to ann@example.org")}
                                 << QStringList{QStringLiteral("mailto:ann@example.org")};
    // Addresses and numbers named by several contacts, or twice by one, are offered once.
    QTest::newRow("merged person") << QStringLiteral("zelvo://1")
                                   << QStringList{QStringLiteral("Wave at Bob"), QStringLiteral("Send e-mail to bob@example.org"),
                                          QStringLiteral("Send e-mail to bob@work.example"), QStringLiteral("Call +1 555 0102"),
                                          QStringLiteral("Call +1 555 0103")}
                                   << QStringList{QStringLiteral("mailto:bob@example.org"), QStringLiteral("mailto:bob@work.example"),
                                          QStringLiteral("tel:+1%20555%200102"), QStringLiteral("tel:+1%20555%200103")};
    QTest::newRow("nothing to offer") << QStringLiteral("fake://4") << QStringList{QStringLiteral("Wave at Nobody")} << QStringList();
    QTest::newRow("invalid person") << QStringLiteral("fake://99") << QStringList() << QStringList();
}

void PersonActionsTest::actionsForPerson()
{
    QFETCH(QString, personUri);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, urls);

    QObject parent;
    const QList<QAction *> actions = Zelvo::actionsForPerson(personUri, &parent);
    QStringList actualTexts;
    for (QAction *action : actions) {
        actualTexts.append(action->text());
        QCOMPARE(action->parent(), &parent);
    }
    QCOMPARE(actualTexts, texts);

    for (QAction *action : actions) {
        const QVariant type = action->property("actionType");
        QVERIFY2(type.isValid(), qPrintable(action->text()));
        if (action->text().startsWith(QLatin1String("Send e-mail"))) {
            QCOMPARE(type.value<ActionType>(), SendEmailAction);
            QCOMPARE(action->icon().name(), QStringLiteral("mail-message-new"));
        } else if (action->text().startsWith(QLatin1String("Call"))) {
            QCOMPARE(type.value<ActionType>(), AudioCallAction);
            QCOMPARE(action->icon().name(), QStringLiteral("call-start"));
        }
        QCOMPARE(action->toolTip(), action->text());
        action->trigger();
    }
    QStringList opened;
    for (const QUrl &url : qAsConst(m_catcher.m_urls)) {
        opened.append(QString::fromLatin1(url.toEncoded()));
    }
    QCOMPARE(opened, urls);
}

void PersonActionsTest::contactDataCannotChangeWhatIsOpened_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("scheme");

    const QString email = AbstractContact::EmailProperty;
    const QString phone = AbstractContact::PhoneNumberProperty;
    QTest::newRow("mail query") << email << QStringLiteral("a@example.org?cc=b@example.org&body=hi") << QStringLiteral("mailto");
    QTest::newRow("mail fragment") << email << QStringLiteral("a@example.org#x") << QStringLiteral("mailto");
    QTest::newRow("mail percent") << email << QStringLiteral("a%3Fcc%3Db@example.org") << QStringLiteral("mailto");
    QTest::newRow("mail other scheme") << email << QStringLiteral("file:///etc/passwd") << QStringLiteral("mailto");
    QTest::newRow("mail line break") << email << QStringLiteral("a@example.org\r\nBcc: b@example.org") << QStringLiteral("mailto");
    QTest::newRow("phone query") << phone << QStringLiteral("+1 555 0100?call=now") << QStringLiteral("tel");
    QTest::newRow("phone path") << phone << QStringLiteral("//evil.example/x;ext=1") << QStringLiteral("tel");
}

void PersonActionsTest::contactDataCannotChangeWhatIsOpened()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, scheme);

    m_source->addFakeContact(QStringLiteral("fake://hostile"), {{key, value}});
    QObject parent;
    const QList<QAction *> actions = Zelvo::actionsForPerson(QStringLiteral("fake://hostile"), &parent);
    QAction *builtIn = actions.value(1);
    QVERIFY(builtIn);
    builtIn->trigger();

    QCOMPARE(m_catcher.m_urls.size(), 1);
    const QUrl url = m_catcher.m_urls.first();
    QCOMPARE(url.scheme(), scheme);
    QVERIFY(!url.hasQuery());
    QVERIFY(!url.hasFragment());
    QVERIFY(url.host().isEmpty());
    // The whole value, and nothing else, is the URL's path.
    QCOMPARE(url.path(QUrl::FullyDecoded), value.trimmed());
}

QTEST_MAIN(PersonActionsTest)

#include "tst_personactions.moc"
