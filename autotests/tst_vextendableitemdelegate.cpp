/*
 * Drives the extendable item delegate through real, shown views and checks what it does with the
 * widgets placed under rows. For each test function, and again for each of its data rows, init()
 * builds a fresh model, list view and delegate, which cleanup() tears down. A test typically fills
 * the model, hands a widget to extendItem(), calls settle() so that layout and painting catch up,
 * then compares geometry, signals or pixels. Widget lifetime is watched through QPointer, which
 * turns null once the widget is deleted.
 */
#include <QAbstractItemModelTester>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include "platform/widgets/vextendableitemdelegate.h"

namespace
{
// Fixed, so that the growth of an extended row can be compared exactly instead of depending on a
// label's size hint.
const int s_extenderHeight = 40;

// The widget is returned without a parent. Passing it to extendItem() hands it over: an accepted
// extender becomes a child of the viewport, and a refused one is deleted.
QWidget *makeExtender(const QString &name = QStringLiteral("extender"))
{
    auto *widget = new QLabel(name);
    widget->setObjectName(name);
    widget->setFixedHeight(s_extenderHeight);
    return widget;
}

QPixmap solid(const QColor &colour)
{
    QPixmap pixmap(10, 10);
    pixmap.fill(colour);
    return pixmap;
}

// Exposes where the delegate puts the row part, so a click can aim at its check box.
class Delegate : public VExtendableItemDelegate
{
public:
    using VExtendableItemDelegate::rowRect;
    using VExtendableItemDelegate::VExtendableItemDelegate;
};
}

class VExtendableItemDelegateTest : public QObject
{
    Q_OBJECT

    QStandardItemModel *m_model = nullptr;
    QListView *m_view = nullptr;
    Delegate *m_delegate = nullptr;

    // Appends rows to whatever the model already holds. With indicator false the role is still
    // set, but to false.
    void fill(int rows, bool indicator = true)
    {
        for (int i = 0; i < rows; ++i) {
            auto *item = new QStandardItem(QStringLiteral("row %1").arg(i));
            item->setCheckable(true);
            item->setData(indicator, VExtendableItemDelegate::ShowExtensionIndicatorRole);
            m_model->appendRow(item);
        }
    }

