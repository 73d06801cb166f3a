/*
 * Runs the QML module in real engines, with a fake data source behind it. Documents are compiled
 * from strings, and their objects are inspected through properties, signals and model roles, as
 * the C++ classes behind them are not included. A change made to the fake source travels through
 * the person objects to the QML types, where the tests count signals, rows and surviving actions.
 * Avatar tests call the image provider directly or load it through Image items. Each test starts
 * with a newly registered source, while the person manager and the picture are set up once.
 */
#include <QAbstractItemModelTester>
#include <QAbstractListModel>
#include <QAction>
#include <QImage>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "fakedatasource.h"
#include "global.h"
#include "imageprovideruri_p.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "testicontheme.h"

using namespace Zelvo;

namespace
{
// The closing newline lets a body begin with an import of its own, as avatarSizesThroughImage()
// does.
const QByteArray s_import = "import QtQml 2.15\nimport org.vantle.zelvo 1.0\n";

QString uri(int n)
{
    return QStringLiteral("fake://") + QString::number(n);
}
}

// Writes down the signals of a "PersonData" object, and whether the person it showed before
// was already replaced when personChanged arrived.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList m_log;
    // Set this before switching persons. As a QPointer it also shows when the old object has been
    // deleted.
    QPointer<QObject> m_previous;
    bool m_previousReplacedAtSignal = false;
public Q_SLOTS:
    void onPerson()
    {
        m_log << QStringLiteral("person");
        // sender() is valid only while a signal is calling this slot. The property is read at that
        // moment, so the flag tells what a handler would see, not what holds once the switch is
        // over.
        m_previousReplacedAtSignal = sender()->property("person").value<QObject *>() != m_previous.data();
    }
    void onPhoto()
    {
        m_log << QStringLiteral("photo");
    }
};

// init() and cleanup() run around every test function and every data row, so changes to the fake
// contacts do not leak from one to the next.
class DeclarativeTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void enumerations();
    void refusedTypes_data();
    void refusedTypes();
    void singletonPerEngine();
    void avatarProviderPerEngine();
    void personDataSignals();
    void personDataReplacedFromItsOwnSignal();
    void actionsRefreshWithoutGrowth();
    void triggerAction();
    void avatarSizes_data();
    void avatarSizes();
    void avatarSizesThroughImage();
    void avatarFailures_data();
    void avatarFailures();

private:
    // Creates the object of a document that imports the module; the engine owns it.
    QObject *create(QQmlEngine &engine, const QByteArray &body);
    QQuickImageProvider *provider(QQmlEngine &engine);

    QTemporaryDir m_dir;
    // Valid between init() and cleanup(); the registered plugin set uses the same object.
    FakeDataSource *m_source = nullptr;
    QImage m_picture;
};

void DeclarativeTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // This comes before any test needs the manager, so that it is first obtained with a path in
    // the temporary directory.
    PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
    // Without this rule, debug messages of the category would not reach the handler that
    // avatarFailures() installs.
    QLoggingCategory::setFilterRules(QStringLiteral("org.vantle.zelvo.declarative.debug=true"));
    // The unequal sides show which one a scaled size was derived from, and the single colour
    // survives scaling, so one pixel is enough to check.
    m_picture = QImage(40, 20, QImage::Format_RGB32);
    m_picture.fill(Qt::red);
    QVERIFY(installTestIconTheme(m_dir.path(), {QStringLiteral("mail-message-new")}));
}

void DeclarativeTest::init()
{
    m_source = new FakeDataSource;
    // Ann has an e-mail address and a picture, Bob has neither. With the test plugin's action, Ann
    // therefore gives two actions and Bob one, which the counts below rely on.
    m_source->addFakeContact(uri(1),
        {{AbstractContact::NameProperty, QStringLiteral("Ann")}, {AbstractContact::EmailProperty, QStringLiteral("ann@example.org")},
            {AbstractContact::PictureProperty, m_picture}});
    m_source->addFakeContact(uri(2), {{AbstractContact::NameProperty, QStringLiteral("Bob")}});
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});
}

void DeclarativeTest::cleanup()
{
    // The plugin set is emptied first, then the pointer to the source is dropped.
    PersonPluginManager::setDataSourcePlugins({});
    m_source = nullptr;
}

