/*
 * Follows a single contact by listening to all notices of its source and passing on those with its
 * own URI. The constructor connects first and then looks for a record that is already there; later
 * notices replace or clear it.
 */
#include "defaultcontactmonitor_p.h"

using namespace Zelvo;

DefaultContactMonitor::DefaultContactMonitor(const QString &contactUri, const AllContactsMonitorPtr &allContactsWatcher)
    : ContactMonitor(contactUri)
    , m_allContactsMonitor(allContactsWatcher)
{
    if (!allContactsWatcher) {
        // A source that failed to make its monitor: nothing to follow, the record stays null.
        return;
    }
    connect(allContactsWatcher.data(), &AllContactsMonitor::contactAdded, this, &DefaultContactMonitor::onContactAdded);
    connect(allContactsWatcher.data(), &AllContactsMonitor::contactRemoved, this, &DefaultContactMonitor::onContactRemoved);
    connect(allContactsWatcher.data(), &AllContactsMonitor::contactChanged, this, &DefaultContactMonitor::onContactChanged);

    const QMap<QString, AbstractContact::Ptr> contacts = allContactsWatcher->contacts();
    const auto it = contacts.constFind(contactUri);
    if (it != contacts.constEnd()) {
        // This signal fires before anyone can connect to the new monitor, so its creator must read
        // contact() for the starting record.
        setContact(it.value());
    }
}

void DefaultContactMonitor::onContactAdded(const QString &contactUri, const AbstractContact::Ptr &contact)
{
    if (contactUri == this->contactUri()) {
        setContact(contact);
    }
}

void DefaultContactMonitor::onContactChanged(const QString &contactUri, const AbstractContact::Ptr &contact)
{
    if (contactUri == this->contactUri()) {
        setContact(contact);
    }
}

void DefaultContactMonitor::onContactRemoved(const QString &contactUri)
{
    if (contactUri == this->contactUri()) {
        // Only the record is cleared. The connections stay, so a contact added later under the
        // same URI is picked up again.
        setContact(AbstractContact::Ptr());
    }
}
