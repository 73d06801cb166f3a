/*
 * Drives the person details view and its dialog with made-up contacts, then reads the resulting
 * widgets back and compares them with expected captions, lines and fonts. A single merge is stored
 * once at the start, and a new data source is registered before each test, so contact edits stay
 * within one test while merges last for the whole run. Helpers reach the form by its place in the
 * view's layout and turn it into rows, captions and lines for the tests to compare. Rebuilds
 * delete the old form later, so tests that need it gone call settle() first.
 */
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "fakedatasource.h"
#include "persondata.h"
#include "persondetailsdialog.h"
#include "persondetailsview.h"
#include "personmanager.h"
#include "personpluginmanager.h"

using namespace Zelvo;

namespace
{
// Runs in three set-ups (see CMakeLists.txt): German, German without a catalogue, and English.
bool german()
{
    // The expected language comes from the environment, not from the locale in use. Any value
    // other than "de", or none, selects the English captions.
    return qEnvironmentVariable("ZELVO_TEST_EXPECT") == QLatin1String("de");
}

QString emailCaption()
{
    return german() ? QStringLiteral("E-Mail:") : QStringLiteral("E-mail:");
}

QString phoneCaption()
{
    return german() ? QStringLiteral("Telefon:") : QStringLiteral("Phone:");
}

// One form row as seen from outside. The widgets belong to the view, so a Row must not be used
// after the rebuilt form's predecessor has been deleted.
struct Row {
    QLabel *caption = nullptr;
    QWidget *value = nullptr;
};

QFormLayout *form(PersonDetailsView &view)
{
    // The form container sits between the header and the bottom spacer.
    auto *layout = qobject_cast<QVBoxLayout *>(view.layout());
    // Only the exact arrangement header, form container, spacer is accepted; itemAt(1)->widget()
    // is null if the middle item is a spacer or a nested layout.
    if (!layout || layout->count() != 3 || !layout->itemAt(1)->widget()) {
        return nullptr;
    }
    return qobject_cast<QFormLayout *>(layout->itemAt(1)->widget()->layout());
}

// Lists the form's rows from top to bottom. The result is empty both when form() finds nothing and
// when the form has no rows.
QVector<Row> rows(PersonDetailsView &view)
{
    QVector<Row> result;
    QFormLayout *layout = form(view);
    if (!layout) {
        return result;
    }
    for (int i = 0; i < layout->rowCount(); ++i) {
        Row row;
        // Both cells of a row must be filled, since itemAt() returns null for an empty cell.
        row.caption = qobject_cast<QLabel *>(layout->itemAt(i, QFormLayout::LabelRole)->widget());
        row.value = layout->itemAt(i, QFormLayout::FieldRole)->widget();
        result.append(row);
    }
    return result;
}

QStringList captions(PersonDetailsView &view)
{
    QStringList result;
    for (const Row &row : rows(view)) {
        // The placeholder turns a caption that is not a QLabel into a readable mismatch instead of
        // a null access.
        result.append(row.caption ? row.caption->text() : QStringLiteral("<no caption>"));
    }
    return result;
}

// The lines a value widget shows: its own text, or those of the labels inside it.
QStringList lines(QWidget *value)
{
    // A value that is itself a label is split at its line breaks, so "a\nb" gives two entries and
    // matches a container holding two labels.
    if (auto *label = qobject_cast<QLabel *>(value)) {
        return label->text().split(QLatin1Char('\n'));
    }
    QStringList result;
    // The search goes through the object tree, so the expected order relies on the labels having
    // been created in display order.
    const QList<QLabel *> labels = value->findChildren<QLabel *>();
    for (const QLabel *label : labels) {
        result.append(label->text());
    }
    return result;
}

// Finds a label by object name at any depth; the result is null when no such label exists.
QLabel *headerLabel(PersonDetailsView &view, const char *name)
{
    return view.findChild<QLabel *>(QLatin1String(name));
}

// Finishes pending deleteLater() calls. They are sent explicitly because processEvents() called
// outside a running event loop does not deliver deferred deletes.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The counter and the saved handler live outside the test class because a Qt message handler is a
// plain function without an object.
int warningsSeen = 0;
QtMessageHandler previousHandler = nullptr;
void countWidgetWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Counts a message only if type, category and both text fragments match, so unrelated warnings
    // cannot alter the total. qstrcmp() also accepts a null category.
    if (type == QtWarningMsg && qstrcmp(context.category, "org.vantle.zelvo.widgets") == 0 && message.contains(QLatin1String("field widget plug-in"))
        && message.contains(QLatin1String("broken.so"))) {
        ++warningsSeen;
    }
    // Every message is passed on, counted or not, so Qt Test still sees it. previousHandler must
    // therefore be set before messages arrive.
    previousHandler(type, context, message);
}
} // namespace

