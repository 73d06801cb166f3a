/*
 * Keeps the outcome of a source's first load and announces its end.
 */
#include "allcontactsmonitor.h"

namespace Zelvo
{
class AllContactsMonitorPrivate
{
public:
    bool m_initialFetchDone = false;
    bool m_initialFetchSucccess = false;
};
}

using namespace Zelvo;

AllContactsMonitor::AllContactsMonitor()
    : QObject(nullptr)
    , d_ptr(new AllContactsMonitorPrivate)
{
}

AllContactsMonitor::~AllContactsMonitor()
{
    delete d_ptr;
}

// The base holds no contacts; a source overrides this to expose its own.
QMap<QString, AbstractContact::Ptr> AllContactsMonitor::contacts()
{
    return {};
}

bool AllContactsMonitor::isInitialFetchComplete() const
{
    Q_D(const AllContactsMonitor);
    return d->m_initialFetchDone;
}

// False also while the load is still running, so only isInitialFetchComplete() tells a failure
// from an unfinished load.
bool AllContactsMonitor::initialFetchSuccess() const
{
    Q_D(const AllContactsMonitor);
    return d->m_initialFetchSucccess;
}

void AllContactsMonitor::emitInitialFetchComplete(bool success)
{
    Q_D(AllContactsMonitor);
    d->m_initialFetchSucccess = success;
    d->m_initialFetchDone = true;
    Q_EMIT initialFetchComplete(success);
}
