/*
 * Keeps test contacts in a map inside the source and announces changes through the all-contacts
 * monitor while one is alive. The monitor stores nothing itself but reads the source's map, so
 * contacts added while there is no monitor still show in the next one. How the first load ends is
 * decided by m_fetchMode when the monitor is constructed, so a test must set it earlier. Naming a
 * late-contacts file in the environment switches to manual mode, and timers then feed the contacts
 * in and end the load.
 */
#include "fakedatasource.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

using namespace Zelvo;

int FakeContact::s_destroyed = 0;
int FakeAllContactsMonitor::s_destroyed = 0;
int FakeDataSource::s_created = 0;
int FakeDataSource::s_destroyed = 0;

FakeContact::FakeContact(FakeDataSource *source, const QString &uri, const QVariantMap &properties)
    : m_properties(properties)
    , m_uri(uri)
    , m_source(source)
{
}

FakeContact::~FakeContact()
{
    ++s_destroyed;
}

QVariant FakeContact::customProperty(const QString &key) const
{
    return m_properties.value(key);
}

bool FakeContact::setCustomProperty(const QString &key, const QVariant &value)
{
    if (!m_editable) {
        return false;
    }
    m_properties.insert(key, value);
    // The value is stored before the signal, so receivers read the new one. A contact may outlive
    // its source; m_source is then null and the edit succeeds silently.
    if (m_source && m_source->m_monitor) {
        Q_EMIT m_source->m_monitor->contactChanged(m_uri, AbstractContact::Ptr(this));
    }
    return true;
}

FakeAllContactsMonitor::FakeAllContactsMonitor(FakeDataSource *source)
    : m_source(source)
{
    switch (source->m_fetchMode) {
    case FakeDataSource::FetchMode::InConstructor:
        emitInitialFetchComplete(source->m_fetchSuccess);
        break;
    case FakeDataSource::FetchMode::Queued:
        // The success flag is copied now, so changing m_fetchSuccess before the event loop runs
        // has no effect on this load.
        QMetaObject::invokeMethod(this, "emitInitialFetchComplete", Qt::QueuedConnection, Q_ARG(bool, source->m_fetchSuccess));
        break;
    case FakeDataSource::FetchMode::Manual:
        break;
    }
}

FakeAllContactsMonitor::~FakeAllContactsMonitor()
{
    ++s_destroyed;
}

QMap<QString, AbstractContact::Ptr> FakeAllContactsMonitor::contacts()
{
    return m_source ? m_source->m_contacts : QMap<QString, AbstractContact::Ptr>();
}

FakeDataSource::FakeDataSource(QObject *parent, const QVariantList &args)
    : BasePersonsDataSourceV2(parent, args)
    , m_id(args.isEmpty() ? QStringLiteral("fake") : args.first().toString())
{
    ++s_created;
    loadContactsFile(qEnvironmentVariable("ZELVO_FAKE_CONTACTS"));
    m_lateContactsFile = qEnvironmentVariable("ZELVO_FAKE_LATE_CONTACTS");
    if (!m_lateContactsFile.isEmpty()) {
        // Keeps the monitor's constructor from ending the load; addLateContacts() ends it after
        // the last contact.
        m_fetchMode = FetchMode::Manual;
    }
}

void FakeDataSource::loadContactsFile(const QString &path)
{
    if (path.isEmpty()) {
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "FakeDataSource: cannot read" << path;
        return;
    }
    // Broken JSON gives an empty object, so such a file adds nothing and, unlike an unreadable
    // one, gives no warning.
    const QJsonObject contacts = QJsonDocument::fromJson(file.readAll()).object();
    QMap<QString, QVariantMap> map;
    for (auto it = contacts.constBegin(); it != contacts.constEnd(); ++it) {
        map.insert(it.key(), it.value().toObject().toVariantMap());
    }
    addFakeContactsSilently(map);
}

FakeDataSource::~FakeDataSource()
{
    ++s_destroyed;
}

QString FakeDataSource::sourcePluginId() const
{
    return m_id;
}

AllContactsMonitor *FakeDataSource::createAllContactsMonitor()
{
    ++m_createAllContactsMonitorCalls;
    auto *monitor = new FakeAllContactsMonitor(this);
    m_monitor = monitor;
    if (!m_lateContactsFile.isEmpty()) {
        // The monitor is the timer's context object, so the pending call is dropped if the monitor
        // is destroyed first.
        QTimer::singleShot(0, monitor, [this] {
            addLateContacts();
        });
    }
    return monitor;
}

