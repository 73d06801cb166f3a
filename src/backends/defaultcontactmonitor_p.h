#ifndef ZELVO_DEFAULTCONTACTMONITOR_P_H
#define ZELVO_DEFAULTCONTACTMONITOR_P_H

#include "allcontactsmonitor.h"
#include "contactmonitor.h"
#include "zelvobackend_export.h"

/** The contact monitor of every source that supplies none: it filters its source's all-contacts monitor by URI. */
class ZELVOBACKEND_EXPORT DefaultContactMonitor : public Zelvo::ContactMonitor
{
    Q_OBJECT
public:
    DefaultContactMonitor(const QString &contactUri, const AllContactsMonitorPtr &allContactsWatcher);

private Q_SLOTS:
    void onContactAdded(const QString &contactUri, const Zelvo::AbstractContact::Ptr &contact);
    void onContactChanged(const QString &contactUri, const Zelvo::AbstractContact::Ptr &contact);
    void onContactRemoved(const QString &contactUri);

private:
    // Strong on purpose: the all-contacts monitor lives as long as any contact monitor built on it.
    AllContactsMonitorPtr m_allContactsMonitor;
};

#endif
