/*
 * Shows the window that the bundled QML document describes, and returns 1 if it does not load.
 */
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    int status = 0;
    {
        // In a block of its own, so that the engine is destroyed before app.
        QQmlApplicationEngine engine;
        const QUrl document(QStringLiteral("qrc:/qml/Main.qml"), QUrl::TolerantMode);
        engine.load(document);
        // Without its window the program would wait for events forever.
        if (engine.rootObjects().isEmpty()) {
            std::fprintf(stderr, "rosterqml: could not load %s (see the messages above)\n", qPrintable(document.toString()));
            status = 1;
        } else {
            app.exec();
        }
    }
    return status;
}