QObject *DeclarativeTest::create(QQmlEngine &engine, const QByteArray &body)
{
    QQmlComponent component(&engine);
    // The text is compiled from memory; the URL serves as base address and in error messages, and
    // no such file is read.
    component.setData(s_import + body, QUrl(QStringLiteral("file:///test.qml")));
    // Gives null if the document fails, after printing why. Tests keep the result in a
    // QScopedPointer declared after the engine, so the object is deleted while its engine still
    // exists.
    QObject *object = component.create();
    if (!object) {
        qWarning() << component.errors();
    }
    return object;
}

QQuickImageProvider *DeclarativeTest::provider(QQmlEngine &engine)
{
    // The engine returns the base type, and null if the module has not installed its provider. The
    // cast keeps null as null, which avatarProviderPerEngine() depends on.
    return static_cast<QQuickImageProvider *>(engine.imageProvider(QStringLiteral("zelvo-avatar")));
}

void DeclarativeTest::enumerations()
{
    QQmlEngine engine;
    QScopedPointer<QObject> object(create(engine,
        "QtObject { property int email: ActionType.SendEmailAction; property int other: ActionType.OtherAction;"
        " property int chat: ActionType.TextChatAction; property int call: Zelvo.AudioCallAction; property int file: Zelvo.SendFileAction }"));
    QVERIFY(object);
    // QML documents see plain numbers, so a value inserted in the middle of the enumeration would
    // shift these and fail here.
    QCOMPARE(object->property("email").toInt(), 3);
    QCOMPARE(object->property("other").toInt(), 100);
    QCOMPARE(object->property("chat").toInt(), 0);
    QCOMPARE(object->property("call").toInt(), 1);
    QCOMPARE(object->property("file").toInt(), 4);
}

void DeclarativeTest::refusedTypes_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");
    QTest::newRow("ActionType") << QByteArray("ActionType {}") << QStringLiteral("You cannot create ActionType");
    QTest::newRow("Zelvo") << QByteArray("Zelvo {}") << QStringLiteral("Access to enums & flags only");
}

void DeclarativeTest::refusedTypes()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(s_import + body, QUrl(QStringLiteral("file:///refused.qml")));
    // The refusal comes while the document is compiled, so create() need not be called.
    QVERIFY(component.isError());
    QVERIFY2(component.errorString().contains(reason), qPrintable(component.errorString()));
}

void DeclarativeTest::singletonPerEngine()
{
    QQmlEngine first;
    QQmlEngine second;
    // The two calls are initial values of properties, so each object created from this text adds
    // one contact and deletes one. Three objects in two engines make three calls on the same
    // source.
    const QByteArray body = "QtObject { property QtObject manager: PersonPluginManager;"
                            " property bool added: PersonPluginManager.addContact({ name: 'Cid' });"
                            " property bool deleted: PersonPluginManager.deleteContact('fake://2') }";
    QScopedPointer<QObject> a(create(first, body));
    QScopedPointer<QObject> b(create(first, body));
    QScopedPointer<QObject> c(create(second, body));
    QVERIFY(a && b && c);
    QObject *manager = a->property("manager").value<QObject *>();
    QVERIFY(manager);
    // Documents of one engine share the manager, while the second engine gets its own.
    QCOMPARE(b->property("manager").value<QObject *>(), manager);
    QVERIFY(c->property("manager").value<QObject *>() != manager);
    QCOMPARE(a->property("added").toBool(), true);
    QCOMPARE(m_source->m_addContactCalls, 3);
    QCOMPARE(m_source->m_addedProperties.first().value(QStringLiteral("name")).toString(), QStringLiteral("Cid"));
    QCOMPARE(m_source->m_deletedUris.first(), uri(2));

    // The registry's answer comes through unchanged.
    m_source->m_acceptAdd = false;
    QScopedPointer<QObject> refused(create(first, body));
    QCOMPARE(refused->property("added").toBool(), false);
}

