#ifndef ZELVO_BASEPERSONSDATASOURCE_H
#define ZELVO_BASEPERSONSDATASOURCE_H

#include <QObject>
#include <QVariant>

#include <Zelvo/backends/allcontactsmonitor.h>
#include <Zelvo/backends/contactmonitor.h>
#include <Zelvo/backends/zelvobackend_export.h>

namespace Zelvo
{
class BasePersonsDataSourcePrivate;

/**
 * Base of every contact source. A source names itself (sourcePluginId(), also the scheme of
 * its contact URIs) and makes its all-contacts monitor; the base hands out shared monitors and
 * keeps only weak references, so a monitor lives exactly as long as somebody holds it.
 *
 * A source shipped as a plug-in declares its factory in its .cpp file:
 * @code
 * #include <Zelvo/platform/vpluginfactory.h>
 * class MySource : public Zelvo::BasePersonsDataSource { ... };  // constructor (QObject *, const QVariantList &)
 * V_PLUGIN_CLASS_WITH_JSON(MySource, "mysource.json")
 * #include "mysource.moc"
 * @endcode
 */
class ZELVOBACKEND_EXPORT BasePersonsDataSource : public QObject
{
    Q_OBJECT
public:
    BasePersonsDataSource(QObject *parent = nullptr, const QVariantList &args = QVariantList());
    ~BasePersonsDataSource() override;

    /** The source's shared all-contacts monitor, made on demand. */
    AllContactsMonitorPtr allContactsMonitor();

    /** The shared monitor of one contact, made on demand. */
    ContactMonitorPtr contactMonitor(const QString &contactUri);

    /** The source's identifier: its registry key and the scheme of its contact URIs. */
    virtual QString sourcePluginId() const = 0;

protected:
    /** Called whenever no all-contacts monitor is alive; the base takes ownership. */
    virtual AllContactsMonitor *createAllContactsMonitor() = 0;

    /** Default: a monitor that filters allContactsMonitor() by URI (and keeps it alive). */
    virtual ContactMonitor *createContactMonitor(const QString &contactUri);

private:
    Q_DISABLE_COPY(BasePersonsDataSource)
    BasePersonsDataSourcePrivate *const d_ptr;
    Q_DECLARE_PRIVATE(BasePersonsDataSource)
};

/** A source that can also create and delete contacts. */
class ZELVOBACKEND_EXPORT BasePersonsDataSourceV2 : public BasePersonsDataSource
{
    Q_OBJECT
public:
    BasePersonsDataSourceV2(QObject *parent = nullptr, const QVariantList &args = QVariantList());
    ~BasePersonsDataSourceV2() override;

    /** Creates a contact from property keys and values; it then arrives through the monitors. */
    virtual bool addContact(const QVariantMap &properties) = 0;

    /** Deletes the contact if this source holds it; false for a URI it does not hold. */
    virtual bool deleteContact(const QString &uri) = 0;
};

}

#endif
