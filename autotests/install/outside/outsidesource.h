/*
 * A minimal contact source that hands out a plain AllContactsMonitor; its id is a public member,
 * so a caller can rename an instance before registering it.
 */
#include <Zelvo/backends/allcontactsmonitor.h>
#include <Zelvo/backends/basepersonsdatasource.h>

class OutsideSource : public Zelvo::BasePersonsDataSource
{
    Q_OBJECT
public:
    OutsideSource(QObject *parent, const QVariantList &args)
        : Zelvo::BasePersonsDataSource(parent, args)
    {
    }
    QString sourcePluginId() const override
    {
        return m_id;
    }
    QString m_id = QStringLiteral("outsideplugin");

protected:
    Zelvo::AllContactsMonitor *createAllContactsMonitor() override
    {
        return new Zelvo::AllContactsMonitor;
    }
};