void DeclarativeTest::avatarProviderPerEngine()
{
    QQmlEngine first;
    QQmlEngine second;
    QVERIFY(!provider(first));
    // An empty object is enough: importing the module is what installs the provider.
    QScopedPointer<QObject> a(create(first, "QtObject {}"));
    QScopedPointer<QObject> b(create(second, "QtObject {}"));
    QVERIFY(provider(first));
    QVERIFY(provider(second));
    QVERIFY(provider(first) != provider(second));
    QCOMPARE(provider(first)->imageType(), QQmlImageProviderBase::Pixmap);
    QCOMPARE(provider(first)->flags(), QQmlImageProviderBase::Flags());

    QSize size;
    const QString id = photoImageProviderUri(uri(1)).mid(21);
    // The requested size is the picture's own, so nothing is scaled and the images must be
    // identical.
    QCOMPARE(provider(second)->requestPixmap(id, &size, QSize(40, 20)).toImage(), m_picture);
}

void DeclarativeTest::personDataSignals()
{
    QQmlEngine engine;
    QScopedPointer<QObject> data(create(engine, "PersonData {}"));
    QVERIFY(data);
    SignalRecorder recorder;
    // The connections are made by name because the class is reached only through QML here.
    connect(data.data(), SIGNAL(personChanged()), &recorder, SLOT(onPerson()));
    connect(data.data(), SIGNAL(photoImageProviderUriChanged()), &recorder, SLOT(onPhoto()));

    // Nothing set: no person, and an image source with nothing encoded.
    QVERIFY(!data->property("person").value<QObject *>());
    QVERIFY(data->property("photoImageProviderUri").toString().startsWith(QLatin1String("image://zelvo-avatar/#")));

    QVERIFY(data->setProperty("personUri", uri(1)));
    QCOMPARE(recorder.m_log, (QStringList{QStringLiteral("person"), QStringLiteral("photo")}));
    QPointer<QObject> first = data->property("person").value<QObject *>();
    QVERIFY(first);
    QCOMPARE(first->property("name").toString(), QStringLiteral("Ann"));
    const QString source = data->property("photoImageProviderUri").toString();
    // Only the part before "#" identifies the person, so the fragment is cut off for the
    // comparison.
    QVERIFY(source.startsWith(photoImageProviderUri(uri(1)).section(QLatin1Char('#'), 0, 0) + QLatin1Char('#')));
    // Two reads in a row give different fragments. An Image that is given the new string sees a
    // new source and loads again instead of reusing a cached picture.
    QVERIFY(source != data->property("photoImageProviderUri").toString());

    recorder.m_log.clear();
    // Setting the same URI again must stay silent, or bindings would reload for nothing.
    QVERIFY(data->setProperty("personUri", uri(1)));
    QVERIFY(recorder.m_log.isEmpty());

    // A change of the person's data: a new picture to load, the same person.
    m_source->changeFakeContact(uri(1), AbstractContact::NameProperty, QStringLiteral("Anne"));
    QCOMPARE(recorder.m_log, QStringList{QStringLiteral("photo")});
    QCOMPARE(data->property("person").value<QObject *>(), first.data());

    // Another person: the old object is replaced before anybody hears of the new one, says
    // nothing more, and goes once the event loop runs.
    recorder.m_log.clear();
    recorder.m_previous = first;
    QVERIFY(data->setProperty("personUri", uri(2)));
    QCOMPARE(recorder.m_log, (QStringList{QStringLiteral("person"), QStringLiteral("photo")}));
    QVERIFY(recorder.m_previousReplacedAtSignal);
    recorder.m_log.clear();
    // The old person object may still exist at this point, waiting for its deletion, so silence
    // here shows that it was disconnected and not merely destroyed.
    m_source->changeFakeContact(uri(1), AbstractContact::NameProperty, QStringLiteral("Ann"));
    QVERIFY(recorder.m_log.isEmpty());
    // Delivers pending deleteLater() calls now, without waiting for control to return to an event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
    QObject *second = data->property("person").value<QObject *>();
    QVERIFY(second);
    QCOMPARE(second->property("name").toString(), QStringLiteral("Bob"));

    recorder.m_log.clear();
    recorder.m_previous = second;
    // An empty URI counts as a switch to no person and follows the same order: replace, person
    // signal, photo signal.
    QVERIFY(data->setProperty("personUri", QString()));
    QCOMPARE(recorder.m_log, (QStringList{QStringLiteral("person"), QStringLiteral("photo")}));
    QVERIFY(recorder.m_previousReplacedAtSignal);
    QVERIFY(!data->property("person").value<QObject *>());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(recorder.m_previous.isNull());
}

