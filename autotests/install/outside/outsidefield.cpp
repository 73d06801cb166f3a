// A field widget plug-in written as <Zelvo/widgets/abstractfieldwidgetfactory.h> says.
#include <QLabel>

#include <Zelvo/persondata.h>
#include <Zelvo/platform/vpluginfactory.h>
#include <Zelvo/widgets/abstractfieldwidgetfactory.h>

class OutsideField : public Zelvo::AbstractFieldWidgetFactory
{
    Q_OBJECT
public:
    OutsideField(QObject *parent, const QVariantList &args)
        : AbstractFieldWidgetFactory(parent)
    {
        Q_UNUSED(args)
    }
    // The install check compares this text exactly, so changing it here means changing it there.
    QString label() const override
    {
        return QStringLiteral("Outside field");
    }
    QWidget *createDetailsWidget(const Zelvo::PersonData &person, QWidget *parent) const override
    {
        auto *label = new QLabel(parent);
        // A name is contact data: under QLabel's default automatic format, one that looks like
        // markup would be drawn as rich text instead of shown as it is.
        label->setTextFormat(Qt::PlainText);
        label->setText(person.name());
        return label;
    }
};

V_PLUGIN_CLASS_WITH_JSON(OutsideField, "outsidefield.json")
#include "outsidefield.moc"
