#ifndef ZELVO_VPIXMAPSEQUENCEWIDGET_H
#define ZELVO_VPIXMAPSEQUENCEWIDGET_H

#include <QScopedPointer>
#include <QWidget>

#include <Zelvo/platform/widgets/vpixmapsequence.h>
#include <Zelvo/platform/widgets/zelvoplatformwidgets_export.h>

class VPixmapSequenceWidgetPrivate;

/**
 * Plays a VPixmapSequence, one frame per interval, while the widget is visible; a hidden
 * widget keeps no timer running. Without a sequence it draws nothing.
 */
class ZELVOPLATFORMWIDGETS_EXPORT VPixmapSequenceWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int interval READ interval WRITE setInterval)
public:
    explicit VPixmapSequenceWidget(QWidget *parent = nullptr);
    ~VPixmapSequenceWidget() override;

    VPixmapSequence sequence() const;
    /** Starts again from the first frame of @p sequence. */
    void setSequence(const VPixmapSequence &sequence);

    /** Milliseconds per frame; 200 by default. */
    int interval() const;
    /** A value below 1 is taken as 1. */
    void setInterval(int milliseconds);

    /** The frame shown now, from 0. */
    int currentFrame() const;
    /** Whether the frames are being advanced (only while visible, with two frames or more). */
    bool isAnimating() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Q_DISABLE_COPY(VPixmapSequenceWidget)
    QScopedPointer<VPixmapSequenceWidgetPrivate> d_ptr;
    Q_DECLARE_PRIVATE(VPixmapSequenceWidget)
};

#endif