void DeclarativeTest::personDataReplacedFromItsOwnSignal()
{
    // A handler of the person's own change signal, and a binding that reads the person, switch
    // to another one while the old person object is still emitting.
    QQmlEngine engine;
    QScopedPointer<QObject> object(create(engine,
        "QtObject {\n"
        "  property PersonData data: PersonData { personUri: 'fake://1' }\n"
        "  property string shown: data.person ? data.person.name : ''\n"
        "  property Connections follow: Connections {\n"
        "    target: data.person\n"
        "    function onDataChanged() { if (data.person.name === 'Switch') data.personUri = 'fake://2' }\n"
        "  }\n"
        "}"));
    QVERIFY(object);
    QCOMPARE(object->property("shown").toString(), QStringLiteral("Ann"));
    m_source->changeFakeContact(uri(1), AbstractContact::NameProperty, QStringLiteral("Switch"));
    QCOMPARE(object->property("shown").toString(), QStringLiteral("Bob"));
    // The old person stays quiet once replaced.
    m_source->changeFakeContact(uri(1), AbstractContact::NameProperty, QStringLiteral("Again"));
    QCOMPARE(object->property("shown").toString(), QStringLiteral("Bob"));

    // The same for the actions, switched by a handler of the refresh that the old person's
    // data change caused.
    QScopedPointer<QObject> actions(create(engine, "PersonActions { personUri: 'fake://1'; onCountChanged: if (count === 3) personUri = 'fake://2' }"));
    QVERIFY(actions);
    QCOMPARE(actions->property("count").toInt(), 2);
    // The phone number raises Ann's count from 2 to 3, and the handler then switches to Bob inside
    // that refresh. The outer refresh must not put Ann's actions back afterwards: the count ends
    // at Bob's 1.
    m_source->changeFakeContact(uri(1), AbstractContact::PhoneNumberProperty, QStringLiteral("+44 20 7946 0000"));
    QCOMPARE(actions->property("personUri").toString(), uri(2));
    QCOMPARE(actions->property("count").toInt(), 1);
}

void DeclarativeTest::actionsRefreshWithoutGrowth()
{
    QQmlEngine engine;
    QScopedPointer<QObject> object(create(engine, "PersonActions { personUri: 'fake://1' }"));
    auto *model = qobject_cast<QAbstractListModel *>(object.data());
    QVERIFY(model);
    // Watches the model during the whole test and turns any inconsistent reset or row signal into
    // a test failure.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy counted(model, SIGNAL(countChanged()));
    QSignalSpy personChanged(model, SIGNAL(personChanged()));
    // Counts the actions the model owns. Pending deletions are carried out first, otherwise
    // replaced actions would still be counted.
    auto actionChildren = [model] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return model->findChildren<QAction *>(QString(), Qt::FindDirectChildrenOnly).size();
    };

    // The test provider's "Wave at", then the e-mail address.
    const int count = model->property("count").toInt();
    QCOMPARE(count, 2);
    QCOMPARE(actionChildren(), count);
    const QModelIndex email = model->index(1, 0);
    QCOMPARE(email.data().toString(), QStringLiteral("Send e-mail to ann@example.org"));
    // The roles are addressed by number: UserRole + 1 is the icon name, + 2 the action object and
    // + 3 its type.
    QCOMPARE(email.data(Qt::UserRole + 1).toString(), QStringLiteral("mail-message-new"));
    QCOMPARE(email.data(Qt::UserRole + 3).toInt(), int(SendEmailAction));
    // Children are listed in the order they were added, so index 1 is the action of row 1.
    QCOMPARE(email.data(Qt::UserRole + 2).value<QObject *>(), model->findChildren<QAction *>().value(1));
    QCOMPARE(model->roleNames().value(Qt::UserRole + 3), QByteArray("actionType"));
    // A role the model does not serve must give an invalid value.
    QVERIFY(!model->index(0, 0).data(Qt::EditRole).isValid());
    QCOMPARE(model->rowCount(model->index(0, 0)), 0);

    // Every data change fetches the actions again and frees the old ones.
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    for (int i = 0; i < 5; ++i) {
        m_source->changeFakeContact(uri(1), AbstractContact::NameProperty, QStringLiteral("Ann %1").arg(i));
    }
    // Five changes give five resets, yet two actions remain, so the replaced ones were freed.
    // countChanged stays silent because the count is 2 before and after each reset.
    QCOMPARE(reset.count(), 5);
    QCOMPARE(actionChildren(), count);
    QCOMPARE(counted.count(), 0);
    QCOMPARE(personChanged.count(), 0);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Wave at Ann 4"));

    // A phone number brings one more action, and count says so.
    m_source->changeFakeContact(uri(1), AbstractContact::PhoneNumberProperty, QStringLiteral("+44 20 7946 0000"));
    QCOMPARE(model->property("count").toInt(), 3);
    QCOMPARE(counted.count(), 1);
    QCOMPARE(actionChildren(), 3);

    // No person, no rows; the same URI again changes nothing.
    QVERIFY(model->setProperty("personUri", QString()));
    QCOMPARE(model->rowCount(), 0);
    // The second count signal is the drop from 3 to 0.
    QCOMPARE(counted.count(), 2);
    QCOMPARE(personChanged.count(), 1);
    QCOMPARE(actionChildren(), 0);
    QVERIFY(model->setProperty("personUri", QString()));
    QCOMPARE(personChanged.count(), 1);
    QVERIFY(model->setProperty("personUri", uri(2)));
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(personChanged.count(), 2);
}

