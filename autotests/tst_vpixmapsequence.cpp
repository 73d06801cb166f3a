/*
 * Tests cutting a picture strip into frames, finding such strips through the icon theme, and the
 * widget that plays them. The helper strip() gives each frame a colour fixed by its index and
 * centre() reads one pixel back, so a colour tells which frame was cut. initTestCase() builds
 * small icon themes in a temporary directory, and the lookup tests then switch between them by
 * name. Where a named strip is not usable, drawn frames are expected instead.
 */
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "platform/widgets/vpixmapsequence.h"
#include "platform/widgets/vpixmapsequencewidget.h"

namespace
{
// Frame i gets colour i % 6, so frames 0 and 6 look alike; the colour checks stay below index 6
// for that reason.
const QColor s_colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta};

// A strip of frames of one colour each, @p columns wide.
QImage strip(int frame, int columns, int rows)
{
    // QImage leaves its pixels uninitialised, but the loop paints every cell of the grid.
    QImage image(frame * columns, frame * rows, QImage::Format_ARGB32);
    QPainter painter(&image);
    for (int i = 0; i < columns * rows; ++i) {
        // Frames run left to right, then down: with 3 columns, frame 4 sits in column 1 of row 1
        // and is cyan.
        painter.fillRect((i % columns) * frame, (i / columns) * frame, frame, frame, s_colours[i % 6]);
    }
    return image;
}

QRgb centre(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage();
    return image.pixel(image.width() / 2, image.height() / 2);
}
}

class VPixmapSequenceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_icons;

    void writeTheme(const QString &theme, const QString &inherits)
    {
        // The theme's own directory has to exist before its index file can be opened for writing.
        QDir(m_icons.path()).mkpath(theme);
        QFile index(m_icons.filePath(theme + QStringLiteral("/index.theme")));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=" + theme.toUtf8() + "\nInherits=" + inherits.toUtf8() + "\nDirectories=22x22/animations\n");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_icons.isValid());
        // Replaces the search path rather than extending it, so QIcon does not look through the
        // themes installed on the machine.
        QIcon::setThemeSearchPaths({m_icons.path()});
        writeTheme(QStringLiteral("plain"), QStringLiteral("hicolor"));
        writeTheme(QStringLiteral("child"), QStringLiteral("parent"));
        writeTheme(QStringLiteral("parent"), QStringLiteral("hicolor"));
        QVERIFY(QDir(m_icons.path()).mkpath(QStringLiteral("parent/22x22/animations")));
        // 4 by 2 frames of 22 pixels make the 8 frames expected later. Only "parent" holds the
        // strip, so "child" can reach it by inheritance alone.
        QVERIFY(strip(22, 4, 2).save(m_icons.filePath(QStringLiteral("parent/22x22/animations/process-working.png"))));
        QVERIFY(QDir(m_icons.path()).mkpath(QStringLiteral("hicolor/animations")));
        // One frame wider than the limit. The pixels stay unpainted because the strip must be
        // turned down before they matter.
        QVERIFY(
            QImage(VPixmapSequence::maximumStripSize() + 22, 22, QImage::Format_ARGB32).save(m_icons.filePath(QStringLiteral("hicolor/animations/huge.png"))));
    }

    void cutsFramesRowByRow()
    {
        const VPixmapSequence sequence(QPixmap::fromImage(strip(10, 3, 2)), QSize(10, 10));
        QVERIFY(sequence.isFromStrip());
        QCOMPARE(sequence.frameCount(), 6);
        QCOMPARE(sequence.frameSize(), QSize(10, 10));
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(sequence.frameAt(i).size(), QSize(10, 10));
            QCOMPARE(centre(sequence.frameAt(i)), s_colours[i].rgb());
        }
        // An index past either end yields a null pixmap rather than the nearest frame.
        QVERIFY(sequence.frameAt(6).isNull());
        QVERIFY(sequence.frameAt(-1).isNull());
        // Without a frame size the frames are as high as the strip.
        QCOMPARE(VPixmapSequence(QPixmap::fromImage(strip(10, 3, 1))).frameCount(), 3);
        QVERIFY(VPixmapSequence().isEmpty());
    }

    void findsTheThemeStrip_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fromStrip");
        QTest::newRow("inherited theme") << QStringLiteral("child") << QStringLiteral("process-working") << true;
        QTest::newRow("theme without the strip") << QStringLiteral("plain") << QStringLiteral("process-working") << false;
        QTest::newRow("unknown name") << QStringLiteral("child") << QStringLiteral("no-such-animation") << false;
        // This relative path leads to a strip that exists, yet a name with a path in it must not
        // be followed.
        QTest::newRow("not a name") << QStringLiteral("child") << QStringLiteral("../parent/22x22/animations/process-working") << false;
    }

    void findsTheThemeStrip()
    {
        QFETCH(QString, theme);
        QFETCH(QString, name);
        QFETCH(bool, fromStrip);
        QIcon::setThemeName(theme);
        const VPixmapSequence sequence(name, 22);
        QVERIFY(sequence.isValid());
        QCOMPARE(sequence.isFromStrip(), fromStrip);
        QCOMPARE(sequence.frameSize(), QSize(22, 22));
        if (fromStrip) {
            QCOMPARE(sequence.frameCount(), 8);
            // With 4 columns, frame 5 lies in the second row, so this also proves that cutting
            // wraps to the next row.
            QCOMPARE(centre(sequence.frameAt(5)), s_colours[5].rgb());
        } else {
            // Drawn frames: several, and not all alike, so the widget visibly turns.
            QVERIFY(sequence.frameCount() > 1);
            QVERIFY(sequence.frameAt(0).toImage() != sequence.frameAt(1).toImage());
        }
    }

    void oversizedStripIsNotRead()
    {
        QIcon::setThemeName(QStringLiteral("plain"));
        // Announced before the constructor runs, because that is where the warning is issued; the
        // test fails if it does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not reading the strip")));
        const VPixmapSequence sequence(QStringLiteral("huge"), 22);
        QVERIFY(!sequence.isFromStrip());
        QVERIFY(sequence.isValid());
        // A path that names no readable strip gives no frames at all: the caller asked for that file.
        const VPixmapSequence missing(m_icons.filePath(QStringLiteral("nothing.png")), 22);
        QVERIFY(missing.isEmpty());
    }

    void widgetAnimatesOnlyWhileVisible()
    {
        QWidget window;
        auto *widget = new VPixmapSequenceWidget(&window);
        widget->setSequence(VPixmapSequence::drawn(22));
        widget->setInterval(10);
        QCOMPARE(widget->interval(), 10);
        QCOMPARE(widget->sizeHint(), QSize(22, 22));
        QVERIFY(!widget->isAnimating());

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(widget->isAnimating());
        // Reaching index 3 takes several timer ticks, and a drawn sequence of at least four
        // frames.
        QTRY_VERIFY(widget->currentFrame() > 2);

        widget->hide();
        QVERIFY(!widget->isAnimating());
        const int frame = widget->currentFrame();
        // Six intervals of 10 ms, enough for a timer left running to move the frame.
        QTest::qWait(60);
        QCOMPARE(widget->currentFrame(), frame);

        widget->show();
        QVERIFY(widget->isAnimating());
        // Hiding the window stops it as well.
        window.hide();
        // The widget was not hidden itself; it gets its hide event through its parent window.
        QVERIFY(!widget->isAnimating());
        window.show();
        QVERIFY(widget->isAnimating());

        // One frame has nothing to animate.
        widget->setSequence(VPixmapSequence(QPixmap::fromImage(strip(10, 1, 1))));
        QVERIFY(!widget->isAnimating());
        // The old position may lie beyond the end of the new sequence, so it has to go back to 0.
        QCOMPARE(widget->currentFrame(), 0);
    }
};

// Pixmaps and widgets need a full QApplication, unlike the tests that run without a GUI.
QTEST_MAIN(VPixmapSequenceTest)

#include "tst_vpixmapsequence.moc"
