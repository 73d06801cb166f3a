#ifndef ZELVO_ALLCONTACTSMONITOR_H
#define ZELVO_ALLCONTACTSMONITOR_H

#include <QMap>
#include <QObject>
#include <QSharedPointer>

#include <Zelvo/backends/abstractcontact.h>
#include <Zelvo/backends/zelvobackend_export.h>

namespace Zelvo
{
class AllContactsMonitorPrivate;

/**
 * Reports every contact of one source: the current set, later additions, changes and
 * removals, and the end of the first load. A source subclasses it.
 *
 * A source whose contacts are ready at once may end its first load inside its constructor,
 * so listeners ask isInitialFetchComplete() before connecting to initialFetchComplete().
 */
class ZELVOBACKEND_EXPORT AllContactsMonitor : public QObject
{
    Q_OBJECT
public:
    AllContactsMonitor();
    ~AllContactsMonitor() override;

    /** Every contact the source currently holds, by contact URI. */
    virtual QMap<QString, AbstractContact::Ptr> contacts();

    bool isInitialFetchComplete() const;
    bool initialFetchSuccess() const;

Q_SIGNALS:
    void contactChanged(const QString &contactUri, const Zelvo::AbstractContact::Ptr &contact);
    void contactAdded(const QString &contactUri, const Zelvo::AbstractContact::Ptr &contact);
    void contactRemoved(const QString &contactUri);
    void initialFetchComplete(bool success);
    /**
     * The source reports several contacts at once (a part of its first load, say), until
     * contactsBatchFinished(), possibly over several turns of the event loop. Every notice
     * still comes through its own signal in its order; a listener may gather them meanwhile,
     * for example to insert rows in one run.
     */
    void contactsBatchStarted();
    void contactsBatchFinished();

protected Q_SLOTS:
    /** Ends the first load; the flags are set before the signal is emitted. */
    void emitInitialFetchComplete(bool success);

private:
    Q_DISABLE_COPY(AllContactsMonitor)
    AllContactsMonitorPrivate *const d_ptr;
    Q_DECLARE_PRIVATE(AllContactsMonitor)
};

}

typedef QSharedPointer<Zelvo::AllContactsMonitor> AllContactsMonitorPtr;

#endif
