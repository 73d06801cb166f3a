#ifndef ZELVO_VPIXMAPSEQUENCE_H
#define ZELVO_VPIXMAPSEQUENCE_H

#include <QPixmap>
#include <QSharedDataPointer>
#include <QSize>
#include <QVector>

#include <Zelvo/platform/widgets/zelvoplatformwidgets_export.h>

class VPixmapSequencePrivate;

/**
 * The frames of a busy animation, cut from one image strip.
 *
 * A strip holds square frames of one size, left to right and then top to bottom. An icon
 * name ("process-working") is looked up as an animation strip in the icon theme's folders:
 * the current theme, the themes it inherits, then "hicolor". Where no strip is found (many
 * themes ship none), or the strip cannot be read, the sequence holds frames drawn here: a
 * ring of dots, one highlighted, turning. Strips larger than maximumStripSize() on either
 * side are not read. An implicitly shared value.
 */
class ZELVOPLATFORMWIDGETS_EXPORT VPixmapSequence
{
public:
    /** No frames. */
    VPixmapSequence();
    /**
     * The animation @p name, an icon name or the path of a strip, with frames of @p size
     * pixels; with @p size 0 a strip's frames are as high as the strip.
     */
    explicit VPixmapSequence(const QString &name, int size = 0);
    /** Cuts @p strip into frames of @p frameSize (the strip's height, square, when invalid). */
    explicit VPixmapSequence(const QPixmap &strip, const QSize &frameSize = QSize());
    VPixmapSequence(const VPixmapSequence &other);
    VPixmapSequence &operator=(const VPixmapSequence &other);
    ~VPixmapSequence();

    /** The frames drawn here, @p size pixels square, where a theme has no strip. */
    static VPixmapSequence drawn(int size);
    /** Where @p name is found as an animation strip of @p size in the icon theme, or empty. */
    static QString themeStripPath(const QString &name, int size);
    /** The largest strip side read, in pixels. */
    static int maximumStripSize();

    bool isValid() const;
    bool isEmpty() const;
    /** True when the frames were cut from a strip, false when drawn here or none. */
    bool isFromStrip() const;
    QSize frameSize() const;
    int frameCount() const;
    /** Frame @p index (from 0), or a null pixmap outside the sequence. */
    QPixmap frameAt(int index) const;

private:
    QSharedDataPointer<VPixmapSequencePrivate> d;
};

#endif
