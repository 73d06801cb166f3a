/*
 * Loads the contact list document into a real window and drives it with simulated clicks and keys,
 * checking the results both in the items and in the person store. Each case gets a new source,
 * engine and window from init, while the store and its database last for the whole run, so cleanup
 * has to undo the merges. The model, the store and the view may react later than the input, which
 * is why many checks wait for a value instead of reading it once.
 */
#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "fakedatasource.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

// The contact list program's document, driven by mouse and keyboard over an in-memory source.
class RosterQmlTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsEmpty();
    void sortedByNameOnceLoaded();
    void filterNarrowsAndRestores_data();
    void filterNarrowsAndRestores();
    void mergeListAddsOnceAndClears();
    void mergeButtonMerges();
    void unmergeTakesTickedContactsOut_data();
    void unmergeTakesTickedContactsOut();
    void contactValuesArePlainText();
    void failingDocumentEndsTheProgram();

private:
    QQuickItem *item(const QString &objectName) const;
    void click(QQuickItem *target);
    // Clicks the grid cell of @p personUri, which must be shown.
    void clickPerson(const QString &personUri);
    int shownPersons() const;
    QString mergeAndWait(const QStringList &uris);

    QTemporaryDir m_dir;
    FakeDataSource *m_source = nullptr;
    // Owns the window, so m_window is invalid as soon as this is deleted.
    QQmlApplicationEngine *m_engine = nullptr;
    QQuickWindow *m_window = nullptr;
};

namespace
{
QString uri(int n)
{
    return QStringLiteral("fake://") + QString::number(n);
}

// Depth-first search in which a parent comes before its children and the first match wins. It
// follows the visual tree, so models and other objects that are no items are not found; the cases
// fetch those with findChild.
QQuickItem *findItem(QQuickItem *root, const QString &objectName)
{
    // A window without popups has no overlay above its content.
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == objectName) {
        return root;
    }
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findItem(child, objectName)) {
            return found;
        }
    }
    return nullptr;
}
}

void RosterQmlTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // One database for the whole run, kept out of the user's own data.
    PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
}

void RosterQmlTest::init()
{
    m_source = new FakeDataSource;
    const QStringList names{
        QStringLiteral("Ann Lee"), QStringLiteral("Bob Stone"), QStringLiteral("Cid Lee"), QStringLiteral("Dee (Work)"), QStringLiteral("<b>Eve</b>")};
    for (int i = 0; i < names.size(); ++i) {
        m_source->addFakeContact(uri(i + 1), {{AbstractContact::NameProperty, names.at(i)}});
    }
    // The source must be registered before the document loads, so that the model finds the five
    // contacts.
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});

    m_engine = new QQmlApplicationEngine;
    m_engine->load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    // A document that fails to load leaves no root object, and first() below needs one.
    QCOMPARE(m_engine->rootObjects().size(), 1);
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    // Simulated clicks and the search field's focus need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QTRY_COMPARE(shownPersons(), 5);
}

void RosterQmlTest::cleanup()
{
    // The document goes first, so that it does not react while the store and the sources are
    // emptied beneath it.
    delete m_engine;
    m_engine = nullptr;
    m_window = nullptr;
    PersonManager *store = PersonManager::instance();
    const QMultiHash<QString, QString> persons = store->allPersons();
    // The spy must exist before the first unmerge, or early signals would be missed.
    QSignalSpy removed(store, &PersonManager::contactRemovedFromPerson);
    // The hash has one entry per contact, so a person with three contacts appears three times;
    // uniqueKeys names it once. Passing a person's URI takes out all its contacts.
    for (const QString &person : persons.uniqueKeys()) {
        store->unmergeContact(person);
    }
    // Expects one signal per contact, not per person: a person with two contacts left gives two.
    // Without the wait, a merge could still be in the store when the next case adds the same URIs.
    QTRY_COMPARE(removed.count(), persons.size());
    PersonPluginManager::setDataSourcePlugins({});
    m_source = nullptr;
}

// Returns null if neither search finds the name, so callers that expect an item to appear late
// wrap the call in QTRY_VERIFY.
QQuickItem *RosterQmlTest::item(const QString &objectName) const
{
    QQuickItem *found = findItem(m_window->contentItem(), objectName);
    if (!found) {
        // Popups such as the dialog live in the window's overlay.
        found = findItem(m_window->contentItem()->parentItem(), objectName);
    }
    return found;
}

