#ifndef ZELVO_THREADSAFETESTLOG_H
#define ZELVO_THREADSAFETESTLOG_H

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace ZelvoTest
{
// Qt's image plug-ins warn from whichever thread decodes, and the vCard source decodes pictures
// on worker threads. Qt Test's log may be written by one thread only, and not at all once the
// test has ended (a worker may still be decoding then), so messages from other threads go to
// standard error directly; the test's own thread keeps Qt Test's handler (ignoreMessage, -o).
// Call from initTestCase(), once Qt Test has installed its handler.
inline std::atomic<QtMessageHandler> &testLogHandler()
{
    static std::atomic<QtMessageHandler> handler{nullptr};
    return handler;
}

inline void sendOtherThreadsMessagesToStandardError()
{
    testLogHandler() = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        const QCoreApplication *app = QCoreApplication::instance();
        const QtMessageHandler testLog = testLogHandler();
        if (testLog && app && QThread::currentThread() == app->thread()) {
            testLog(type, context, message);
            return;
        }
        const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
        std::fprintf(stderr, "%s\n", text.constData());
    });
}
}

#endif
