// grabscreen <file.png>: saves what an X display without a window manager shows, cut to the
// windows on it (the parts that differ from the root window's plain background).
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: grabscreen <file.png>\n";
        return 2;
    }
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QRgb background = screen.pixel(screen.width() - 1, screen.height() - 1);
    QRect content;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            if (screen.pixel(x, y) != background) {
                content |= QRect(x, y, 1, 1);
            }
        }
    }
    if (content.isEmpty()) {
        QTextStream(stderr) << "grabscreen: nothing on the screen\n";
        return 1;
    }
    return screen.copy(content).save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