// Sends a left click to the middle of the item. A failed check ends this helper but not the case
// that called it.
void RosterQmlTest::click(QQuickItem *target)
{
    QVERIFY(target);
    QTRY_VERIFY(target->isVisible());
    // Where an item stands is known once it and the items around it are laid out: views and
    // button boxes place their items when polished, before the next frame.
    for (const QQuickItem *laidOut = target; laidOut; laidOut = laidOut->parentItem()) {
        QVERIFY(QQuickTest::qWaitForItemPolished(laidOut));
    }
    // Must be worked out after the loop, since layout may still move the item. For an item of 100
    // by 40 the point is (50, 20), turned into window coordinates.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void RosterQmlTest::clickPerson(const QString &personUri)
{
    QQuickItem *cell = nullptr;
    // The view makes its cells late, so the lookup is repeated until one exists. The inner
    // parentheses mark the assignment as intended.
    QTRY_VERIFY((cell = item(QStringLiteral("cell:") + personUri)));
    click(cell);
}

// The view's count is the number of rows in its model after filtering, not the number of cells it
// has made.
int RosterQmlTest::shownPersons() const
{
    return item(QStringLiteral("view"))->property("count").toInt();
}

// Merges through the store, bypassing the buttons, and returns the new person's URI once each
// contact has been reported as added.
QString RosterQmlTest::mergeAndWait(const QStringList &uris)
{
    QSignalSpy added(PersonManager::instance(), &PersonManager::contactAddedToPerson);
    const QString person = PersonManager::instance()->mergeContacts(uris);
    // On a timeout QTRY_COMPARE runs a bare "return", which does not compile in a function
    // returning a QString. The lambda gives it a void function to leave; the failure is recorded
    // and the URI is still returned.
    [&] { QTRY_COMPARE(added.count(), uris.size()); }();
    return person;
}

void RosterQmlTest::startsEmpty()
{
    // Before any click: no picture, no name, no properties, no actions, no merge list.
    QCOMPARE(item(QStringLiteral("contactName"))->property("text").toString(), QString());
    QCOMPARE(item(QStringLiteral("contactText"))->property("text").toString(), QString());
    QCOMPARE(item(QStringLiteral("contactPicture"))->property("source").toUrl(), QUrl());
    QCOMPARE(m_engine->rootObjects().first()->findChild<QObject *>(QStringLiteral("personActions"))->property("count").toInt(), 0);
    QVERIFY(!item(QStringLiteral("mergeButton"))->isVisible());
    QVERIFY(!item(QStringLiteral("unmergeButton"))->isVisible());
    // filterNarrowsAndRestores relies on this focus: it types without clicking the field first.
    QVERIFY(item(QStringLiteral("searchField"))->hasActiveFocus());
}

void RosterQmlTest::sortedByNameOnceLoaded()
{
    auto *people = m_engine->rootObjects().first()->findChild<QAbstractItemModel *>(QStringLiteral("filteredPeople"));
    QVERIFY(people);
    // Reads the rows anew at each call, so that QTRY_COMPARE can repeat it until the sorting is
    // done.
    const auto names = [people] {
        QStringList shown;
        for (int row = 0; row < people->rowCount(); ++row) {
            shown.append(people->index(row, 0).data(PersonsModel::FormattedNameRole).toString());
        }
        return shown;
    };
    QTRY_COMPARE(names(),
        QStringList({QStringLiteral("<b>Eve</b>"), QStringLiteral("Ann Lee"), QStringLiteral("Bob Stone"), QStringLiteral("Cid Lee"), QStringLiteral("Dee (Work)")}));
    // Later contacts take their place at once, without regard to case.
    m_source->addFakeContact(uri(6), {{AbstractContact::NameProperty, QStringLiteral("aaron")}});
    // "<" sorts ahead of the letters, and "aaron" ahead of "Ann Lee". A comparison by character
    // code would put the lower-case name last.
    QTRY_COMPARE(names(),
        QStringList({QStringLiteral("<b>Eve</b>"), QStringLiteral("aaron"), QStringLiteral("Ann Lee"), QStringLiteral("Bob Stone"), QStringLiteral("Cid Lee"),
            QStringLiteral("Dee (Work)")}));
}

void RosterQmlTest::filterNarrowsAndRestores_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("shown");
    // Matches "Ann Lee" and "Cid Lee", so case is ignored.
    QTest::newRow("word") << QStringLiteral("lee") << 2;
    QTest::newRow("expression") << QStringLiteral("^(bob|cid)") << 2;
    // Not a valid expression: matched as it stands.
    QTest::newRow("open bracket") << QStringLiteral("(") << 1;
    QTest::newRow("nobody") << QStringLiteral("zed") << 0;
}