void DeclarativeTest::triggerAction()
{
    QQmlEngine engine;
    QScopedPointer<QObject> object(create(engine, "PersonActions { personUri: 'fake://2' }"));
    QVERIFY(object);
    auto *action = object->findChild<QAction *>();
    QVERIFY(action);
    QSignalSpy triggered(action, &QAction::triggered);
    // With one action only row 0 exists; 1 and -1 lie just outside on either side. Both must warn
    // and trigger nothing.
    for (int row : {1, -1}) {
        // The space before the full stop belongs to the expected text, since the debug stream puts
        // one between its values. The test also fails if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("no action in row %1 . Actions available: 1").arg(row)));
        QVERIFY(QMetaObject::invokeMethod(object.data(), "triggerAction", Q_ARG(int, row)));
    }
    QCOMPARE(triggered.count(), 0);
    QVERIFY(QMetaObject::invokeMethod(object.data(), "triggerAction", Q_ARG(int, 0)));
    QCOMPARE(triggered.count(), 1);
}

void DeclarativeTest::avatarSizes_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");
    // The picture is 40 x 20.
    QTest::newRow("none") << QSize() << QSize(40, 20);
    QTest::newRow("empty") << QSize(0, 0) << QSize(40, 20);
    // When both sides are given they are used as they are, even though the picture is twice as
    // wide as high.
    QTest::newRow("exact") << QSize(10, 10) << QSize(10, 10);
    // A side of 0 or less is derived from the other one: 20 * 20 / 40 = 10.
    QTest::newRow("width only") << QSize(20, 0) << QSize(20, 10);
    QTest::newRow("width, height -1") << QSize(80, -1) << QSize(80, 40);
    QTest::newRow("height only") << QSize(0, 10) << QSize(20, 10);
    // Each given side is limited to 4096 on its own.
    QTest::newRow("capped") << QSize(5000, 100000) << QSize(4096, 4096);
    // The limit is applied before the missing side is derived: 4096 * 20 / 40 = 2048.
    QTest::newRow("one side capped") << QSize(100000, 0) << QSize(4096, 2048);
    // A height of 4000 would need a width of 8000. The derived side is limited too, and the height
    // shrinks with it to 2048 to keep the proportions.
    QTest::newRow("other side bounded") << QSize(0, 4000) << QSize(4096, 2048);
}

void DeclarativeTest::avatarSizes()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    QQmlEngine engine;
    QScopedPointer<QObject> object(create(engine, "QtObject {}"));
    QSize size;
    const QPixmap pixmap = provider(engine)->requestPixmap(photoImageProviderUri(uri(1)).mid(21), &size, requested);
    QCOMPARE(pixmap.size(), expected);
    QCOMPARE(size, expected);
    // A red corner shows that the picture fills the whole pixmap and is not padded.
    QCOMPARE(pixmap.toImage().pixelColor(0, 0), QColor(Qt::red));
}

