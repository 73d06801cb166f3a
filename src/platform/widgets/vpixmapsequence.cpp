/*
 * Holds an animation as a list of equally sized pixmaps, cut from a strip image or drawn on the
 * spot. The constructor taking a name uses an absolute path directly and looks other names up
 * through themeStripPath(); it checks the strip's dimensions, reads it and lets cut() split it
 * into frames. When a theme name yields no frames, drawn() supplies a ring of dots instead, while
 * a failed absolute path leaves the sequence empty. Copies share the frames through a reference
 * count.
 */
#include "vpixmapsequence.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QSettings>
#include <QtMath>

namespace
{
const int s_maximumStripSize = 4096;
// A strip of more frames than this is not an animation we mean to loop.
const int s_maximumFrames = 256;
const int s_drawnFrames = 12;
// The largest frame drawn here, so a silly size cannot eat the memory.
const int s_maximumDrawnSize = 512;

QStringList inheritedThemes(const QString &theme, const QStringList &bases)
{
    for (const QString &base : bases) {
        const QString index = base + QLatin1Char('/') + theme + QLatin1String("/index.theme");
        // The first base directory with an index.theme for this theme decides; later ones are not
        // consulted.
        if (QFileInfo::exists(index)) {
            QSettings settings(index, QSettings::IniFormat);
            // QSettings splits the comma-separated value, so Inherits=a,b gives two names. A
            // missing key gives an empty list.
            return settings.value(QStringLiteral("Icon Theme/Inherits")).toStringList();
        }
    }
    return {};
}
}

class VPixmapSequencePrivate : public QSharedData
{
public:
    void cut(const QPixmap &strip, QSize frame);

    QVector<QPixmap> frames;
    QSize frameSize;
    // Stays false for drawn sequences and for empty ones.
    bool fromStrip = false;
};

void VPixmapSequencePrivate::cut(const QPixmap &strip, QSize frame)
{
    if (strip.isNull()) {
        return;
    }
    // Without a usable frame size the frames are squares as high as the strip: 220 x 22 gives ten
    // frames of 22 x 22.
    if (!frame.isValid() || frame.isEmpty()) {
        frame = QSize(strip.height(), strip.height());
    }
    // Integer division drops a partial column or row at the edge: a 100 x 50 strip with frames of
    // 22 x 22 gives 4 * 2 = 8 frames.
    const int columns = strip.width() / frame.width();
    const int rows = strip.height() / frame.height();
    if (columns == 0 || rows == 0) {
        qWarning() << "VPixmapSequence: the strip" << strip.size() << "is smaller than one frame of" << frame;
        return;
    }
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns && frames.size() < s_maximumFrames; ++column) {
            frames.append(strip.copy(column * frame.width(), row * frame.height(), frame.width(), frame.height()));
        }
    }
    frameSize = frame;
    fromStrip = true;
}

VPixmapSequence::VPixmapSequence()
    : d(new VPixmapSequencePrivate)
{
}

VPixmapSequence::VPixmapSequence(const QString &name, int size)
    : d(new VPixmapSequencePrivate)
{
    const bool isPath = QDir::isAbsolutePath(name);
    const QString path = isPath ? name : themeStripPath(name, size);
    if (!path.isEmpty()) {
        QImageReader reader(path);
        // Asked for before read(), so that an oversized strip is refused before its pixels are
        // decoded.
        const QSize stripSize = reader.size();
        if (stripSize.width() > s_maximumStripSize || stripSize.height() > s_maximumStripSize) {
            qWarning() << "VPixmapSequence: not reading the strip" << path << "of" << stripSize << "pixels; at most" << s_maximumStripSize << "a side";
        } else {
            const QImage image = reader.read();
            if (image.isNull()) {
                qWarning() << "VPixmapSequence: cannot read the strip" << path << reader.errorString();
            } else {
                d->cut(QPixmap::fromImage(image), size > 0 ? QSize(size, size) : QSize());
            }
        }
    }
    // Covers a strip that was not found, was refused, could not be read or is smaller than one
    // frame. The assignment replaces the shared data as a whole.
    if (d->frames.isEmpty() && !isPath) {
        *this = drawn(size > 0 ? size : 22);
    }
}

VPixmapSequence::VPixmapSequence(const QPixmap &strip, const QSize &frameSize)
    : d(new VPixmapSequencePrivate)
{
    d->cut(strip, frameSize);
}