void RosterQmlTest::filterNarrowsAndRestores()
{
    QFETCH(QString, typed);
    QFETCH(int, shown);
    // Typed key by key, so the filter also sees the unfinished text: "^(bob|cid)" passes through
    // "^(", which is no valid expression.
    for (const QChar c : typed) {
        QTest::keyClick(m_window, c.toLatin1());
    }
    QCOMPARE(item(QStringLiteral("searchField"))->property("text").toString(), typed);
    QTRY_COMPARE(shownPersons(), shown);
    // Emptying the field must bring back all five contacts.
    item(QStringLiteral("searchField"))->setProperty("text", QString());
    QTRY_COMPARE(shownPersons(), 5);
}

void RosterQmlTest::mergeListAddsOnceAndClears()
{
    QObject *list = m_engine->rootObjects().first()->findChild<QObject *>(QStringLiteral("toMergeItems"));
    QVERIFY(list);
    // Clicks outside merging mode collect nothing.
    clickPerson(uri(1));
    // Read without waiting, because the click has been handled by the time it returns.
    QCOMPARE(list->property("count").toInt(), 0);

    click(item(QStringLiteral("areWeMerging")));
    QTRY_VERIFY(item(QStringLiteral("areWeMerging"))->property("checked").toBool());
    clickPerson(uri(1));
    // A second click on the same person must not add it again, so the count stays at 1.
    clickPerson(uri(1));
    QCOMPARE(list->property("count").toInt(), 1);
    clickPerson(uri(2));
    QCOMPARE(list->property("count").toInt(), 2);
    QTRY_VERIFY(item(QStringLiteral("mergeButton"))->isVisible());

    // Turning merging off empties the list, and so does turning it on again.
    click(item(QStringLiteral("areWeMerging")));
    QCOMPARE(list->property("count").toInt(), 0);
    click(item(QStringLiteral("areWeMerging")));
    clickPerson(uri(3));
    // A count of 1 shows that the two persons collected earlier are gone.
    QCOMPARE(list->property("count").toInt(), 1);
    click(item(QStringLiteral("areWeMerging")));
    QCOMPARE(list->property("count").toInt(), 0);
}

void RosterQmlTest::mergeButtonMerges()
{
    QObject *list = m_engine->rootObjects().first()->findChild<QObject *>(QStringLiteral("toMergeItems"));
    click(item(QStringLiteral("areWeMerging")));
    clickPerson(uri(1));
    clickPerson(uri(3));
    // Connected before the click, so that neither of the two signals can be missed.
    QSignalSpy added(PersonManager::instance(), &PersonManager::contactAddedToPerson);
    click(item(QStringLiteral("mergeButton")));
    QTRY_COMPARE(added.count(), 2);
    // The second argument of the signal is the person's URI.
    const QString person = added.first().at(1).toString();
    // The contacts are expected in the order in which they were clicked.
    QCOMPARE(PersonManager::instance()->contactsForPersonUri(person), (QStringList{uri(1), uri(3)}));
    QCOMPARE(list->property("count").toInt(), 0);
    // Five entries less the two merged ones, plus the new person, make four.
    QTRY_COMPARE(shownPersons(), 4);
    QTRY_VERIFY(item(QStringLiteral("cell:") + person));
}

void RosterQmlTest::unmergeTakesTickedContactsOut_data()
{
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("one") << QStringList{uri(2)} << QStringList{uri(1), uri(3)};
    // Each unmerge changes the rows of the dialog; the second ticked contact still goes.
    QTest::newRow("two") << QStringList{uri(1), uri(2)} << QStringList{uri(3)};
}