// Qt Test runs the private slots in declaration order: initTestCase() once, then init() before
// each test and before each row of a data-driven one. A slot ending in _data supplies the rows for
// its namesake.
class PersonDetailsViewTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void rowsInOrder_data();
    void rowsInOrder();
    void valuesBoldCaptionsNormal();
    void header();
    void hostileTextStaysPlain_data();
    void hostileTextStaysPlain();
    void rebuildsOnEveryChangeInPlace();
    void thousandRebuildsLeakNothing();
    void followsOnlyTheCurrentPerson();
    void followsAMerge();
    void nullPersonClearsTheView();
    void destroyedPersonClearsTheView();
    void dialogTitleSetOnce();
    void brokenPluginReportedOnce();

private:
    // Holds the person database for the whole run; the directory is removed together with the test
    // object.
    QTemporaryDir m_dir;
    // The source registered for the current test. Tests use it to add or change contacts after
    // init() has run.
    FakeDataSource *m_source = nullptr;
};

void PersonDetailsViewTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // This sets the database location for the run. followsAMerge() asks for the instance again and
    // relies on the merge made here.
    PersonManager *store = PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
    // Later tests hard-code this id, so it is checked here. The merge is stored before init() has
    // registered the two contacts behind it.
    QCOMPARE(store->mergeContacts({QStringLiteral("fake://merged1"), QStringLiteral("fake://merged2")}), QStringLiteral("zelvo://1"));
}

void PersonDetailsViewTest::init()
{
    m_source = new FakeDataSource;
    m_source->addFakeContact(QStringLiteral("fake://full"),
        {{AbstractContact::NameProperty, QStringLiteral("Jürgen Müller")},
         {AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("j@example.org"), QStringLiteral("jm@example.org"), QStringLiteral("m@example.org")}},
         {AbstractContact::AllPhoneNumbersProperty, QStringList{QStringLiteral("+49 30 1234567"), QStringLiteral("+1 650-253-0000")}},
         {AbstractContact::PresenceProperty, QStringLiteral("away")}});
    m_source->addFakeContact(QStringLiteral("fake://oneemail"),
        {{AbstractContact::NameProperty, QStringLiteral("Ida")}, {AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("ida@example.org")}}});
    m_source->addFakeContact(QStringLiteral("fake://nameonly"), {{AbstractContact::NameProperty, QStringLiteral("Only A Name")}});
    m_source->addFakeContact(QStringLiteral("fake://merged1"),
        {{AbstractContact::NameProperty, QStringLiteral("Anna Schmidt")}, {AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("anna@example.org")}}});
    // The phone number is given under the single-number key here, not as a list; the "merged
    // person" row still expects it under the phone caption.
    m_source->addFakeContact(QStringLiteral("fake://merged2"),
        {{AbstractContact::NameProperty, QStringLiteral("Schmidt, Anna")},
         {AbstractContact::AllEmailsProperty, QStringList{QStringLiteral("a.schmidt@example.org")}},
         {AbstractContact::PhoneNumberProperty, QStringLiteral("+49 176 2223334")}});
    // The key "fake" equals the part of the contact ids before "://".
    PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});
}

