// rosterqml's start-up routine, as the program has it, that prints "frame" and quits once the
// window has shown its first frame with the persons in it.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/qml/Main.qml"), QUrl::TolerantMode));
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (!window) {
        std::fprintf(stderr, "rosterqmlframe: the document did not load\n");
        return 1;
    }
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [window] {
        QObject *view = window->findChild<QObject *>(QStringLiteral("view"));
        if (view && view->property("count").toInt() > 0) {
            std::printf("frame\n");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
    });
    return app.exec();
}
