#ifndef ZELVO_FAKEDATASOURCE_H
#define ZELVO_FAKEDATASOURCE_H

#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QVariantMap>

#include "backends/abstracteditablecontact.h"
#include "backends/basepersonsdatasource.h"

// An in-memory contact source for tests. Contacts live in the source, so a fresh monitor
// (made after every holder let go) sees them again.

class FakeDataSource;

class FakeContact : public Zelvo::AbstractEditableContact
{
public:
    FakeContact(FakeDataSource *source, const QString &uri, const QVariantMap &properties);
    ~FakeContact() override;

    QVariant customProperty(const QString &key) const override;
    bool setCustomProperty(const QString &key, const QVariant &value) override;

    QVariantMap m_properties;
    QString m_uri;
    QPointer<FakeDataSource> m_source;
    bool m_editable = true;
    static int s_destroyed;
};

/** A record that cannot be edited, for tests of editability. */
class FakeReadOnlyContact : public Zelvo::AbstractContact
{
public:
    explicit FakeReadOnlyContact(const QVariantMap &properties)
        : m_properties(properties)
    {
    }
    QVariant customProperty(const QString &key) const override
    {
        return m_properties.value(key);
    }
    QVariantMap m_properties;
};

class FakeAllContactsMonitor : public Zelvo::AllContactsMonitor
{
    Q_OBJECT
public:
    explicit FakeAllContactsMonitor(FakeDataSource *source);
    ~FakeAllContactsMonitor() override;
    QMap<QString, Zelvo::AbstractContact::Ptr> contacts() override;

    // Public so tests can end the first load by hand.
    using Zelvo::AllContactsMonitor::emitInitialFetchComplete;

    static int s_destroyed;

private:
    QPointer<FakeDataSource> m_source;
};

class FakeDataSource : public Zelvo::BasePersonsDataSourceV2
{
    Q_OBJECT
public:
    /** When the first load of a new all-contacts monitor ends. */
    enum class FetchMode
    {
        InConstructor, // inside the monitor's constructor, before anybody connects
        Queued, // from the event loop
        Manual, // when the test calls finishInitialFetch()
    };

    /** args[0], when given, is the identifier (default "fake"). */
    FakeDataSource(QObject *parent = nullptr, const QVariantList &args = QVariantList());
    ~FakeDataSource() override;

    QString sourcePluginId() const override;
    bool addContact(const QVariantMap &properties) override;
    bool deleteContact(const QString &uri) override;

    // Test controls. Changes are reported through the live all-contacts monitor, if any.
    Zelvo::AbstractContact::Ptr addFakeContact(const QString &uri, const QVariantMap &properties);
    /** Adds a record made by the test (for example a FakeReadOnlyContact) under @p uri. */
    void addFakeRecord(const QString &uri, const Zelvo::AbstractContact::Ptr &record);
    /**
     * Adds the contacts of a JSON file without signals: an object from contact URI to an
     * object of properties (lists for the "all-" keys). Every new source reads the file named
     * by the environment variable ZELVO_FAKE_CONTACTS, so a test can fill the plug-in of a
     * program it starts. With ZELVO_FAKE_LATE_CONTACTS naming another such file, a new
     * monitor adds that file's contacts one by one from the event loop, ZELVO_FAKE_LATE_MS
     * milliseconds apart, and only then ends its first load.
     */
    void loadContactsFile(const QString &path);
    /** Adds many contacts without signals (for building large sources). */
    void addFakeContactsSilently(const QMap<QString, QVariantMap> &contacts);
    bool changeFakeContact(const QString &uri, const QString &key, const QVariant &value);
    bool removeFakeContact(const QString &uri);
    void finishInitialFetch(bool success = true);
    QMap<QString, Zelvo::AbstractContact::Ptr> fakeContacts() const;
    FakeAllContactsMonitor *liveMonitor() const;

    FetchMode m_fetchMode = FetchMode::InConstructor;
    bool m_fetchSuccess = true;
    bool m_acceptAdd = true;
    bool m_acceptDelete = true;
    int m_createAllContactsMonitorCalls = 0;
    int m_addContactCalls = 0;
    int m_deleteContactCalls = 0;
    QList<QVariantMap> m_addedProperties;
    QStringList m_deletedUris;
    static int s_created;
    static int s_destroyed;

protected:
    Zelvo::AllContactsMonitor *createAllContactsMonitor() override;

private:
    friend class FakeContact;
    friend class FakeAllContactsMonitor;
    void addLateContacts();

    QString m_id;
    QMap<QString, Zelvo::AbstractContact::Ptr> m_contacts;
    QPointer<FakeAllContactsMonitor> m_monitor;
    QString m_lateContactsFile;
    QJsonObject m_lateContacts;
    int m_nextId = 1;
};

#endif
