/*
 * Clicks through a real ContactListApp window and checks what its Merge and Unmerge buttons do to
 * the person store, and paints PersonsDelegate rows into images to check their pixels. One
 * PersonManager serves the whole run, so init() empties it before each test and then builds a new
 * fake source, window, model tester and pair of signal spies. Tests select rows with clickRow(),
 * then compare the store at once and the signals and model after waiting. Where nothing further
 * may arrive, settle() flushes the bus first and fakeOnly() drops its traffic from the spies.
 */
#include <QAbstractItemModelTester>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "contactlistapp.h"
#include "fakedatasource.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

namespace
{
QStringList names()
{
    return {QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Cid"), QStringLiteral("Dee"), QStringLiteral("Eve")};
}
}

class RosterViewTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void buttonsWithoutSelectionDoNothing();
    void mergePassesSelectionInOrder_data();
    void mergePassesSelectionInOrder();
    void unmergeTakesFirstSelected_data();
    void unmergeTakesFirstSelected();
    void rowsAreFixedHeightWithAvatarFrame();
    void longTextsStayOnTheirLines();
    void opensShowingTenRows();

private:
    // Clicks the row showing @p name, adding it to the selection when @p add is set.
    void clickRow(const QString &name, bool add);
    QPushButton *button(const QString &text) const;
    // Waits until the store has relayed every bus message sent so far.
    void settle();
    static QList<QVariantList> fakeOnly(const QSignalSpy &spy);

    // Holds the store's database, so it has to outlive the tests that use m_store.
    QTemporaryDir m_dir;
    PersonManager *m_store = nullptr;
    FakeDataSource *m_source = nullptr;
    ContactListApp *m_window = nullptr;
    // Found inside m_window and gone with it, which is why cleanup() does not delete it.
    QTreeView *m_view = nullptr;
    QAbstractItemModelTester *m_tester = nullptr;
    QSignalSpy *m_added = nullptr;
    QSignalSpy *m_removed = nullptr;
};

void RosterViewTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Done before init() makes the first window, so that merges go to a database in the temporary
    // directory.
    m_store = PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
}

void RosterViewTest::init()
{
    // Every test starts from an empty store and five lone contacts.
    const QMultiHash<QString, QString> persons = m_store->allPersons();
    // A person with several contacts has several entries under one key; uniqueKeys() unmerges each
    // person once. The local hash stays as it was while the store changes.
    for (const QString &person : persons.uniqueKeys()) {
        m_store->unmergeContact(person);
    }
    // Removal signals of the previous test have to be relayed before the new spies start to
    // listen.
    settle();
    QVERIFY(m_store->allPersons().isEmpty());

    m_source = new FakeDataSource;
    const QStringList all = names();
    for (int i = 0; i < all.size(); ++i) {
        m_source->addFakeContact(QStringLiteral("fake://%1").arg(i + 1), {{AbstractContact::NameProperty, all.at(i)}});
    }
    // The source is filled and registered before the window is made, so the five rows can be
    // compared below without waiting.
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});

    m_added = new QSignalSpy(m_store, &PersonManager::contactAddedToPerson);
    m_removed = new QSignalSpy(m_store, &PersonManager::contactRemovedFromPerson);
    m_window = new ContactListApp;
    m_window->resize(300, 400);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    m_view = m_window->findChild<QTreeView *>();
    QVERIFY(m_view);
    m_tester = new QAbstractItemModelTester(m_view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(m_view->model()->rowCount(), 5);
}

void RosterViewTest::cleanup()
{
    // The tester watches the model of the window's view, so it goes before the window does.
    delete m_tester;
    delete m_window;
    delete m_added;
    delete m_removed;
}

