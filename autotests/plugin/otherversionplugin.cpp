#include <QObject>
#include <QtPlugin>

// What a plug-in built against another version of Zelvo's plug-in interface carries: the
// same interface name with another version (or, from before versions, none). Built twice,
// with ZELVO_TEST_IID set to each.
class OtherVersionPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ZELVO_TEST_IID FILE "otherversion.json")
};

#include "otherversionplugin.moc"