bool FakeDataSource::addContact(const QVariantMap &properties)
{
    // Counted and recorded before the refusal below, so tests also see the calls that were turned
    // down.
    ++m_addContactCalls;
    m_addedProperties.append(properties);
    if (!m_acceptAdd) {
        return false;
    }
    QString uri;
    do {
        uri = m_id + QStringLiteral("://") + QString::number(m_nextId++);
    } while (m_contacts.contains(uri));
    addFakeContact(uri, properties);
    return true;
}

bool FakeDataSource::deleteContact(const QString &uri)
{
    ++m_deleteContactCalls;
    m_deletedUris.append(uri);
    if (!m_acceptDelete) {
        return false;
    }
    return removeFakeContact(uri);
}

AbstractContact::Ptr FakeDataSource::addFakeContact(const QString &uri, const QVariantMap &properties)
{
    AbstractContact::Ptr contact(new FakeContact(this, uri, properties));
    addFakeRecord(uri, contact);
    return contact;
}

void FakeDataSource::addFakeRecord(const QString &uri, const AbstractContact::Ptr &record)
{
    // Stored before the signal, so a receiver that calls contacts() already finds the record. A
    // record already under this URI is replaced, and still reported as added.
    m_contacts.insert(uri, record);
    if (m_monitor) {
        Q_EMIT m_monitor->contactAdded(uri, record);
    }
}

void FakeDataSource::addFakeContactsSilently(const QMap<QString, QVariantMap> &contacts)
{
    for (auto it = contacts.constBegin(); it != contacts.constEnd(); ++it) {
        m_contacts.insert(it.key(), AbstractContact::Ptr(new FakeContact(this, it.key(), it.value())));
    }
}

bool FakeDataSource::changeFakeContact(const QString &uri, const QString &key, const QVariant &value)
{
    const AbstractContact::Ptr contact = m_contacts.value(uri);
    // Null for an unknown URI as well as for a record of another class, such as
    // FakeReadOnlyContact; both return false without a signal.
    auto *fake = dynamic_cast<FakeContact *>(contact.data());
    if (!fake) {
        return false;
    }
    // Writes the map directly, past the m_editable check in setCustomProperty(), so a test can
    // change a contact that refuses edits.
    fake->m_properties.insert(key, value);
    if (m_monitor) {
        Q_EMIT m_monitor->contactChanged(uri, contact);
    }
    return true;
}

bool FakeDataSource::removeFakeContact(const QString &uri)
{
    if (!m_contacts.remove(uri)) {
        return false;
    }
    if (m_monitor) {
        Q_EMIT m_monitor->contactRemoved(uri);
    }
    return true;
}

void FakeDataSource::addLateContacts()
{
    // A first load that is still going on well after its first contacts came: one contact at
    // a time, the pause between them, then the end of the load.
    if (m_lateContacts.isEmpty()) {
        QFile file(m_lateContactsFile);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "FakeDataSource: cannot read" << m_lateContactsFile;
        }
        m_lateContacts = QJsonDocument::fromJson(file.readAll()).object();
        // Also reached when the file could not be opened, since nothing is read from it then. The
        // load still ends, so that nobody waits for it forever.
        if (m_lateContacts.isEmpty()) {
            finishInitialFetch(true);
            return;
        }
    }
    const auto first = m_lateContacts.begin();
    addFakeContact(first.key(), first.value().toObject().toVariantMap());
    m_lateContacts.erase(first);
    // The load ends together with the last contact, without another pause: three contacts 100 ms
    // apart come at about 0, 100 and 200 ms, and the load ends at 200.
    if (m_lateContacts.isEmpty()) {
        finishInitialFetch(true);
        return;
    }
    QTimer::singleShot(qEnvironmentVariableIntValue("ZELVO_FAKE_LATE_MS"), m_monitor.data(), [this] {
        addLateContacts();
    });
}

void FakeDataSource::finishInitialFetch(bool success)
{
    if (m_monitor) {
        m_monitor->emitInitialFetchComplete(success);
    }
}

QMap<QString, AbstractContact::Ptr> FakeDataSource::fakeContacts() const
{
    return m_contacts;
}

FakeAllContactsMonitor *FakeDataSource::liveMonitor() const
{
    return m_monitor;
}
