/*
 * Connects the contacts data source interface to folders of vCard files: it works out which
 * folders to use, builds the monitor over them, and passes adding and deleting on to that monitor.
 * The casts in addContact() and deleteContact() rely on createAllContactsMonitor() being what
 * makes the monitor.
 */
#include "vcarddatasource.h"

#include <QDir>
#include <QStandardPaths>

#include "vcardallcontactsmonitor.h"

namespace Zelvo
{
VCardDataSource::VCardDataSource(QObject *parent, const QVariantList &args)
    : BasePersonsDataSourceV2(parent, args)
{
}

VCardDataSource::~VCardDataSource() = default;

QString VCardDataSource::sourcePluginId() const
{
    return QStringLiteral("vcard");
}

QStringList VCardDataSource::folders()
{
    QStringList result;
    const QString list = qEnvironmentVariable("ZELVO_VCARD_DIRS");
    const QStringList given = list.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : given) {
        // Made absolute and cleaned so that two spellings of one folder, such as /a/b/ and /a/./b,
        // count as duplicates below.
        result.append(QDir::cleanPath(QDir(folder).absolutePath()));
    }
    // Also reached when the variable holds nothing but colons, since empty parts are skipped.
    if (result.isEmpty()) {
        result.append(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1String("/zelvo/vcards"));
    }
    result.removeDuplicates();
    return result;
}

AllContactsMonitor *VCardDataSource::createAllContactsMonitor()
{
    return new VCardAllContactsMonitor(folders());
}

bool VCardDataSource::addContact(const QVariantMap &properties)
{
    const AllContactsMonitorPtr monitor = allContactsMonitor();
    return static_cast<VCardAllContactsMonitor *>(monitor.data())->addContact(properties);
}

bool VCardDataSource::deleteContact(const QString &uri)
{
    if (!uri.startsWith(QLatin1String("vcard:"))) {
        return false;
    }
    const AllContactsMonitorPtr monitor = allContactsMonitor();
    return static_cast<VCardAllContactsMonitor *>(monitor.data())->deleteContact(uri);
}

}