void RosterViewTest::clickRow(const QString &name, bool add)
{
    // Without Qt::MatchRecursive only top-level rows are searched, starting at row 0. The contacts
    // below a merged person are not found by their names.
    const QModelIndexList found = m_view->model()->match(m_view->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
    QVERIFY2(found.size() == 1, qPrintable(name));
    const QRect rect = m_view->visualRect(found.first());
    // visualRect() answers in viewport coordinates, so the click goes to the viewport and not to
    // the view.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, add ? Qt::ControlModifier : Qt::NoModifier, rect.center());
}

// Compares the whole text, so "Merge" does not find the "Unmerge" button; gives null when no
// button matches.
QPushButton *RosterViewTest::button(const QString &text) const
{
    const QList<QPushButton *> buttons = m_window->findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

void RosterViewTest::settle()
{
    // The bus delivers in order: once a sentinel merge made now is relayed, so is every
    // earlier message. Its contacts are not the fake source's, so fakeOnly() leaves them out.
    QSignalSpy added(m_store, &PersonManager::contactAddedToPerson);
    const QString sentinel = m_store->mergeContacts({QStringLiteral("sentinel://a"), QStringLiteral("sentinel://b")});
    QVERIFY(!sentinel.isEmpty());
    QTRY_VERIFY(!added.isEmpty() && added.last().at(0).toString() == QStringLiteral("sentinel://b"));
    // Leaves the store as it was. The removal signals of this call may still arrive after settle()
    // returns.
    m_store->unmergeContact(sentinel);
}

QList<QVariantList> RosterViewTest::fakeOnly(const QSignalSpy &spy)
{
    QList<QVariantList> result;
    for (const QVariantList &arguments : spy) {
        // value(0) gives an empty string for a signal without arguments, where at(0) would assert.
        if (arguments.value(0).toString().startsWith(QLatin1String("fake://"))) {
            result.append(arguments);
        }
    }
    return result;
}

void RosterViewTest::buttonsWithoutSelectionDoNothing()
{
    QVERIFY(m_view->selectionModel()->selectedIndexes().isEmpty());
    QTest::mouseClick(button(QStringLiteral("Merge")), Qt::LeftButton);
    QTest::mouseClick(button(QStringLiteral("Unmerge")), Qt::LeftButton);
    // Without this wait the empty spies would prove nothing, as a wrong merge might still be on
    // its way.
    settle();
    QVERIFY(fakeOnly(*m_added).isEmpty());
    QVERIFY(fakeOnly(*m_removed).isEmpty());
    QVERIFY(m_store->allPersons().isEmpty());
    QCOMPARE(m_view->model()->rowCount(), 5);
}

void RosterViewTest::mergePassesSelectionInOrder_data()
{
    QTest::addColumn<QStringList>("clicked");
    QTest::newRow("top down") << QStringList{QStringLiteral("Ann"), QStringLiteral("Cid"), QStringLiteral("Eve")};
    QTest::newRow("bottom up") << QStringList{QStringLiteral("Eve"), QStringLiteral("Bob"), QStringLiteral("Ann")};
}

void RosterViewTest::mergePassesSelectionInOrder()
{
    QFETCH(QStringList, clicked);
    QStringList expectedUris;
    for (int i = 0; i < clicked.size(); ++i) {
        // The first click replaces the selection, the later ones add to it.
        clickRow(clicked.at(i), i > 0);
        expectedUris.append(QStringLiteral("fake://%1").arg(names().indexOf(clicked.at(i)) + 1));
    }
    QCOMPARE(m_view->selectionModel()->selectedIndexes().size(), clicked.size());

    QTest::mouseClick(button(QStringLiteral("Merge")), Qt::LeftButton);

    // One merge call: one new person holding the three, added in the order selected.
    const QString person = QStringLiteral("zelvo://1");
    QCOMPARE(m_store->contactsForPersonUri(person), expectedUris);
    QTRY_COMPARE(fakeOnly(*m_added).size(), clicked.size());
    for (int i = 0; i < clicked.size(); ++i) {
        QCOMPARE(fakeOnly(*m_added).at(i), (QVariantList{expectedUris.at(i), person}));
    }
    // Five rows less the three merged contacts plus the new person make 3.
    QCOMPARE(m_view->model()->rowCount(), 3);
    // value(0) gives an invalid index when nothing matches, which the next line reports.
    const QModelIndex merged = m_view->model()->match(m_view->model()->index(0, 0), PersonsModel::PersonUriRole, person, 1, Qt::MatchExactly).value(0);
    QVERIFY(merged.isValid());
    QCOMPARE(m_view->model()->rowCount(merged), clicked.size());
}

void RosterViewTest::unmergeTakesFirstSelected_data()
{
    QTest::addColumn<bool>("firstSelectedFirst");
    QTest::newRow("person 1 first") << true;
    QTest::newRow("person 2 first") << false;
}

void RosterViewTest::unmergeTakesFirstSelected()
{
    QFETCH(bool, firstSelectedFirst);
    QCOMPARE(m_store->mergeContacts({QStringLiteral("fake://1"), QStringLiteral("fake://2")}), QStringLiteral("zelvo://1"));
    QCOMPARE(m_store->mergeContacts({QStringLiteral("fake://3"), QStringLiteral("fake://4")}), QStringLiteral("zelvo://2"));
    // Two persons of two contacts each, and Eve alone.
    QTRY_COMPARE(m_view->model()->rowCount(), 3);

    // Merged persons show the name of the contact whose URI sorts first.
    const QString first = firstSelectedFirst ? QStringLiteral("Ann") : QStringLiteral("Cid");
    const QString second = firstSelectedFirst ? QStringLiteral("Cid") : QStringLiteral("Ann");
    clickRow(first, false);
    clickRow(second, true);
    // From here the spy counts only what the Unmerge click causes.
    m_removed->clear();
    QTest::mouseClick(button(QStringLiteral("Unmerge")), Qt::LeftButton);

    const QString gone = firstSelectedFirst ? QStringLiteral("zelvo://1") : QStringLiteral("zelvo://2");
    const QString kept = firstSelectedFirst ? QStringLiteral("zelvo://2") : QStringLiteral("zelvo://1");
    QVERIFY(m_store->contactsForPersonUri(gone).isEmpty());
    QCOMPARE(m_store->contactsForPersonUri(kept).size(), 2);
    // The person taken apart gives back two rows: 3 - 1 + 2 = 4.
    QTRY_COMPARE(m_view->model()->rowCount(), 4);
    // Gives a wrong removal of the second person time to arrive; it would raise the count below to
    // 4.
    settle();
    QCOMPARE(fakeOnly(*m_removed).size(), 2);
}

void RosterViewTest::rowsAreFixedHeightWithAvatarFrame()
{
    for (int row = 0; row < m_view->model()->rowCount(); ++row) {
        QCOMPARE(m_view->visualRect(m_view->model()->index(row, 0)).height(), 48);
    }

    // A row without any avatar still gets its empty 32 x 32 frame, and text beside it.
    QStandardItemModel plain;
    plain.appendRow(new QStandardItem(QStringLiteral("No picture")));
    PersonsDelegate delegate(nullptr);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 128, 48);
    option.palette.setColor(QPalette::Text, Qt::black);
    QCOMPARE(delegate.sizeHint(option, plain.index(0, 0)), QSize(128, 48));

    QImage image(128, 48, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The painter lives in a block of its own, so that painting has ended before pixels are
        // read.
        QPainter painter(&image);
        painter.setPen(Qt::black);
        delegate.paint(&painter, option, plain.index(0, 0));
    }
    auto dark = [&image](int x, int y) { return qGray(image.pixel(x, y)) < 160; };
    // The middles of the frame's left, right, top and bottom edges: it starts at 8 and spans 32,
    // so the far edges lie at 40. Its centre and the margin outside it stay white.
    QVERIFY(dark(8, 24));
    QVERIFY(dark(40, 24));
    QVERIFY(dark(24, 8));
    QVERIFY(dark(24, 40));
    QVERIFY(!dark(24, 24));
    QVERIFY(!dark(4, 4));
    bool textDrawn = false;
    // Looks for one dark pixel to the right of the frame, in the upper part of the row where the
    // first line of text stands.
    for (int x = 48; x < 128 && !textDrawn; ++x) {
        for (int y = 8; y < 23 && !textDrawn; ++y) {
            textDrawn = dark(x, y);
        }
    }
    QVERIFY(textDrawn);
}

void RosterViewTest::longTextsStayOnTheirLines()
{
    // A URI far wider than the row is cut short on its own line: nothing is drawn beyond the
    // row's right edge, and no wrapped rest reaches the row below the second line.
    QStandardItemModel plain;
    auto *item = new QStandardItem(QStringLiteral("A name that is rather longer than the row is wide, and then some"));
    item->setData(QStringLiteral("vcard:///home/someone/a/folder/deep/down/with/a/card/named/at/length.vcf#12"), PersonsModel::PersonUriRole);
    plain.appendRow(item);
    PersonsDelegate delegate(nullptr);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 48);
    option.state = QStyle::State_Enabled;
    option.palette.setColor(QPalette::Text, Qt::black);

    // Twice as high as the row, so that text running out below it lands on the image and is seen.
    QImage image(200, 96, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        delegate.paint(&painter, option, plain.index(0, 0));
    }
    // Searches rows top up to but not including bottom, from x = 48 on, so that the avatar frame
    // does not count as text.
    auto inkIn = [&image](int top, int bottom) {
        for (int y = top; y < bottom; ++y) {
            for (int x = 48; x < image.width(); ++x) {
                if (qGray(image.pixel(x, y)) < 160) {
                    return true;
                }
            }
        }
        return false;
    };
    // Measured from the option's font, so the bands fit whatever font is installed. With a height
    // of 16 the lines take 8 to 24 and 24 to 40, and everything from 40 down must be blank.
    const int lineHeight = QFontMetrics(option.font).height();
    QVERIFY(inkIn(8, 8 + lineHeight));
    QVERIFY(inkIn(8 + lineHeight, 8 + 2 * lineHeight));
    QVERIFY(!inkIn(8 + 2 * lineHeight, image.height()));
}

void RosterViewTest::opensShowingTenRows()
{
    // Fill the list beyond ten rows, then open the window at the size it asks for.
    for (int i = 0; i < 12; ++i) {
        m_source->addFakeContact(QStringLiteral("fake://more%1").arg(i), {{AbstractContact::NameProperty, QStringLiteral("More %1").arg(i)}});
    }
    QTRY_COMPARE(m_view->model()->rowCount(), 17);
    // init() had forced the window to 300 x 400, so the size hint has to be applied explicitly.
    m_window->resize(m_window->sizeHint());
    // Room for ten rows of 48 but not for an eleventh: at least 480 and below 528.
    QTRY_VERIFY(m_view->viewport()->height() >= 10 * 48);
    QVERIFY(m_view->viewport()->height() < 11 * 48);
    QVERIFY(m_view->isHeaderHidden());
}

QTEST_MAIN(RosterViewTest)

#include "tst_rosterview.moc"