VPixmapSequence::VPixmapSequence(const VPixmapSequence &other) = default;
VPixmapSequence &VPixmapSequence::operator=(const VPixmapSequence &other) = default;
VPixmapSequence::~VPixmapSequence() = default;

QString VPixmapSequence::themeStripPath(const QString &name, int size)
{
    // A slash in the name would lead to a folder other than those put together below.
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        return QString();
    }
    const QStringList bases = QIcon::themeSearchPaths();
    QStringList themes;
    QStringList pending{QIcon::themeName()};
    // Breadth first through the inheritance, each theme once, hicolor last as the standard asks.
    while (!pending.isEmpty()) {
        const QString theme = pending.takeFirst().trimmed();
        // The contains() test also ends the search when two themes inherit from each other.
        if (theme.isEmpty() || themes.contains(theme) || theme == QLatin1String("hicolor")) {
            continue;
        }
        themes.append(theme);
        pending += inheritedThemes(theme, bases);
    }
    themes.append(QStringLiteral("hicolor"));

    const QString sized = QString::number(size) + QLatin1Char('x') + QString::number(size);
    QStringList layouts;
    // For size 22 the order is 22x22/animations/, animations/22x22/, animations/22/ and then plain
    // animations/. Without a size only the last one is tried.
    if (size > 0) {
        layouts << sized + QLatin1String("/animations/") << QLatin1String("animations/") + sized + QLatin1Char('/')
                << QLatin1String("animations/") + QString::number(size) + QLatin1Char('/');
    }
    layouts << QStringLiteral("animations/");
    // The theme weighs more than the layout: an unsized strip in the current theme wins over one
    // of the exact size in an inherited theme.
    for (const QString &theme : qAsConst(themes)) {
        for (const QString &base : bases) {
            for (const QString &layout : qAsConst(layouts)) {
                const QString path = base + QLatin1Char('/') + theme + QLatin1Char('/') + layout + name + QLatin1String(".png");
                if (QFileInfo(path).isFile()) {
                    return path;
                }
            }
        }
    }
    return QString();
}

VPixmapSequence VPixmapSequence::drawn(int size)
{
    VPixmapSequence sequence;
    size = qBound(1, size, s_maximumDrawnSize);
    const QColor colour = QGuiApplication::palette().color(QPalette::WindowText);
    const qreal radius = size / 2.0;
    // At size 32 the radius is 16 and dot is 4, so the centres lie on a circle of 12 and the dots
    // reach out to 12 + 3.6 = 15.6, just inside the image.
    const qreal dot = qMax(1.0, size / 8.0);
    for (int frame = 0; frame < s_drawnFrames; ++frame) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < s_drawnFrames; ++i) {
            // The highlighted dot leads; the ones behind it fade.
            const int age = (frame - i + s_drawnFrames) % s_drawnFrames;
            QColor c = colour;
            // In frame 0, dot 0 has age 0 and is opaque, dot 11 has age 1 and an alpha of about
            // 0.92, and dot 1 has age 11, whose 0.08 is raised to 0.15.
            c.setAlphaF(qMax(0.15, 1.0 - age / qreal(s_drawnFrames)));
            painter.setBrush(c);
            // Subtracting a quarter turn puts dot 0 at the top. As y grows downwards, rising
            // indexes run clockwise.
            const qreal angle = 2 * M_PI * i / s_drawnFrames - M_PI / 2;
            const QPointF centre(radius + (radius - dot) * qCos(angle), radius + (radius - dot) * qSin(angle));
            painter.drawEllipse(centre, dot * 0.9, dot * 0.9);
        }
        painter.end();
        sequence.d->frames.append(QPixmap::fromImage(image));
    }
    sequence.d->frameSize = QSize(size, size);
    return sequence;
}

int VPixmapSequence::maximumStripSize()
{
    return s_maximumStripSize;
}

bool VPixmapSequence::isValid() const
{
    return !d->frames.isEmpty();
}

bool VPixmapSequence::isEmpty() const
{
    return d->frames.isEmpty();
}

bool VPixmapSequence::isFromStrip() const
{
    return d->fromStrip;
}

QSize VPixmapSequence::frameSize() const
{
    return d->frameSize;
}

int VPixmapSequence::frameCount() const
{
    return d->frames.size();
}

QPixmap VPixmapSequence::frameAt(int index) const
{
    // value() gives a null pixmap for an index out of range, negative ones included; the index
    // does not wrap around.
    return d->frames.value(index);
}