void PersonDetailsViewTest::rowsInOrder_data()
{
    // Column names and types must match the QFETCH lines in rowsInOrder() exactly, or fetching
    // fails at run time.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QList<QStringList>>("values");

    // Each inner list holds the lines of one form row, so three addresses share a single e-mail
    // row.
    QTest::newRow("name, three addresses, two phones")
        << QStringLiteral("fake://full") << QStringList{QStringLiteral("name:"), emailCaption(), phoneCaption()}
        << QList<QStringList>{{QStringLiteral("Jürgen Müller")},
                              {QStringLiteral("j@example.org"), QStringLiteral("jm@example.org"), QStringLiteral("m@example.org")},
                              {QStringLiteral("+49 30 1234567"), QStringLiteral("+1 650-253-0000")}};
    // A one-element list converts to text, so the raw "all-email" row shows up as well.
    QTest::newRow("one address") << QStringLiteral("fake://oneemail") << QStringList{QStringLiteral("name:"), QStringLiteral("all-email:"), emailCaption()}
                                 << QList<QStringList>{{QStringLiteral("Ida")}, {QStringLiteral("ida@example.org")}, {QStringLiteral("ida@example.org")}};
    QTest::newRow("factories without a value leave no caption")
        << QStringLiteral("fake://nameonly") << QStringList{QStringLiteral("name:")} << QList<QStringList>{{QStringLiteral("Only A Name")}};
    // The name comes from the first merged contact alone, while the addresses of both are listed
    // in merge order.
    QTest::newRow("merged person") << QStringLiteral("zelvo://1") << QStringList{QStringLiteral("name:"), emailCaption(), phoneCaption()}
                                   << QList<QStringList>{{QStringLiteral("Anna Schmidt")},
                                                         {QStringLiteral("anna@example.org"), QStringLiteral("a.schmidt@example.org")},
                                                         {QStringLiteral("+49 176 2223334")}};
    QTest::newRow("contact the source lacks") << QStringLiteral("fake://missing") << QStringList() << QList<QStringList>();
}

void PersonDetailsViewTest::rowsInOrder()
{
    QFETCH(QString, id);
    QFETCH(QStringList, captions);
    QFETCH(QList<QStringList>, values);

    PersonData person(id);
    PersonDetailsView view;
    view.setPerson(&person);
    // The leading :: reaches the helper, because QFETCH has declared a local variable of the same
    // name. Comparing the captions first also settles the row count, which keeps values.at(i)
    // below in range.
    QCOMPARE(::captions(view), captions);
    const QVector<Row> shown = rows(view);
    for (int i = 0; i < shown.size(); ++i) {
        QCOMPARE(lines(shown.at(i).value), values.at(i));
    }
}

void PersonDetailsViewTest::valuesBoldCaptionsNormal()
{
    PersonData person(QStringLiteral("fake://full"));
    PersonDetailsView view;
    view.setPerson(&person);
    const QVector<Row> shown = rows(view);
    // Without this check an empty form would pass, since the loop would never run.
    QCOMPARE(shown.size(), 3);
    for (const Row &row : shown) {
        QCOMPARE(row.value->font().weight(), int(QFont::Bold));
        QVERIFY(!row.caption->font().bold());
        // The labels inside a container inherit the container's bold font.
        const QList<QLabel *> inner = row.value->findChildren<QLabel *>();
        // The loop does nothing for a value that is a single label, such as the name.
        for (const QLabel *label : inner) {
            QVERIFY(label->font().bold());
        }
    }
}

