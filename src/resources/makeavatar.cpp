// Draws the default avatar: a neutral head-and-shoulders silhouette on a grey disc.
// Run once and commit the result: zelvo_makeavatar src/resources/dummy_avatar.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: zelvo_makeavatar <output.png>\n";
        return 1;
    }
    const int side = 128;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels; this also makes the corners outside the disc
    // transparent.
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath disc;
    disc.addEllipse(QRectF(0, 0, side, side));
    // Cuts the shoulders to the disc: their ellipse starts at 0.68 of the side and is 0.62 high,
    // so it would run to 1.30, below the image.
    painter.setClipPath(disc);
    painter.fillPath(disc, QColor(0xd5, 0xd8, 0xdc));

    const QColor figure(0x8a, 0x91, 0x99);
    painter.setPen(Qt::NoPen);
    painter.setBrush(figure);
    painter.drawEllipse(QPointF(side / 2.0, side * 0.40), side * 0.19, side * 0.21);
    painter.drawEllipse(QRectF(side * 0.16, side * 0.68, side * 0.68, side * 0.62));
    // The painter has to let go of the image before it is saved.
    painter.end();

    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