void DeclarativeTest::avatarSizesThroughImage()
{
    QQmlEngine engine;
    QScopedPointer<QObject> object(create(engine,
        "import QtQuick 2.15\n"
        "Item {"
        "  PersonData { id: person; personUri: 'fake://1' }"
        "  Image { objectName: 'natural'; source: person.photoImageProviderUri }"
        "  Image { objectName: 'wide'; source: person.photoImageProviderUri; sourceSize.width: 20 }"
        "  Image { objectName: 'none'; source: 'image://zelvo-avatar/' + Qt.btoa('fake://2') }"
        "}"));
    QVERIFY(object);
    const auto image = [&](const char *name) { return object->findChild<QObject *>(QLatin1String(name)); };
    // Image.Ready is 1, Image.Error 3.
    QTRY_COMPARE(image("natural")->property("status").toInt(), 1);
    QCOMPARE(image("natural")->property("implicitWidth").toReal(), 40.0);
    QTRY_COMPARE(image("wide")->property("status").toInt(), 1);
    // Only the width is requested, so the height follows from the picture: 20 * 20 / 40 = 10.
    QCOMPARE(image("wide")->property("implicitHeight").toReal(), 10.0);
    QTRY_COMPARE(image("none")->property("status").toInt(), 3);
}

void DeclarativeTest::avatarFailures_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("message");
    // The message column has three meanings: empty stands for success, "-" for a failure without
    // any message, and any other text for a failure that logs exactly this.
    const QString encoded = QString::fromLatin1(uri(1).toUtf8().toBase64());
    QTest::newRow("no fragment") << encoded << QString();
    // Everything from the first "#" on is dropped before decoding.
    QTest::newRow("fragments ignored") << encoded + QStringLiteral("#1#2") << QString();
    // The hyphen is outside the standard Base64 alphabet. Decoding has to be strict, as a lenient
    // decoder would skip the character and carry on.
    QTest::newRow("not base64") << QStringLiteral("ab-c#1") << QStringLiteral("AvatarImageProvider: \"ab-c#1\" could not be decoded as a person uri");
    QTest::newRow("space") << QStringLiteral("ZmFr ZQ==#1") << QStringLiteral("AvatarImageProvider: \"ZmFr ZQ==#1\" could not be decoded as a person uri");
    QTest::newRow("nothing before #") << QStringLiteral("#42") << QStringLiteral("AvatarImageProvider: \"#42\" could not be decoded as a person uri");
    QTest::newRow("zero byte") << QStringLiteral("AGE=") << QStringLiteral("AvatarImageProvider: passed person uri \"\" was not valid utf8");
    QTest::newRow("unknown contact") << QString::fromLatin1(QByteArray("fake://99").toBase64())
                                     << QStringLiteral("AvatarImageProvider: No contact found with person uri \"fake://99\"");
    QTest::newRow("person without contacts") << QString::fromLatin1(QByteArray("zelvo://77").toBase64()) << QStringLiteral("-");
    QTest::newRow("no picture") << QString::fromLatin1(uri(2).toUtf8().toBase64()) << QStringLiteral("-");
}

void DeclarativeTest::avatarFailures()
{
    QFETCH(QString, id);
    QFETCH(QString, message);
    QQmlEngine engine;
    QScopedPointer<QObject> object(create(engine, "QtObject {}"));
    // A message handler is a plain function pointer, so the lambda cannot capture. The list is
    // static for that reason and has to be cleared for every row.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) { messages << text; });
    // An impossible size, to show that a failed request leaves the caller's value untouched.
    QSize size(-5, -5);
    const QPixmap pixmap = provider(engine)->requestPixmap(id, &size, QSize(8, 8));
    // The handler is restored before the first check; otherwise messages printed by the checks
    // would end up in the list.
    qInstallMessageHandler(previous);
    // The whole list is compared, so an additional message fails the row as well.
    QCOMPARE(messages, message.size() > 1 ? QStringList{message} : QStringList());
    if (message.isEmpty()) {
        QCOMPARE(pixmap.size(), QSize(8, 8));
    } else {
        QVERIFY(pixmap.isNull());
        QCOMPARE(size, QSize(-5, -5));
    }
}

// Unlike the backend test, this one needs a GUI application, because it creates pixmaps and Image
// items.
QTEST_MAIN(DeclarativeTest)

#include "tst_declarative.moc"