void PersonDetailsViewTest::header()
{
    PersonDetailsView view;
    QLabel *avatar = headerLabel(view, "avatarPixmapLabel");
    QVERIFY(avatar);
    // The placeholder is the same word in both languages we ship.
    QCOMPARE(avatar->text(), QStringLiteral("Avatar"));
    QVERIFY(rows(view).isEmpty());
    QCOMPARE(view.findChild<QWidget *>(QStringLiteral("PersonDetailsPresentation"))->maximumHeight(), 96);

    PersonData person(QStringLiteral("fake://full"));
    view.setPerson(&person);
    // A QLabel drops its text when it gets a pixmap, so an empty text shows that the placeholder
    // was replaced.
    QVERIFY(avatar->text().isEmpty());
    const QSize side = avatar->pixmap(Qt::ReturnByValue).size();
    QVERIFY(!side.isEmpty());
    QVERIFY(side.width() <= 96 && side.height() <= 96);
    // With the line before, this requires the longer side to be exactly 96: 96x72 passes, while
    // 72x72 and 96x120 fail.
    QVERIFY(side.width() == 96 || side.height() == 96);
    QCOMPARE(headerLabel(view, "nameLabel")->text(), QStringLiteral("Jürgen Müller"));
    QVERIFY(headerLabel(view, "presencePixmapLabel")->text().isEmpty());
}

void PersonDetailsViewTest::hostileTextStaysPlain_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("name") << AbstractContact::NameProperty;
    QTest::newRow("e-mail") << AbstractContact::AllEmailsProperty;
    QTest::newRow("phone") << AbstractContact::AllPhoneNumbersProperty;
}

void PersonDetailsViewTest::hostileTextStaysPlain()
{
    QFETCH(QString, key);
    // As rich text this reads /dev/zero as an image until memory runs out.
    const QString hostile = QStringLiteral("<img src=\"/dev/zero\"><b>bold</b>");
    QVariantMap properties{{AbstractContact::NameProperty, QStringLiteral("Plain")}};
    // In the "name" row this insert replaces the value "Plain" set above. Keys starting with
    // "all-" get a one-element list, the others a plain string.
    properties.insert(key, key.startsWith(QLatin1String("all-")) ? QVariant(QStringList{hostile}) : QVariant(hostile));
    m_source->addFakeContact(QStringLiteral("fake://hostile"), properties);

    PersonData person(QStringLiteral("fake://hostile"));
    PersonDetailsView view;
    view.setPerson(&person);
    view.show();
    int seen = 0;
    const QList<QLabel *> labels = view.findChildren<QLabel *>();
    for (QLabel *label : labels) {
        // Searching with contains() and then demanding equality also catches a label that adds its
        // own markup around the text.
        if (label->text().contains(hostile)) {
            ++seen;
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->text(), hostile);
        }
    }
    // Guards against a pass without any check, for instance if the text was dropped or escaped.
    QVERIFY(seen >= 1);
}

void PersonDetailsViewTest::rebuildsOnEveryChangeInPlace()
{
    PersonData person(QStringLiteral("fake://full"));
    PersonDetailsView view;
    view.setPerson(&person);
    auto *layout = qobject_cast<QVBoxLayout *>(view.layout());
    QWidget *first = layout->itemAt(1)->widget();
    QWidget *header = layout->itemAt(0)->widget();

    QPointer<QWidget> firstGuard(first);
    // The signal is emitted by hand, and the new form is read straight afterwards, so the rebuild
    // has to happen within the emit.
    Q_EMIT person.dataChanged();
    QWidget *second = layout->itemAt(1)->widget();
    Q_EMIT person.dataChanged();
    QWidget *third = layout->itemAt(1)->widget();
    // Comparing addresses is meaningful because the old forms still exist, so a new one cannot
    // reuse their memory.
    QVERIFY(second != first && third != second);
    // Deferred: the old form is still there until the event loop runs.
    QVERIFY(firstGuard);
    // The replaced forms must leave the layout at once, even though their deletion is still
    // pending.
    QCOMPARE(layout->count(), 3);
    QCOMPARE(layout->itemAt(0)->widget(), header);
    QVERIFY(layout->itemAt(2)->spacerItem());
    settle();
    QVERIFY(!firstGuard);
    QCOMPARE(::captions(view).size(), 3);

    m_source->changeFakeContact(QStringLiteral("fake://full"), AbstractContact::NameProperty, QStringLiteral("Renamed"));
    QCOMPARE(headerLabel(view, "nameLabel")->text(), QStringLiteral("Renamed"));
    QCOMPARE(lines(rows(view).at(0).value), QStringList{QStringLiteral("Renamed")});
}

