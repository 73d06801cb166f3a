/*
 * Checks what a list delegate paints and which label it unfolds below a row. The contacts and the
 * persons model are created once and shared, while each test gets its own tree, view and delegate.
 * addGroup() fills the tree with a lead and its duplicates, each carrying a match computed from
 * the two contacts. Painting tests show the view and sample single pixels of the viewport; label
 * tests call the delegate's slot, or click rows, and then read the extender widget.
 */
#include <QAbstractItemModelTester>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>

#include "fakedatasource.h"
#include "match.h"
#include "mergedelegate.h"
#include "mergedialog.h"
#include "personmanager.h"
#include "personpluginmanager.h"
#include "personsmodel.h"

using namespace Zelvo;

namespace
{
// avatarsFromTheMiddle() takes one colour per child, so there must be at least as many as its
// largest child count, seven.
const QColor s_faces[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::darkRed};

// The face is one solid colour, so a single pixel at its centre tells which face was drawn.
QIcon face(const QColor &colour)
{
    QPixmap pixmap(35, 35);
    pixmap.fill(colour);
    return QIcon(pixmap);
}
}

// The delegate on a list built as the dialog builds it: groups of duplicates whose matches
// point into a real persons model.
class MergeDelegateTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeDataSource *m_source = nullptr;
    // Lives as long as the test object, so the persistent indexes stored in the trees stay usable
    // across a test.
    PersonsModel *m_persons = nullptr;
    QStandardItemModel *m_tree = nullptr;
    QListView *m_view = nullptr;
    MergeDelegate *m_delegate = nullptr;

    // Looks a contact up by its own URI, which works as a person URI here because these tests
    // merge nothing.
    QPersistentModelIndex person(const QString &uri) const
    {
        return QPersistentModelIndex(m_persons->indexForPersonUri(uri));
    }

    // A group led by the person @p lead, with one duplicate per entry of @p duplicates.
    QStandardItem *addGroup(const QString &lead, const QStringList &duplicates, const QList<QIcon> &faces = {})
    {
        auto *group = new QStandardItem(person(lead).data().toString());
        group->setCheckable(true);
        // Makes the row as high as a picture; avatarsStayInTheirRow() replaces this with a lower
        // height.
        group->setSizeHint(MergeDelegate::pictureSize());
        group->setData(true, VExtendableItemDelegate::ShowExtensionIndicatorRole);
        for (int i = 0; i < duplicates.size(); ++i) {
            const QPersistentModelIndex other = person(duplicates.at(i));
            auto *child = new QStandardItem(other.data().toString());
            const AbstractContact::Ptr a = person(lead).data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
            const AbstractContact::Ptr b = other.data(PersonsModel::PersonVCardRole).value<AbstractContact::Ptr>();
            // The reasons are computed from the contacts rather than given, so the expected label
            // texts depend on the names and addresses set in initTestCase(). The match is stored
            // on the child, not on the group.
            child->setData(QVariant::fromValue(Match(Match::matchAt(a, b), person(lead), other)), MergeDialog::MergeReasonRole);
            // The list of faces may be shorter than the duplicates or hold null icons; in both
            // cases the child gets no decoration.
            if (i < faces.size() && !faces.at(i).isNull()) {
                child->setData(faces.at(i), Qt::DecorationRole);
            }
            group->appendRow(child);
        }
        // The group is added once its children are complete, so the view and the model tester
        // never see it half built.
        m_tree->appendRow(group);
        return group;
    }

    // Takes viewport coordinates, the same ones visualRect() returns.
    QColor pixelAt(const QPoint &point) const
    {
        // The whole viewport: a row that spills over its neighbour is painted only when its own rectangle is.
        return m_view->viewport()->grab().toImage().pixelColor(point);
    }

    // The marker text makes a missing label fail a comparison readably, and keeps it distinct from
    // a label that exists but is empty.
    QString labelText(const QModelIndex &index) const
    {
        const auto *label = qobject_cast<QLabel *>(m_delegate->extender(index));
        return label ? label->text() : QStringLiteral("(no label)");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        PersonManager::instance(m_dir.filePath(QStringLiteral("persondb")));
        m_source = new FakeDataSource;
        PersonPluginManager::setDataSourcePlugins({{QStringLiteral("fake"), m_source}});
        const auto add = [this](const char *uri, const QString &name, const QStringList &emails = {}) {
            m_source->addFakeContact(QString::fromLatin1(uri), {{AbstractContact::NameProperty, name}, {AbstractContact::AllEmailsProperty, emails}});
        };
        add("fake://ann", QStringLiteral("Ann Lee"), {QStringLiteral("ann@x.org")});
        // The shared address differs only in case, yet the expected label names E-mail as a
        // reason. The second address belongs to this contact alone.
        add("fake://ann2", QStringLiteral("Lee, Ann"), {QStringLiteral("ANN@x.org"), QStringLiteral("al@y.org")});
        add("fake://bold", QStringLiteral("<b>Bo</b> & Co"));
        add("fake://bold2", QStringLiteral("<B>bo</B> & co"));
        // The name holds a placeholder that a later arg() call on the finished text would replace.
        add("fake://pct", QStringLiteral("Per %2 Cent"));
        add("fake://pct2", QStringLiteral("per %2 cent"));
        for (int i = 0; i < 7; ++i) {
            // The temporary byte array lives until the end of this statement, so the pointer stays
            // valid during the call.
            add(QStringLiteral("fake://many%1").arg(i).toLatin1().constData(), QStringLiteral("Many"));
        }
        m_persons = new PersonsModel(this);
        // Three pairs and the seven contacts called Many make 13 rows.
        QTRY_COMPARE(m_persons->rowCount(), 13);
    }

    void init()
    {
        m_tree = new QStandardItemModel(this);
        // Reports broken model behaviour as a test failure. The tree is its parent, so it goes
        // away with the tree.
        new QAbstractItemModelTester(m_tree, QAbstractItemModelTester::FailureReportingMode::QtTest, m_tree);
        m_view = new QListView;
        m_view->setModel(m_tree);
        m_delegate = new MergeDelegate(m_view);
        // The view does not take ownership of a delegate set this way.
        m_view->setItemDelegate(m_delegate);
        // The width leaves room for all six sampled places: the last centre lies near 250 + 5 * 40
        // + 17 = 467, so a missing sixth face is not just cut off by the edge.
        m_view->resize(500, 400);
    }

    // Runs after failed tests too. The view goes first, while the model it shows still exists.
    void cleanup()
    {
        delete m_view;
        delete m_tree;
    }

    void avatarsFromTheMiddle_data()
    {
        QTest::addColumn<int>("children");
        QTest::addColumn<QVector<bool>>("drawn"); // which of the first six places show their face
        // The sixth place must stay bare although a sixth and a seventh child have faces.
        QTest::newRow("seven show five") << 7 << QVector<bool>{true, true, true, true, true, false};
        QTest::newRow("two show two") << 2 << QVector<bool>{true, true, false, false, false, false};
    }

    void avatarsFromTheMiddle()
    {
        QFETCH(int, children);
        QFETCH(QVector<bool>, drawn);
        QStringList duplicates;
        QList<QIcon> faces;
        for (int i = 0; i < children; ++i) {
            duplicates.append(QStringLiteral("fake://many%1").arg(i));
            faces.append(face(s_faces[i]));
        }
        addGroup(QStringLiteral("fake://ann"), duplicates, faces);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view));
        const QRect row = m_view->visualRect(m_tree->index(0, 0));
        for (int i = 0; i < drawn.size(); ++i) {
            // Places start at the middle of the row and are 40 pixels apart, and 17 is the centre
            // of a 35 pixel face. The third place is therefore sampled at the middle + 97.
            const QPoint centre(row.width() / 2 + i * 40 + 17, row.top() + 17);
            // Comparing two booleans covers both cases: the face is there, or it is absent.
            QCOMPARE(pixelAt(centre) == s_faces[i], drawn.at(i));
        }
    }

    void childWithoutFaceKeepsItsPlace()
    {
        addGroup(QStringLiteral("fake://ann"), {QStringLiteral("fake://many0"), QStringLiteral("fake://many1"), QStringLiteral("fake://many2")},
            {face(Qt::red), QIcon(), face(Qt::blue)});
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view));
        const QRect row = m_view->visualRect(m_tree->index(0, 0));
        const int middle = row.width() / 2;
        QCOMPARE(pixelAt(QPoint(middle + 17, 17)), QColor(Qt::red));
        // The child with the null icon keeps the second place empty; the blue face must not move
        // up into it.
        QVERIFY(pixelAt(QPoint(middle + 40 + 17, 17)) != QColor(Qt::blue));
        QCOMPARE(pixelAt(QPoint(middle + 80 + 17, 17)), QColor(Qt::blue));
    }

    void avatarsStayInTheirRow()
    {
        QStandardItem *group = addGroup(QStringLiteral("fake://ann"), {QStringLiteral("fake://many0")}, {face(Qt::red)});
        // Lower than the 35 pixel face, so the face would spill over unless it is clipped to the
        // row.
        group->setSizeHint(QSize(35, 20));
        // The neighbour has no faces, so red found in its row could only come from the first
        // group.
        addGroup(QStringLiteral("fake://bold"), {});
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view));
        const QRect first = m_view->visualRect(m_tree->index(0, 0));
        QCOMPARE(first.height(), 20);
        QCOMPARE(pixelAt(QPoint(first.width() / 2 + 17, 10)), QColor(Qt::red));
        // The face is 35 high; its lower part would lie on the next row.
        QVERIFY(pixelAt(QPoint(first.width() / 2 + 17, 27)) != QColor(Qt::red));
    }

    void labelListsEveryDuplicate_data()
    {
        QTest::addColumn<QString>("lead");
        QTest::addColumn<QStringList>("duplicates");
        QTest::addColumn<QString>("text");
        // One line per duplicate: its name and the reasons, then in small print the lead and the
        // duplicate, each as its name followed by its addresses.
        QTest::newRow("two reasons") << QStringLiteral("fake://ann") << QStringList{QStringLiteral("fake://ann2")}
                                     << QStringLiteral("Lee, Ann: Name, E-mail<br/><small>Ann Lee, ann@x.org // Lee, Ann, ANN@x.org, al@y.org</small><p/>");
        // Names must arrive escaped, since the label interprets its text as rich text.
        QTest::newRow("markup in names is text") << QStringLiteral("fake://bold") << QStringList{QStringLiteral("fake://bold2")}
                                                 << QStringLiteral("&lt;B&gt;bo&lt;/B&gt; &amp; co: Name<br/><small>&lt;b&gt;Bo&lt;/b&gt; &amp; Co // "
                                                                   "&lt;B&gt;bo&lt;/B&gt; &amp; co</small><p/>");
        QTest::newRow("a placeholder in a name stays") << QStringLiteral("fake://pct") << QStringList{QStringLiteral("fake://pct2")}
                                                       << QStringLiteral("per %2 cent: Name<br/><small>Per %2 Cent // per %2 cent</small><p/>");
        QTest::newRow("several lines") << QStringLiteral("fake://many0") << QStringList{QStringLiteral("fake://many1"), QStringLiteral("fake://many2")}
                                       << QStringLiteral("Many: Name<br/><small>Many // Many</small><p/>Many: Name<br/><small>Many // Many</small><p/>");
        // A group without children still unfolds a label, with empty text.
        QTest::newRow("no duplicates") << QStringLiteral("fake://ann") << QStringList{} << QString();
    }

    void labelListsEveryDuplicate()
    {
        QFETCH(QString, lead);
        QFETCH(QStringList, duplicates);
        QFETCH(QString, text);
        addGroup(lead, duplicates);
        const QModelIndex group = m_tree->index(0, 0);
        // The slot is called directly, so this test needs neither a shown view nor a mouse event.
        m_delegate->onClickContactParent(group);
        QCOMPARE(labelText(group), text);
        const auto *label = qobject_cast<QLabel *>(m_delegate->extender(group));
        QCOMPARE(label->textFormat(), Qt::RichText);
        QCOMPARE(label->alignment(), Qt::AlignRight);
        QCOMPARE(label->frameStyle(), int(QFrame::StyledPanel | QFrame::Sunken));
        QCOMPARE(label->parentWidget(), m_view->viewport());
    }

    void doubleClickToggles()
    {
        addGroup(QStringLiteral("fake://ann"), {QStringLiteral("fake://ann2")});
        const QModelIndex group = m_tree->index(0, 0);
        m_delegate->onClickContactParent(group);
        // A guarded pointer, because the widget is destroyed when the row folds and a plain
        // pointer would dangle.
        QPointer<QWidget> first = m_delegate->extender(group);
        QVERIFY(first);
        m_delegate->onClickContactParent(group);
        QVERIFY(!m_delegate->isExtended(group));
        // The row counts as folded at once, but the widget may be deleted only when the event loop
        // runs, so this check retries.
        QTRY_VERIFY(first.isNull());
        m_delegate->onClickContactParent(group);
        QVERIFY(m_delegate->isExtended(group));
        // The first nine characters are the duplicate's name and the colon, enough to show that
        // unfolding again filled the label.
        QCOMPARE(labelText(group).left(9), QStringLiteral("Lee, Ann:"));
    }

    void selectionUnfoldsItsRow()
    {
        addGroup(QStringLiteral("fake://ann"), {QStringLiteral("fake://ann2")});
        addGroup(QStringLiteral("fake://bold"), {QStringLiteral("fake://bold2")});
        // The test makes this connection itself; without it a click would change the selection but
        // not reach the slot.
        connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, m_delegate, &MergeDelegate::onSelectedContactsChanged);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view));
        const QModelIndex first = m_tree->index(0, 0);
        const QModelIndex second = m_tree->index(1, 0);
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, m_view->visualRect(first).center());
        QVERIFY(m_delegate->isExtended(first));
        // The position is read after the first click, since the unfolded first row can push the
        // second one down. Selecting the second row must also fold the first.
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, m_view->visualRect(second).center());
        QVERIFY(!m_delegate->isExtended(first));
        QVERIFY(m_delegate->isExtended(second));
        QVERIFY(labelText(second).startsWith(QStringLiteral("&lt;B&gt;bo")));
    }
};

// Widgets, pixmaps and mouse events need a full QApplication.
QTEST_MAIN(MergeDelegateTest)

#include "tst_mergedelegate.moc"
