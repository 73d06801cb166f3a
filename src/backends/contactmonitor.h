#ifndef ZELVO_CONTACTMONITOR_H
#define ZELVO_CONTACTMONITOR_H

#include <QObject>
#include <QSharedPointer>

#include <Zelvo/backends/abstractcontact.h>
#include <Zelvo/backends/zelvobackend_export.h>

namespace Zelvo
{
class ContactMonitorPrivate;

/** Follows one contact, named by its URI, and holds its current record (null while unknown). */
class ZELVOBACKEND_EXPORT ContactMonitor : public QObject
{
    Q_OBJECT
public:
    explicit ContactMonitor(const QString &contactUri);
    ~ContactMonitor() override;

    QString contactUri() const;
    AbstractContact::Ptr contact() const;

Q_SIGNALS:
    /** The record was set, replaced, changed in place or cleared. */
    void contactChanged();

protected:
    /** Stores @p contact and always emits contactChanged(): passing the same record again announces an in-place change. */
    void setContact(const AbstractContact::Ptr &contact);

private:
    Q_DISABLE_COPY(ContactMonitor)
    ContactMonitorPrivate *const d_ptr;
    Q_DECLARE_PRIVATE(ContactMonitor)
};

}

typedef QSharedPointer<Zelvo::ContactMonitor> ContactMonitorPtr;

#endif