    // Lets the view lay out and paint, which is when extenders find their place.
    void settle()
    {
        // The order matters: posted events and the first wait let pending layout work run,
        // repaint() then paints at once, and the second wait handles whatever that painting
        // queued. Geometry read earlier may still be the old one.
        QCoreApplication::sendPostedEvents();
        QTest::qWait(20);
        m_view->viewport()->repaint();
        QTest::qWait(20);
    }

private Q_SLOTS:
    void init()
    {
        m_model = new QStandardItemModel(this);
        // Parented to the model, so it is deleted along with it. An inconsistency it finds in the
        // model is reported as a test failure.
        new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest, m_model);
        m_view = new QListView;
        m_view->setModel(m_model);
        // The view is the parent because setItemDelegate() does not take ownership. Deleting the
        // view in cleanup() therefore deletes the delegate too.
        m_delegate = new Delegate(m_view);
        m_view->setItemDelegate(m_delegate);
        m_view->resize(300, 400);
        m_view->show();
        // Visibility and painting checks need a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_view));
    }

    void cleanup()
    {
        // The view goes before the model it displays. A test that has already deleted the delegate
        // is fine here, since a deleted child leaves its parent's child list.
        delete m_view;
        delete m_model;
    }

    void extenderLiesBelowItsRow()
    {
        fill(3);
        settle();
        const QModelIndex row1 = m_model->index(1, 0);
        // Rectangles taken before extending are the baseline. Row 2 is measured too, to prove that
        // following rows are pushed down.
        const QRect before1 = m_view->visualRect(row1);
        const QRect before2 = m_view->visualRect(m_model->index(2, 0));

        QSignalSpy created(m_delegate, &VExtendableItemDelegate::extenderCreated);
        QPointer<QWidget> extender = makeExtender();
        m_delegate->extendItem(extender, row1);
        QCOMPARE(created.count(), 1);
        QVERIFY(m_delegate->isExtended(row1));
        QVERIFY(!m_delegate->isExtended(m_model->index(0, 0)));
        QCOMPARE(m_delegate->extender(row1), extender.data());
        settle();

        QCOMPARE(extender->parentWidget(), m_view->viewport());
        QVERIFY(extender->isVisible());
        const QRect after1 = m_view->visualRect(row1);
        QCOMPARE(after1.top(), before1.top());
        // The item's own rectangle grows to hold the extender. If the row was 20 high at top 20,
        // it now spans 20 to 79, with the extender at 40 to 79.
        QCOMPARE(after1.height(), before1.height() + s_extenderHeight);
        QCOMPARE(m_view->visualRect(m_model->index(2, 0)).top(), before2.top() + s_extenderHeight);
        // QRect::bottom() is top + height - 1, so the first free pixel line below the plain row is
        // bottom() + 1.
        QCOMPARE(extender->geometry().top(), before1.bottom() + 1);
        QCOMPARE(extender->geometry().bottom(), after1.bottom());

        m_delegate->contractItem(row1);
        QVERIFY(!m_delegate->isExtended(row1));
        // QTRY_VERIFY keeps the event loop running while it waits, so the widget may be deleted
        // later than the call to contractItem().
        QTRY_VERIFY(extender.isNull());
        settle();
        QCOMPARE(m_view->visualRect(row1).height(), before1.height());
    }

    void extendingAgainReplacesTheExtender()
    {
        fill(2);
        const QModelIndex row = m_model->index(0, 0);
        QPointer<QWidget> first = makeExtender(QStringLiteral("first"));
        QPointer<QWidget> second = makeExtender(QStringLiteral("second"));
        QSignalSpy destroyed(m_delegate, &VExtendableItemDelegate::extenderDestroyed);
        m_delegate->extendItem(first, row);
        m_delegate->extendItem(second, row);
        // No event loop runs between the two calls, so the signal has to come from within the
        // second extendItem().
        QCOMPARE(destroyed.count(), 1);
        // This also needs the first widget to be still alive: had it been deleted already,
        // first.data() would be null and differ from the pointer in the signal.
        QCOMPARE(destroyed.at(0).at(0).value<QWidget *>(), first.data());
        QCOMPARE(m_delegate->extender(row), second.data());
        QTRY_VERIFY(first.isNull());
        settle();
        QVERIFY(second->isVisible());
        // Extending with the extender it already has changes nothing.
        m_delegate->extendItem(second, row);
        QCOMPARE(destroyed.count(), 1);
        QCOMPARE(m_delegate->extender(row), second.data());
    }

    // Row 2 is extended each time. Removing 3 rows from row 1 takes rows 1 to 3 and so includes
    // it, while removing row 0 or row 3 leaves it in place.
    void extendersFollowTheirRows_data()
    {
        QTest::addColumn<int>("extendedRow");
        QTest::addColumn<int>("removedFirst");
        QTest::addColumn<int>("removedCount");
        QTest::addColumn<bool>("takesExtender");
        QTest::newRow("own row") << 2 << 2 << 1 << true;
        QTest::newRow("among several rows") << 2 << 1 << 3 << true;
        QTest::newRow("row above") << 2 << 0 << 1 << false;
        QTest::newRow("row below") << 2 << 3 << 1 << false;
    }

    void extendersFollowTheirRows()
    {
        QFETCH(int, extendedRow);
        QFETCH(int, removedFirst);
        QFETCH(int, removedCount);
        QFETCH(bool, takesExtender);
        fill(5);
        settle();
        QPointer<QWidget> extender = makeExtender();
        // A persistent index follows its row: after row 0 is removed it refers to row 1, where a
        // plain index would be stale.
        const QPersistentModelIndex row(m_model->index(extendedRow, 0));
        m_delegate->extendItem(extender, row);
        settle();

        QSignalSpy destroyed(m_delegate, &VExtendableItemDelegate::extenderDestroyed);
        m_model->removeRows(removedFirst, removedCount);
        if (takesExtender) {
            QCOMPARE(destroyed.count(), 1);
            QTRY_VERIFY(extender.isNull());
            // The row is gone, so there is no geometry left to check.
            return;
        }
        settle();
        QVERIFY(extender);
        QVERIFY(m_delegate->isExtended(row));
        QVERIFY(extender->isVisible());
        QCOMPARE(extender->geometry().bottom(), m_view->visualRect(row).bottom());
    }

    // Removing a parent announces only the parent's row, not its children, so the delegate has to
    // notice that an extended descendant went with it.
    void childExtenderGoesWithItsParent()
    {
        QTreeView tree;
        QStandardItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto *parent = new QStandardItem(QStringLiteral("parent"));
        parent->appendRow(new QStandardItem(QStringLiteral("child")));
        model.appendRow(parent);
        model.appendRow(new QStandardItem(QStringLiteral("other")));
        tree.setModel(&model);
        auto *delegate = new VExtendableItemDelegate(&tree);
        tree.setItemDelegate(delegate);
        tree.expandAll();
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));

        QPointer<QWidget> childExtender = makeExtender();
        QPointer<QWidget> otherExtender = makeExtender();
        delegate->extendItem(childExtender, model.index(0, 0, model.index(0, 0)));
        delegate->extendItem(otherExtender, model.index(1, 0));
        model.removeRow(0);
        QTRY_VERIFY(childExtender.isNull());
        QVERIFY(otherExtender);
        // "other" was row 1 and moved up to row 0 when "parent" was removed.
        QVERIFY(delegate->isExtended(model.index(0, 0)));
    }

    void extendersGoWithResetAndDelegate()
    {
        fill(3);
        QPointer<QWidget> a = makeExtender();
        QPointer<QWidget> b = makeExtender();
        m_delegate->extendItem(a, m_model->index(0, 0));
        m_delegate->extendItem(b, m_model->index(1, 0));
        // Clearing resets the model, which does not report single rows as removed, so extenders
        // must be dropped by another route than in the removal tests.
        m_model->clear();
        QTRY_VERIFY(a.isNull() && b.isNull());

        // Refilling the same model shows that the delegate still works after a reset.
        fill(2);
        QPointer<QWidget> c = makeExtender();
        m_delegate->extendItem(c, m_model->index(0, 0));
        delete m_delegate;
        // Keeps the member from dangling until init() sets it again.
        m_delegate = nullptr;
        // A plain QVERIFY, without waiting: the extender must be gone by the time the delegate's
        // destructor returns.
        QVERIFY(c.isNull());
    }

    void extenderDeletedByItsOwnerIsForgotten()
    {
        fill(2);
        settle();
        const QModelIndex row = m_model->index(0, 0);
        const int plain = m_view->visualRect(row).height();
        QWidget *extender = makeExtender();
        m_delegate->extendItem(extender, row);
        settle();
        delete extender;
        // Checked before any event is processed, so the delegate must forget the widget during its
        // destruction.
        QVERIFY(!m_delegate->isExtended(row));
        settle();
        QCOMPARE(m_view->visualRect(row).height(), plain);
    }

    void refusesItemsOutsideTheModel()
    {
        fill(1);
        QStandardItemModel other;
        other.appendRow(new QStandardItem(QStringLiteral("elsewhere")));
        QPointer<QWidget> extender = makeExtender();
        // Has to be registered before the call that warns. It covers one message, hence the second
        // registration below, and the test fails if the warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot extend an item")));
        m_delegate->extendItem(extender, other.index(0, 0));
        // A refused widget is deleted inside the call, so nothing is left for the caller to free.
        QVERIFY(extender.isNull());
        QPointer<QWidget> second = makeExtender();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot extend an item")));
        m_delegate->extendItem(second, QModelIndex());
        QVERIFY(second.isNull());
        m_delegate->contractItem(m_model->index(0, 0)); // not extended: nothing happens
        QVERIFY(!m_delegate->isExtended(m_model->index(0, 0)));
    }

    void checkBoxOfAnExtendedRowTakesClicks_data()
    {
        QTest::addColumn<bool>("indicator");
        QTest::newRow("with indicator") << true;
        QTest::newRow("without indicator") << false;
    }

    void checkBoxOfAnExtendedRowTakesClicks()
    {
        QFETCH(bool, indicator);
        fill(2, indicator);
        const QModelIndex row = m_model->index(0, 0);
        auto *extender = makeExtender();
        // With a plain row of 20 the item is 140 high and its middle lies at 70, while the check
        // box sits near 10. Treating the whole item as the row would miss the click.
        extender->setFixedHeight(120); // so the row's middle is far from the check box
        m_delegate->extendItem(extender, row);
        settle();

        QStyleOptionViewItem option;
        option.initFrom(m_view->viewport());
        option.rect = m_view->visualRect(row);
        // Without this feature flag the style reserves no space for a check box and gives no
        // usable rectangle.
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        // The full item rectangle goes in and the row part comes back, so the style places the
        // check box as it would in a row that is not extended.
        option.rect = m_delegate->rowRect(option, row);
        const QRect check = m_view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, m_view);
        QVERIFY(check.isValid());
        QVERIFY(check.bottom() < extender->geometry().top());
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, check.center());
        QCOMPARE(row.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // The second click shows that the box toggles back, not just that it can be set.
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::NoModifier, check.center());
        QCOMPARE(row.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    }

    void indicatorShowsTheState_data()
    {
        QTest::addColumn<bool>("pixmaps");
        QTest::newRow("pixmaps") << true;
        QTest::newRow("style's branch") << false;
    }

    void indicatorShowsTheState()
    {
        QFETCH(bool, pixmaps);
        fill(2);
        // Only the indicator may draw at the rows' leading edge.
        for (int i = 0; i < 2; ++i) {
            m_model->item(i)->setCheckable(false);
            // Turning off the checkable flag leaves the stored check state behind, and that state
            // alone makes a check box appear. An invalid value removes it.
            m_model->item(i)->setData(QVariant(), Qt::CheckStateRole);
            m_model->item(i)->setText(QString());
        }
        // Row 1 serves as the control, with the indicator switched off.
        m_model->item(1)->setData(false, VExtendableItemDelegate::ShowExtensionIndicatorRole);
        if (pixmaps) {
            m_delegate->setExtendPixmap(solid(Qt::red));
            m_delegate->setContractPixmap(solid(Qt::blue));
        }
        settle();
        const auto indicatorArea = [this](int row) {
            const QRect item = m_view->visualRect(m_model->index(row, 0));
            // Grabs a strip 16 pixels wide at the left edge, over the item's full current height.
            return m_view->viewport()->grab(QRect(item.left(), item.top(), 16, item.height())).toImage();
        };
        // One colour means plain background; more than one means something was drawn.
        const auto distinctColours = [](const QImage &image) {
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    colours.insert(image.pixel(x, y));
                }
            }
            return colours;
        };
        const QImage folded = indicatorArea(0);
        // A row without the indicator role has nothing drawn there.
        QCOMPARE(distinctColours(indicatorArea(1)).size(), 1);
        QVERIFY(distinctColours(folded).size() > 1);
        if (pixmaps) {
            QVERIFY(distinctColours(folded).contains(QColor(Qt::red).rgb()));
        }

        m_delegate->extendItem(makeExtender(), m_model->index(0, 0));
        settle();
        // The extended item is taller, so its strip is cut to the folded height. Otherwise the
        // images would differ by size alone and the comparison would prove nothing.
        const QImage unfolded = indicatorArea(0).copy(0, 0, 16, folded.height());
        QVERIFY(unfolded != folded);
        if (pixmaps) {
            QVERIFY(distinctColours(unfolded).contains(QColor(Qt::blue).rgb()));
            // The contract pixmap must replace the extend pixmap, not be painted beside it.
            QVERIFY(!distinctColours(unfolded).contains(QColor(Qt::red).rgb()));
        }
    }
};

QTEST_MAIN(VExtendableItemDelegateTest)

#include "tst_vextendableitemdelegate.moc"
