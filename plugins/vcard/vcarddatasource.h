#ifndef ZELVO_VCARDDATASOURCE_H
#define ZELVO_VCARDDATASOURCE_H

#include "backends/basepersonsdatasource.h"

namespace Zelvo
{
/**
 * Contacts kept as vCard files, one folder per address book: the folders of
 * ZELVO_VCARD_DIRS (colon-separated), else GenericDataLocation/zelvo/vcards. The folders
 * are looked up whenever a new all-contacts monitor is made.
 */
class VCardDataSource : public BasePersonsDataSourceV2
{
    Q_OBJECT
public:
    VCardDataSource(QObject *parent = nullptr, const QVariantList &args = QVariantList());
    ~VCardDataSource() override;

    QString sourcePluginId() const override;
    bool addContact(const QVariantMap &properties) override;
    bool deleteContact(const QString &uri) override;

    static QStringList folders();

protected:
    AllContactsMonitor *createAllContactsMonitor() override;
};

}

#endif
