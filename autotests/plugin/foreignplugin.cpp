#include <QObject>
#include <QtPlugin>

// A well-formed Qt plug-in, but of an interface the registry does not load.
class ForeignInterface
{
public:
    virtual ~ForeignInterface() = default;
};
Q_DECLARE_INTERFACE(ForeignInterface, "org.example.Foreign/1.0")

class ForeignPlugin : public QObject, public ForeignInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.example.Foreign/1.0" FILE "foreignplugin.json")
    Q_INTERFACES(ForeignInterface)
};

#include "foreignplugin.moc"
