#include "platform/vpluginfactory.h"

// Speaks the right plug-in interface but makes an object of the wrong class.
class NotADataSource : public QObject
{
    Q_OBJECT
public:
    NotADataSource(QObject *parent, const QVariantList &)
        : QObject(parent)
    {
    }
};

V_PLUGIN_CLASS_WITH_JSON(NotADataSource, "wrongclass.json")

#include "wrongclassplugin.moc"
