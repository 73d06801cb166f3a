/*
 * Plays a frame sequence from a timer: each timeout moves the frame index on and asks for a
 * repaint, and paintEvent() draws the frame the index points at. The timer runs only while the
 * widget is visible and has two frames or more; setSequence() and showEvent() apply that rule
 * through updateTimer(), and hideEvent() stops the timer directly.
 */
#include "vpixmapsequencewidget.h"

#include <QPainter>
#include <QStyle>
#include <QTimer>

class VPixmapSequenceWidgetPrivate
{
public:
    void updateTimer(const QWidget *widget)
    {
        if (widget->isVisible() && sequence.frameCount() > 1) {
            // Starting a running timer would begin its interval anew and delay the next frame.
            if (!timer.isActive()) {
                timer.start();
            }
        } else {
            timer.stop();
        }
    }

    VPixmapSequence sequence;
    QTimer timer;
    int frame = 0;
};

VPixmapSequenceWidget::VPixmapSequenceWidget(QWidget *parent)
    : QWidget(parent)
    , d_ptr(new VPixmapSequenceWidgetPrivate)
{
    Q_D(VPixmapSequenceWidget);
    d->timer.setInterval(200);
    connect(&d->timer, &QTimer::timeout, this, [this]() {
        Q_D(VPixmapSequenceWidget);
        // Wraps from the last frame to the first: with 8 frames, (7 + 1) % 8 is 0. Without frames
        // qMax() keeps the divisor at 1.
        d->frame = (d->frame + 1) % qMax(1, d->sequence.frameCount());
        update();
    });
}

VPixmapSequenceWidget::~VPixmapSequenceWidget() = default;

VPixmapSequence VPixmapSequenceWidget::sequence() const
{
    Q_D(const VPixmapSequenceWidget);
    return d->sequence;
}

void VPixmapSequenceWidget::setSequence(const VPixmapSequence &sequence)
{
    Q_D(VPixmapSequenceWidget);
    d->sequence = sequence;
    d->frame = 0;
    setFixedSize(sequence.isEmpty() ? QSize() : sequence.frameSize());
    if (sequence.isEmpty()) {
        // Lifts the fixed size, so that a layout can resize the widget while it has no frames.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    updateGeometry();
    d->updateTimer(this);
    update();
}

int VPixmapSequenceWidget::interval() const
{
    Q_D(const VPixmapSequenceWidget);
    return d->timer.interval();
}

void VPixmapSequenceWidget::setInterval(int milliseconds)
{
    Q_D(VPixmapSequenceWidget);
    d->timer.setInterval(qMax(1, milliseconds));
}

int VPixmapSequenceWidget::currentFrame() const
{
    Q_D(const VPixmapSequenceWidget);
    return d->frame;
}

bool VPixmapSequenceWidget::isAnimating() const
{
    Q_D(const VPixmapSequenceWidget);
    return d->timer.isActive();
}

QSize VPixmapSequenceWidget::sizeHint() const
{
    Q_D(const VPixmapSequenceWidget);
    return d->sequence.isEmpty() ? QSize(0, 0) : d->sequence.frameSize();
}

void VPixmapSequenceWidget::paintEvent(QPaintEvent *event)
{
    Q_D(VPixmapSequenceWidget);
    Q_UNUSED(event)
    const QPixmap pixmap = d->sequence.frameAt(d->frame);
    if (pixmap.isNull()) {
        return;
    }
    QPainter painter(this);
    // Pixmaps are measured in device pixels, rect() in logical ones: 44 pixels at ratio 2 are
    // centred as 22.
    const QSize size = pixmap.size() / pixmap.devicePixelRatio();
    painter.drawPixmap(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, size, rect()).topLeft(), pixmap);
}

void VPixmapSequenceWidget::showEvent(QShowEvent *event)
{
    Q_D(VPixmapSequenceWidget);
    QWidget::showEvent(event);
    d->updateTimer(this);
}

void VPixmapSequenceWidget::hideEvent(QHideEvent *event)
{
    Q_D(VPixmapSequenceWidget);
    QWidget::hideEvent(event);
    // The frame index is kept, so the animation resumes where it stopped.
    d->timer.stop();
}