void RosterQmlTest::unmergeTakesTickedContactsOut()
{
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, kept);
    const QString person = mergeAndWait({uri(1), uri(2), uri(3)});
    // Five entries less three, plus the merged person.
    QTRY_COMPARE(shownPersons(), 3);
    QVERIFY(!item(QStringLiteral("unmergeButton"))->isVisible());
    clickPerson(person);
    // Waits until the details show the merged person, since the unmerge button acts on the person
    // selected.
    QTRY_VERIFY(item(QStringLiteral("contactText"))->property("text").toString().contains(QStringLiteral("contactsCount: 3")));
    click(item(QStringLiteral("unmergeButton")));

    // The rows of the dialog appear after it opens, so wait for all three before ticking.
    for (int n = 1; n <= 3; ++n) {
        QTRY_VERIFY(item(QStringLiteral("unmergeRow:") + uri(n)));
    }
    for (const QString &contact : qAsConst(ticked)) {
        QQuickItem *row = item(QStringLiteral("unmergeRow:") + contact);
        click(row);
        QTRY_VERIFY(row->property("checked").toBool());
    }
    click(item(QStringLiteral("confirmUnmerge")));

    // Only the ticked contacts leave; the person keeps the others.
    QTRY_COMPARE(PersonManager::instance()->contactsForPersonUri(person), kept);
    // Each contact taken out returns as an entry of its own while the person stays: one ticked
    // gives 4, two give 5.
    QTRY_COMPARE(shownPersons(), 3 + ticked.size());
    for (const QString &contact : qAsConst(ticked)) {
        QTRY_VERIFY(item(QStringLiteral("cell:") + contact)); // the view makes its cells before the next frame
    }
    // The person is still selected, so its details must follow the change: with one contact
    // ticked, the count falls from 3 to 2.
    QTRY_VERIFY(item(QStringLiteral("contactText"))->property("text").toString().contains(QStringLiteral("contactsCount: %1").arg(kept.size())));
}

void RosterQmlTest::failingDocumentEndsTheProgram()
{
    // A module of the same name that cannot load shadows the real one.
    QTemporaryDir imports;
    QVERIFY(QDir().mkpath(imports.filePath(QStringLiteral("org/vantle/zelvo"))));
    QFile qmldir(imports.filePath(QStringLiteral("org/vantle/zelvo/qmldir")));
    QVERIFY(qmldir.open(QIODevice::WriteOnly));
    // The plug-in named here does not exist, so importing the module fails.
    qmldir.write("module org.vantle.zelvo\nplugin zelvonosuchplugin\n");
    // Closing writes the text to disk before the other process reads it.
    qmldir.close();

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // This path is searched ahead of the default import folders, which lets the broken module take
    // the real one's place.
    environment.insert(QStringLiteral("QML2_IMPORT_PATH"), imports.path());
    // Keeps the program's data inside the temporary directory.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path());
    program.setProcessEnvironment(environment);
    program.start(qEnvironmentVariable("ZELVO_BUILD_DIR") + QStringLiteral("/bin/rosterqml"), QStringList());
    QVERIFY(program.waitForFinished(30000));
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(program.readAllStandardError().contains("rosterqml: could not load qrc:/qml/Main.qml"), "no message");
}

void RosterQmlTest::contactValuesArePlainText()
{
    clickPerson(uri(5));
    QQuickItem *name = item(QStringLiteral("contactName"));
    QTRY_COMPARE(name->property("text").toString(), QStringLiteral("<b>Eve</b>"));
    // Text.PlainText is 0.
    QCOMPARE(name->property("textFormat").toInt(), 0);
    QCOMPARE(item(QStringLiteral("contactText"))->property("textFormat").toInt(), 0);

    // The contact with markup in its name is merged first, and the dialog title below is expected
    // to show that name.
    const QString person = mergeAndWait({uri(5), uri(4)});
    clickPerson(person);
    click(item(QStringLiteral("unmergeButton")));
    QQuickItem *title = nullptr;
    // The dialog's items may not exist right after the click, so the lookup is repeated.
    QTRY_VERIFY((title = item(QStringLiteral("unmergeTitle"))));
    QTRY_COMPARE(title->property("text").toString(), QStringLiteral("Unmerging <b>Eve</b>"));
    QCOMPARE(title->property("textFormat").toInt(), 0);
}

QTEST_MAIN(RosterQmlTest)

#include "tst_rosterqml.moc"
