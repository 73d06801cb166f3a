/*
 * Stores one contact's URI and current record, and signals whenever a subclass sets the record.
 */
#include "contactmonitor.h"

namespace Zelvo
{
class ContactMonitorPrivate
{
public:
    QString m_contactUri;
    AbstractContact::Ptr m_contact;
};
}

using namespace Zelvo;

ContactMonitor::ContactMonitor(const QString &contactUri)
    : QObject(nullptr)
    , d_ptr(new ContactMonitorPrivate)
{
    d_ptr->m_contactUri = contactUri;
}

ContactMonitor::~ContactMonitor()
{
    delete d_ptr;
}

QString ContactMonitor::contactUri() const
{
    Q_D(const ContactMonitor);
    return d->m_contactUri;
}

AbstractContact::Ptr ContactMonitor::contact() const
{
    Q_D(const ContactMonitor);
    return d->m_contact;
}

void ContactMonitor::setContact(const AbstractContact::Ptr &contact)
{
    Q_D(ContactMonitor);
    // Compares pointers, not contents: a record changed in place counts as the same one, which is
    // why the signal stands outside this test.
    if (d->m_contact != contact) {
        d->m_contact = contact;
    }
    Q_EMIT contactChanged();
}
