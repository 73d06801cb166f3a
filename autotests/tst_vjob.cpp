/*
 * Drives VJob through a whole run with a small subclass whose outcome each test sets beforehand:
 * its error, and whether it accepts being killed or suspended. Its start() merely queues the end
 * of the job, so handlers connected afterwards still see finished and then result once the event
 * loop runs. A job with auto-delete on goes away after its result, so such tests copy what they
 * need inside a handler or watch the job through a QPointer. Tests that read a job after its end
 * switch auto-delete off first.
 */
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "platform/vjob.h"

namespace
{
/** Finishes from the event loop, as real jobs do, with the error it was given. */
class QueuedJob : public VJob
{
    Q_OBJECT
public:
    using VJob::beginRun;
    using VJob::emitPercent;
    using VJob::emitResult;
    using VJob::setError;
    using VJob::setErrorText;
    using VJob::setPercent;

    void start() override
    {
        // The job is the timer's context object: if it is deleted before the loop runs, the call
        // is dropped instead of touching a dead object.
        QTimer::singleShot(0, this, [this]() {
            if (m_error != NoError) {
                // Both values are set before emitResult(), because the result handlers read them
                // while the signal is delivered.
                setError(m_error);
                setErrorText(m_errorText);
            }
            emitResult();
        });
    }

    int m_error = NoError;
    QString m_errorText;
    bool m_killable = false;
    bool m_suspendable = false;

protected:
    bool doKill() override
    {
        // Only answers whether the kill is accepted. The queued timer keeps running, and kill()
        // relies on that to provoke a late emitResult().
        return m_killable;
    }
    bool doSuspend() override
    {
        return m_suspendable;
    }
    bool doResume() override
    {
        return m_suspendable;
    }
};
}

class VJobTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectionAfterStartIsInTime()
    {
        auto *job = new QueuedJob;
        job->start();
        QStringList order;
        // Starts at -1 because NoError is what the handler should store; a handler that never ran
        // would otherwise look like success.
        int errorInHandler = -1;
        // A failing check inside a lambda leaves the lambda alone, not the test function, though
        // the failure is still recorded.
        connect(job, &VJob::finished, this, [&](VJob *j) {
            QCOMPARE(j, job);
            order.append(QStringLiteral("finished"));
        });
        connect(job, &VJob::result, this, [&](VJob *j) {
            order.append(QStringLiteral("result"));
            // Still alive and readable inside the handler.
            errorInHandler = j->error();
            QVERIFY(j->isFinished());
        });
        QVERIFY(order.isEmpty());
        QTRY_COMPARE(order, (QStringList{QStringLiteral("finished"), QStringLiteral("result")}));
        QCOMPARE(errorInHandler, int(VJob::NoError));
    }

    void connectionByName()
    {
        auto *job = new QueuedJob;
        // The string form is matched at run time by the spelling of the parameter type, which the
        // pointer-to-member connections of the other tests do not cover.
        QSignalSpy spy(job, SIGNAL(result(VJob *)));
        job->start();
        QVERIFY(spy.wait());
        QCOMPARE(spy.at(0).at(0).value<VJob *>(), job);
    }

    void autoDelete_data()
    {
        QTest::addColumn<bool>("autoDelete");
        QTest::newRow("on (default)") << true;
        QTest::newRow("off") << false;
    }

    void autoDelete()
    {
        QFETCH(bool, autoDelete);
        auto *job = new QueuedJob;
        // Checked before the setter runs, so the default is tested in both rows.
        QVERIFY(job->isAutoDelete());
        job->setAutoDelete(autoDelete);
        QPointer<VJob> alive(job);
        QSignalSpy spy(job, &VJob::result);
        job->start();
        QVERIFY(spy.wait());
        // Deferred, never within emitResult().
        QVERIFY(alive);
        // wait() has left its event loop, so a deletion requested during it is still pending;
        // sending the events by hand carries it out now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(alive.isNull(), autoDelete);
        // Frees the job in the "off" row; in the other row the pointer is null and delete does
        // nothing.
        delete alive.data();
    }

    void deletedInItsHandler()
    {
        auto *job = new QueuedJob;
        QPointer<VJob> alive(job);
        // Destroys the job while its finished signal is still being delivered. Auto-delete is on
        // as well, so the test also covers that the job is not deleted twice.
        connect(job, &VJob::finished, this, [](VJob *j) { delete j; });
        job->start();
        QTRY_VERIFY(alive.isNull());
    }

    void errors_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("errorString");
        QTest::newRow("success") << int(VJob::NoError) << QString() << QString();
        QTest::newRow("code and text") << int(VJob::UserDefinedError) + 1 << QStringLiteral("No such person") << QStringLiteral("No such person");
        // Without a text the code itself is shown: UserDefinedError + 2 is expected to read 102.
        QTest::newRow("code only") << int(VJob::UserDefinedError) + 2 << QString() << QStringLiteral("Error 102");
    }

    void errors()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        QFETCH(QString, errorString);
        auto *job = new QueuedJob;
        job->m_error = error;
        job->m_errorText = text;
        int seenError = -1;
        QString seenString;
        connect(job, &VJob::result, this, [&](VJob *j) {
            seenError = j->error();
            seenString = j->errorString();
        });
        job->start();
        QTRY_COMPARE(seenError, error);
        QCOMPARE(seenString, errorString);
    }

    void kill_data()
    {
        QTest::addColumn<bool>("killable");
        QTest::addColumn<int>("verbosity");
        QTest::addColumn<bool>("killed");
        QTest::addColumn<int>("finishedCount");
        QTest::addColumn<int>("resultCount");
        // A quiet kill holds back result only; finished is still emitted once, so whoever tracks
        // running jobs hears of the end.
        QTest::newRow("quietly") << true << int(VJob::Quietly) << true << 1 << 0;
        QTest::newRow("with result") << true << int(VJob::EmitResult) << true << 1 << 1;
        QTest::newRow("cannot be killed") << false << int(VJob::EmitResult) << false << 0 << 0;
    }

    void kill()
    {
        QFETCH(bool, killable);
        QFETCH(int, verbosity);
        QFETCH(bool, killed);
        QFETCH(int, finishedCount);
        QFETCH(int, resultCount);
        auto *job = new QueuedJob;
        job->setAutoDelete(false);
        job->m_killable = killable;
        QSignalSpy finished(job, &VJob::finished);
        QSignalSpy result(job, &VJob::result);
        job->start();
        // The counts are compared straight after this call without running the loop, so an
        // accepted kill has to emit its signals before it returns.
        QCOMPARE(job->kill(VJob::KillVerbosity(verbosity)), killed);
        QCOMPARE(finished.count(), finishedCount);
        QCOMPARE(result.count(), resultCount);
        QCOMPARE(job->error(), killed ? int(VJob::KilledJobError) : int(VJob::NoError));
        if (killed) {
            QVERIFY(!job->errorString().isEmpty());
        }
        if (!killed) {
            // A refused kill leaves the job running. Its timer then ends it the normal way, with a
            // result, and killing the finished job is refused too.
            QVERIFY(finished.wait());
            QCOMPARE(result.count(), 1);
            QCOMPARE(job->kill(), false);
        } else {
            // The work this job queued still runs, but must not finish it a second time.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("emitResult called twice")));
            // Lets the zero-timeout timer fire. A fixed wait is needed because no further signal
            // is expected that could be waited for.
            QTest::qWait(20);
            QCOMPARE(finished.count(), 1);
            QCOMPARE(result.count(), resultCount);
        }
        delete job;
    }

    void secondResultIsLoggedInTheCoreCategory()
    {
        // A message handler is a plain function pointer, so the lambda cannot capture; it can
        // reach a static local, which must then be cleared for each run.
        static QStringList categories;
        categories.clear();
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &) {
            if (type == QtWarningMsg) {
                categories.append(QString::fromLatin1(context.category));
            }
        });
        QueuedJob job;
        // The job lives on the stack, where a deferred delete would be an error.
        job.setAutoDelete(false);
        job.emitResult();
        job.emitResult();
        // Restored before the comparison, since a failing QCOMPARE returns at once and would leave
        // the handler installed.
        qInstallMessageHandler(previous);
        QCOMPARE(categories, QStringList{QStringLiteral("org.vantle.zelvo")});
    }

    void emitResultOnce()
    {
        auto *job = new QueuedJob;
        job->setAutoDelete(false);
        QSignalSpy result(job, &VJob::result);
        job->emitResult();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("emitResult called twice")));
        job->emitResult();
        QCOMPARE(result.count(), 1);

        // A new run may end again, and starts without the old run's error and progress.
        job->setErrorText(QStringLiteral("old"));
        // Leaves stale values behind on the ended job, for beginRun() to clear along with the
        // finished state.
        job->setPercent(50);
        job->beginRun();
        QVERIFY(!job->isFinished());
        QCOMPARE(job->errorText(), QString());
        QCOMPARE(job->percent(), 0UL);
        job->emitResult();
        QCOMPARE(result.count(), 2);
        delete job;
    }

    void percent()
    {
        QueuedJob job;
        QSignalSpy spy(&job, &VJob::percentChanged);
        job.emitPercent(1, 4);
        job.emitPercent(1, 4);
        job.emitPercent(5, 0);
        job.setPercent(250);
        // 1 of 4 gives 25, the first change; the repeat changes nothing, a total of 0 is ignored,
        // and 250 is capped to 100, the second change.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(1).value<unsigned long>(), 25UL);
        QCOMPARE(job.percent(), 100UL);
    }

    void suspendAndResume_data()
    {
        QTest::addColumn<bool>("suspendable");
        QTest::newRow("can") << true;
        QTest::newRow("cannot") << false;
    }

    void suspendAndResume()
    {
        QFETCH(bool, suspendable);
        QueuedJob job;
        job.m_suspendable = suspendable;
        QSignalSpy suspended(&job, &VJob::suspended);
        QSignalSpy resumed(&job, &VJob::resumed);
        // A job that is not suspended refuses to resume, even in the row where doResume() would
        // agree.
        QVERIFY(!job.resume());
        QCOMPARE(job.suspend(), suspendable);
        QCOMPARE(job.isSuspended(), suspendable);
        QCOMPARE(job.resume(), suspendable);
        QCOMPARE(suspended.count(), int(suspendable));
        QCOMPARE(resumed.count(), int(suspendable));
        QVERIFY(!job.isSuspended());
    }
};

QTEST_GUILESS_MAIN(VJobTest)

#include "tst_vjob.moc"
