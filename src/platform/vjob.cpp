#include "vjob.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QPointer>

// The platform layer sits below the core library, so it logs under the core library's category
// name through a category of its own (not exported, so the two never clash).
Q_LOGGING_CATEGORY(VJOB_LOG, "org.vantle.zelvo", QtWarningMsg)

class VJobPrivate
{
public:
    QString m_errorText;
    int m_error = VJob::NoError;
    unsigned long m_percent = 0;
    bool m_finished = false;
    bool m_suspended = false;
    bool m_autoDelete = true;
};

VJob::VJob(QObject *parent)
    : QObject(parent)
    , d_ptr(new VJobPrivate)
{
}

VJob::~VJob()
{
    delete d_ptr;
}

bool VJob::doKill()
{
    return false;
}

bool VJob::doSuspend()
{
    return false;
}

bool VJob::doResume()
{
    return false;
}

QString VJob::errorString() const
{
    Q_D(const VJob);
    if (!d->m_errorText.isEmpty() || d->m_error == NoError) {
        return d->m_errorText;
    }
    if (d->m_error == KilledJobError) {
        return QStringLiteral("The job was killed");
    }
    return QStringLiteral("Error %1").arg(d->m_error);
}

int VJob::error() const
{
    Q_D(const VJob);
    return d->m_error;
}

QString VJob::errorText() const
{
    Q_D(const VJob);
    return d->m_errorText;
}

unsigned long VJob::percent() const
{
    Q_D(const VJob);
    return d->m_percent;
}

bool VJob::isFinished() const
{
    Q_D(const VJob);
    return d->m_finished;
}

bool VJob::isSuspended() const
{
    Q_D(const VJob);
    return d->m_suspended;
}

bool VJob::isAutoDelete() const
{
    Q_D(const VJob);
    return d->m_autoDelete;
}

void VJob::setAutoDelete(bool autoDelete)
{
    Q_D(VJob);
    d->m_autoDelete = autoDelete;
}

bool VJob::kill(KillVerbosity verbosity)
{
    Q_D(VJob);
    if (d->m_finished) {
        return false;
    }
    if (!doKill()) {
        return false;
    }
    setError(KilledJobError);
    finishJob(verbosity == EmitResult);
    return true;
}

bool VJob::suspend()
{
    Q_D(VJob);
    if (d->m_finished || d->m_suspended || !doSuspend()) {
        return false;
    }
    d->m_suspended = true;
    Q_EMIT suspended(this);
    return true;
}

bool VJob::resume()
{
    Q_D(VJob);
    if (d->m_finished || !d->m_suspended || !doResume()) {
        return false;
    }
    d->m_suspended = false;
    Q_EMIT resumed(this);
    return true;
}

void VJob::setError(int errorCode)
{
    Q_D(VJob);
    d->m_error = errorCode;
}

void VJob::setErrorText(const QString &errorText)
{
    Q_D(VJob);
    d->m_errorText = errorText;
}

void VJob::emitResult()
{
    Q_D(VJob);
    if (d->m_finished) {
        // A second result would reach handlers that may already have let go of the job.
        qCWarning(VJOB_LOG) << "VJob::emitResult called twice on" << this;
        return;
    }
    finishJob(true);
}

void VJob::beginRun()
{
    Q_D(VJob);
    d->m_finished = false;
    d->m_suspended = false;
    d->m_error = NoError;
    d->m_errorText.clear();
    setPercent(0);
}

void VJob::setPercent(unsigned long percent)
{
    Q_D(VJob);
    percent = qMin(percent, 100UL);
    if (d->m_percent != percent) {
        d->m_percent = percent;
        Q_EMIT percentChanged(this, percent);
    }
}

void VJob::emitPercent(qulonglong processed, qulonglong total)
{
    if (total == 0) {
        return;
    }
    setPercent(static_cast<unsigned long>(qMin(processed, total) * 100 / total));
}

void VJob::finishJob(bool emitResultSignal)
{
    Q_D(VJob);
    d->m_finished = true;
    // A handler may delete the job outright; nothing of it may be touched after that.
    QPointer<VJob> guard(this);
    Q_EMIT finished(this);
    if (guard && emitResultSignal) {
        Q_EMIT result(this);
    }
    // Deferred: handlers up the stack, and the code that called emitResult(), still hold it.
    if (guard && d->m_autoDelete) {
        deleteLater();
    }
}