void PersonDetailsViewTest::thousandRebuildsLeakNothing()
{
    PersonData person(QStringLiteral("fake://full"));
    PersonDetailsView view;
    view.setPerson(&person);
    // Clears leftovers of the first build, so the baseline holds only objects that are meant to
    // stay.
    settle();
    const int children = view.findChildren<QObject *>().size();
    for (int i = 0; i < 1000; ++i) {
        Q_EMIT person.dataChanged();
    }
    settle();
    // The count covers descendants at every depth, so even one object left behind per rebuild
    // would show up as 1000 extra.
    QCOMPARE(view.findChildren<QObject *>().size(), children);
    QCOMPARE(::captions(view).size(), 3);
}

void PersonDetailsViewTest::followsOnlyTheCurrentPerson()
{
    PersonData a(QStringLiteral("fake://full"));
    PersonData b(QStringLiteral("fake://nameonly"));
    PersonDetailsView view;
    view.setPerson(&a);
    view.setPerson(&b);
    // The container's address identifies the current build: unchanged means no rebuild took place,
    // different means one did.
    QWidget *shown = form(view)->parentWidget();
    Q_EMIT a.dataChanged();
    QCOMPARE(form(view)->parentWidget(), shown);
    QCOMPARE(headerLabel(view, "nameLabel")->text(), QStringLiteral("Only A Name"));
    Q_EMIT b.dataChanged();
    QVERIFY(form(view)->parentWidget() != shown);
}

void PersonDetailsViewTest::followsAMerge()
{
    // An open view shows the person as merges change it.
    PersonData person(QStringLiteral("fake://nameonly"));
    PersonDetailsView view;
    view.setPerson(&person);
    QCOMPARE(::captions(view), QStringList{QStringLiteral("name:")});
    PersonManager *store = PersonManager::instance(QString());
    const QString merged = store->mergeContacts({QStringLiteral("zelvo://1"), QStringLiteral("fake://nameonly")});
    QCOMPARE(merged, QStringLiteral("zelvo://1"));
    // Keeps the event loop running until the captions match or the time runs out, so the update
    // may arrive late. The extra parentheses protect the commas in the braces from the macro.
    QTRY_COMPARE(::captions(view), (QStringList{QStringLiteral("name:"), emailCaption(), phoneCaption()}));
    QCOMPARE(headerLabel(view, "nameLabel")->text(), QStringLiteral("Anna Schmidt"));
    // Besides testing the way back, this restores the stored merge to the state initTestCase()
    // left for the tests that follow.
    QVERIFY(store->unmergeContact(QStringLiteral("fake://nameonly")));
    QCOMPARE(::captions(view), QStringList{QStringLiteral("name:")});
}

void PersonDetailsViewTest::nullPersonClearsTheView()
{
    PersonData person(QStringLiteral("fake://full"));
    PersonDetailsView view;
    view.setPerson(&person);
    // The expected warning has to be announced before the call; the test fails if it never
    // appears.
    QTest::ignoreMessage(QtWarningMsg, "PersonDetailsView::setPerson: no person given; the view is cleared");
    view.setPerson(nullptr);
    QVERIFY(rows(view).isEmpty());
    QVERIFY(headerLabel(view, "nameLabel")->text().isEmpty());
    QCOMPARE(headerLabel(view, "avatarPixmapLabel")->text(), QStringLiteral("Avatar"));
    // The old person is no longer followed.
    QWidget *shown = form(view)->parentWidget();
    Q_EMIT person.dataChanged();
    QCOMPARE(form(view)->parentWidget(), shown);
}

