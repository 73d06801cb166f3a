#ifndef ZELVO_VJOB_H
#define ZELVO_VJOB_H

#include <QObject>

#include <Zelvo/platform/zelvoplatform_export.h>

class VJobPrivate;

/**
 * An asynchronous job. A subclass implements start(), which only queues the work, so a
 * connection made right after start() is in time, and calls emitResult() once when done:
 * the job emits finished() and then result(), and deletes itself afterwards from the event
 * loop (unless auto-delete is off). Read a finished job inside those handlers only.
 */
class ZELVOPLATFORM_EXPORT VJob : public QObject
{
    Q_OBJECT
public:
    enum
    {
        NoError = 0,
        KilledJobError = 1,
        /** Subclasses number their own error codes from here. */
        UserDefinedError = 100,
    };

    enum KillVerbosity
    {
        /** finished() only. */
        Quietly,
        /** finished() and result(), with error() KilledJobError. */
        EmitResult,
    };

    explicit VJob(QObject *parent = nullptr);
    ~VJob() override;

public Q_SLOTS:
    /** Begins the work; returns at once. */
    virtual void start() = 0;

protected:
    /** Stops the work; false (the default) when the job cannot be killed. */
    virtual bool doKill();
    /** Pauses the work; false (the default) when the job cannot be suspended. */
    virtual bool doSuspend();
    virtual bool doResume();

public:
    /** A readable text for error(); errorText() unless a subclass knows better. */
    virtual QString errorString() const;

    /** 0 when the job succeeded. */
    int error() const;
    QString errorText() const;

    /** Progress in percent, 0 to 100. */
    unsigned long percent() const;

    bool isFinished() const;
    bool isSuspended() const;

    bool isAutoDelete() const;
    /** With @p autoDelete off the caller deletes the finished job. On by default. */
    void setAutoDelete(bool autoDelete);

public Q_SLOTS:
    /** Stops an unfinished job through doKill(); false when it could not be stopped. */
    bool kill(VJob::KillVerbosity verbosity = Quietly);
    bool suspend();
    bool resume();

Q_SIGNALS:
    void finished(VJob *job);
    void result(VJob *job);
    void percentChanged(VJob *job, unsigned long percent);
    void suspended(VJob *job);
    void resumed(VJob *job);

protected:
    void setError(int errorCode);
    void setErrorText(const QString &errorText);

    /** Ends the run: finished(), result() and, with auto-delete, a deferred delete. Once per run. */
    void emitResult();

    /**
     * Begins a new run: clears the finished state, the error and the progress. A job that can
     * be started again (with auto-delete off) calls it from start().
     */
    void beginRun();

    void setPercent(unsigned long percent);
    /** Sets the percentage from an amount of work done out of @p total. */
    void emitPercent(qulonglong processed, qulonglong total);

private:
    void finishJob(bool emitResultSignal);

    Q_DECLARE_PRIVATE(VJob)
    Q_DISABLE_COPY(VJob)
    VJobPrivate *const d_ptr;
};

#endif
