/*
 * Hands out monitors that are shared among callers and made on demand. The source holds only weak
 * references, so a request first tries to revive the existing monitor and calls the create method
 * when none is alive. A contact monitor made by default leans on the all-contacts monitor, which
 * may be created along the way.
 */
#include "basepersonsdatasource.h"

#include <QHash>
#include <QWeakPointer>

#include "defaultcontactmonitor_p.h"

namespace Zelvo
{
class BasePersonsDataSourcePrivate
{
public:
    QWeakPointer<AllContactsMonitor> m_allContactsMonitor;
    QHash<QString, QWeakPointer<ContactMonitor>> m_contactMonitors;
};
}

using namespace Zelvo;

BasePersonsDataSource::BasePersonsDataSource(QObject *parent, const QVariantList &args)
    : QObject(parent)
    , d_ptr(new BasePersonsDataSourcePrivate)
{
    Q_UNUSED(args)
}

BasePersonsDataSource::~BasePersonsDataSource()
{
    delete d_ptr;
}

AllContactsMonitorPtr BasePersonsDataSource::allContactsMonitor()
{
    Q_D(BasePersonsDataSource);
    AllContactsMonitorPtr monitor = d->m_allContactsMonitor.toStrongRef();
    if (!monitor) {
        // If the source returns null, the caller gets a null pointer and the next request tries
        // again.
        monitor = AllContactsMonitorPtr(createAllContactsMonitor());
        d->m_allContactsMonitor = monitor;
    }
    return monitor;
}

ContactMonitorPtr BasePersonsDataSource::contactMonitor(const QString &contactUri)
{
    Q_D(BasePersonsDataSource);
    QWeakPointer<ContactMonitor> &entry = d->m_contactMonitors[contactUri];
    // The strong reference is taken before the test, so a live monitor cannot vanish between the
    // check and the return.
    ContactMonitorPtr monitor = entry.toStrongRef();
    if (!monitor) {
        monitor = ContactMonitorPtr(createContactMonitor(contactUri));
        // createContactMonitor may have rehashed the table, so look the entry up again.
        d->m_contactMonitors[contactUri] = monitor;
    }
    return monitor;
}

ContactMonitor *BasePersonsDataSource::createContactMonitor(const QString &contactUri)
{
    return new DefaultContactMonitor(contactUri, allContactsMonitor());
}

BasePersonsDataSourceV2::BasePersonsDataSourceV2(QObject *parent, const QVariantList &args)
    : BasePersonsDataSource(parent, args)
{
}

BasePersonsDataSourceV2::~BasePersonsDataSourceV2() = default;