void PersonDetailsViewTest::destroyedPersonClearsTheView()
{
    PersonDetailsView view;
    auto *person = new PersonData(QStringLiteral("fake://full"));
    view.setPerson(person);
    QTest::ignoreMessage(QtWarningMsg, "The person \"fake://full\" was destroyed while a details view showed it; the view is cleared");
    delete person;
    // Checked without running the event loop, so the view has to clear itself during the delete.
    QVERIFY(rows(view).isEmpty());
    QVERIFY(headerLabel(view, "nameLabel")->text().isEmpty());
    // Nothing left that points at the person.
    settle();
    // Showing the view makes it lay out and paint after the person is gone.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // And the other way round: a view destroyed before its person.
    PersonData survivor(QStringLiteral("fake://full"));
    {
        PersonDetailsView shortLived;
        shortLived.setPerson(&survivor);
    }
    // Qt drops a connection when its receiver is destroyed, so this emit must not reach the dead
    // view.
    Q_EMIT survivor.dataChanged();
}

void PersonDetailsViewTest::dialogTitleSetOnce()
{
    PersonData person(QStringLiteral("fake://full"));
    PersonDetailsDialog dialog;
    dialog.setPerson(&person);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Jürgen Müller"));
    m_source->changeFakeContact(QStringLiteral("fake://full"), AbstractContact::NameProperty, QStringLiteral("Renamed"));
    // The title keeps the name from setPerson(), while the view inside the dialog goes on
    // following the person.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Jürgen Müller"));
    auto *view = dialog.findChild<PersonDetailsView *>();
    QVERIFY(view);
    QCOMPARE(headerLabel(*view, "nameLabel")->text(), QStringLiteral("Renamed"));

    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(buttons->standardButtons(), QDialogButtonBox::Ok);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    buttons->button(QDialogButtonBox::Ok)->click();
    // click() emits synchronously, so no event loop is needed. A count of 2 would mean the button
    // was connected twice.
    QCOMPARE(accepted.count(), 1);
}

void PersonDetailsViewTest::brokenPluginReportedOnce()
{
    // A file in the plug-in folder that is no plug-in at all, and one that is not ours.
    QTemporaryDir plugins;
    QVERIFY(plugins.isValid());
    QVERIFY(QDir(plugins.path()).mkpath(QStringLiteral("zelvo/widgets")));
    QFile broken(plugins.filePath(QStringLiteral("zelvo/widgets/broken.so")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a shared object");
    broken.close();
    const QStringList paths = QCoreApplication::libraryPaths();
    // The new folder goes in front of the existing paths, which stay in the list so that the
    // working plug-ins can still be found.
    QCoreApplication::setLibraryPaths(QStringList{plugins.path()} + paths);

    warningsSeen = 0;
    previousHandler = qInstallMessageHandler(countWidgetWarnings);
    {
        // The block destroys both views while the counting handler is still installed, so the
        // total covers their whole lifetime.
        PersonData person(QStringLiteral("fake://full"));
        PersonDetailsView first;
        first.setPerson(&person);
        PersonDetailsView second;
        second.setPerson(&person);
        // The view carries on with the plug-ins that did load.
        QCOMPARE(::captions(second), (QStringList{QStringLiteral("name:"), emailCaption(), phoneCaption()}));
    }
    // Handler and library paths apply to the whole process, so both are restored before the final
    // comparison, which returns early on failure.
    qInstallMessageHandler(previousHandler);
    QCoreApplication::setLibraryPaths(paths);
    QCOMPARE(warningsSeen, 1);
}

// QTEST_MAIN creates the QApplication that widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(PersonDetailsViewTest)
#include "tst_persondetailsview.moc"
