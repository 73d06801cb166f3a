#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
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
    // In the order the actions were triggered; init() empties it.
    QList<QUrl> m_urls;
public Q_SLOTS:
    // QDesktopServices finds this slot by the string "openUrl", so renaming it or changing its
    // parameter breaks the handlers without a compile error.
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
    void shownTextIsPlain_data();
    void shownTextIsPlain();

private:
    QTemporaryDir m_dir;
    // The source registered by the latest init(). Tests can add contacts to it after it has been
    // registered.
    FakeDataSource *m_source = nullptr;
    UrlCatcher m_catcher;
};

void PersonActionsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    PersonManager *store = PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
    QCOMPARE(store->mergeContacts({QStringLiteral("fake://2"), QStringLiteral("fake://3")}), QStringLiteral("zelvo://1"));
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &m_catcher, "openUrl");
    // actionsForPerson() checks icon names, and a theme icon that cannot be found has no name to
    // compare. The small theme makes the result independent of the icons installed on the machine.
    QVERIFY(installTestIconTheme(m_dir.path(), {QStringLiteral("mail-message-new"), QStringLiteral("call-start")}));
    QDesktopServices::setUrlHandler(QStringLiteral("tel"), &m_catcher, "openUrl");
}

void PersonActionsTest::cleanupTestCase()
{
    // The handlers refer to m_catcher, a member of this object, so they are removed before it is
    // destroyed.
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
    // Encoded form, so the spaces of "+1 555 0102" appear as %20. The "Wave at" action opens
    // nothing and adds no entry.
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

    // Owns the actions through QObject parenthood and deletes them when it goes out of scope.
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
        // The property is required on the "Wave at" action too; its value is compared just for the
        // mail and call actions.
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

// Each value holds characters with a meaning in URL syntax. They must end up as data in the path
// and not shape the URL.
void PersonActionsTest::contactDataCannotChangeWhatIsOpened_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("scheme");

    const QString email = AbstractContact::EmailProperty;
    const QString phone = AbstractContact::PhoneNumberProperty;
    // Pasted unencoded after "mailto:", the part from "?" on would become a query that adds a copy
    // recipient and a body.
    QTest::newRow("mail query") << email << QStringLiteral("a@example.org?cc=b@example.org&body=hi") << QStringLiteral("mailto");
    QTest::newRow("mail fragment") << email << QStringLiteral("a@example.org#x") << QStringLiteral("mailto");
    // "%3F" and "%3D" are encoded "?" and "=". The percent signs have to be encoded themselves, so
    // that decoding once gives back the stored text and not "?cc=".
    QTest::newRow("mail percent") << email << QStringLiteral("a%3Fcc%3Db@example.org") << QStringLiteral("mailto");
    QTest::newRow("mail other scheme") << email << QStringLiteral("file:///etc/passwd") << QStringLiteral("mailto");
    QTest::newRow("mail line break") << email << QStringLiteral("a@example.org\r\nBcc: b@example.org") << QStringLiteral("mailto");
    QTest::newRow("phone query") << phone << QStringLiteral("+1 555 0100?call=now") << QStringLiteral("tel");
    // A leading "//" would otherwise introduce a host name.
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
    // Index 0 is the "Wave at" action. value() returns null for a list that is too short, which
    // the next check reports, whereas at() would assert.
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

void PersonActionsTest::shownTextIsPlain_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text"); // empty: no action

    const QString email = AbstractContact::EmailProperty;
    const QString phone = AbstractContact::PhoneNumberProperty;
    // 112 characters: 100 letters and the 12 of "@example.org".
    const QString longValue = QString(100, QLatin1Char('a')) + QStringLiteral("@example.org");
    // U+202E makes the following text display right to left, so a reader would see another address
    // than the one opened. The control character is dropped and the rest keeps its stored order.
    QTest::newRow("right-to-left override") << email << QStringLiteral("\u202Emoc.live@a") << QStringLiteral("Send e-mail to moc.live@a");
    QTest::newRow("isolates and marks") << email << QStringLiteral("a\u2067b\u2069\u200F@\u061Cx.org") << QStringLiteral("Send e-mail to ab@x.org");
    QTest::newRow("line breaks") << email << QStringLiteral("a@example.org\r\nBcc: b@example.org") << QStringLiteral("Send e-mail to a@example.orgBcc: b@example.org");
    // Tab, U+0007 and U+0085 vanish without a replacement, while the ordinary space stays: "+1555
    // 0100".
    QTest::newRow("other controls") << phone << QStringLiteral("+1\t555\u0007\u0085 0100") << QStringLiteral("Call +1555 0100");
    // Long values are cut to 63 characters plus an ellipsis, 64 in total.
    QTest::newRow("long value, elided") << email << longValue << QString(QStringLiteral("Send e-mail to ") + longValue.left(63) + QChar(0x2026));
    // The 62 letters and two emoji make 66 UTF-16 units. A cut after 63 would split the first
    // emoji's surrogate pair, so the text stops after 62.
    QTest::newRow("long at a surrogate pair") << email << QString(QString(62, QLatin1Char('a')) + QStringLiteral("\U0001F600\U0001F600"))
                                              << QString(QStringLiteral("Send e-mail to ") + QString(62, QLatin1Char('a')) + QChar(0x2026));
    // 2,048 is the longest value that still gets an action; one character more and it is refused
    // with a warning.
    QTest::newRow("2,048 characters") << phone << QString(2048, QLatin1Char('1')) << QString(QStringLiteral("Call ") + QString(63, QLatin1Char('1')) + QChar(0x2026));
    QTest::newRow("2,049 characters") << phone << QString(2049, QLatin1Char('1')) << QString();
    QTest::newRow("100 KB") << email << QString(100 * 1024, QLatin1Char('a')) << QString();
}

void PersonActionsTest::shownTextIsPlain()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, text);

    m_source->addFakeContact(QStringLiteral("fake://odd"), {{key, value}});
    if (text.isEmpty()) {
        // The pattern is anchored at the start alone, so the warning may go on after the length.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^No action for a \"%1\" of %2 characters").arg(key).arg(value.size())));
    }
    QObject parent;
    const QList<QAction *> actions = Zelvo::actionsForPerson(QStringLiteral("fake://odd"), &parent);
    QCOMPARE(actions.size(), text.isEmpty() ? 1 : 2); // the test provider's action comes first
    if (text.isEmpty()) {
        return;
    }
    QAction *action = actions.at(1);
    QCOMPARE(action->text(), text);
    QCOMPARE(action->toolTip(), text);
    // What is opened is still the whole value.
    action->trigger();
    // Shortening and cleaning apply to the label alone: for the 2,048 digits the label shows 63,
    // but the path holds them all.
    QCOMPARE(m_catcher.m_urls.size(), 1);
    QCOMPARE(m_catcher.m_urls.first().path(QUrl::FullyDecoded), value.trimmed());
}

QTEST_MAIN(PersonActionsTest)

#include "tst_personactions.moc"
