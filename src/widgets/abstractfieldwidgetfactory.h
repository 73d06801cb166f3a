#ifndef ZELVO_ABSTRACTFIELDWIDGETFACTORY_H
#define ZELVO_ABSTRACTFIELDWIDGETFACTORY_H

#include <QObject>

#include <Zelvo/widgets/zelvowidgets_export.h>

class QWidget;

namespace Zelvo
{
class PersonData;

/**
 * Knows one kind of person detail: gives a row label and builds the widget that shows the
 * person's value, for PersonDetailsView.
 *
 * Besides the factories built into the library, PersonDetailsView loads one factory from each
 * plug-in in the plug-in folder "zelvo/widgets" (below each of Qt's library paths and below
 * Zelvo's installed plug-in folder). Such a plug-in is a Qt MODULE library with a JSON
 * metadata file holding at least "Id", "Name" and "Description" (and its own "Version"), and a
 * factory class with the constructor the plug-in layer calls:
 * @code
 * // myfield.json: {"Id": "myfield", "Name": "My field", "Description": "Shows my field", "Version": "1.0"}
 * #include <Zelvo/platform/vpluginfactory.h>
 * #include <Zelvo/widgets/abstractfieldwidgetfactory.h>
 *
 * class MyFieldFactory : public Zelvo::AbstractFieldWidgetFactory
 * {
 *     Q_OBJECT
 * public:
 *     MyFieldFactory(QObject *parent, const QVariantList &args)
 *         : AbstractFieldWidgetFactory(parent) { Q_UNUSED(args) }
 *     QString label() const override { return QStringLiteral("My field"); }
 *     QWidget *createDetailsWidget(const Zelvo::PersonData &person, QWidget *parent) const override;
 * };
 *
 * V_PLUGIN_CLASS_WITH_JSON(MyFieldFactory, "myfield.json")
 * #include "myfield.moc"
 * @endcode
 * The labels a factory makes show contact data, which comes from outside: set them to
 * Qt::PlainText so that a name such as "<img src=...>" is shown, not rendered.
 */
class ZELVOWIDGETS_EXPORT AbstractFieldWidgetFactory : public QObject
{
    Q_OBJECT
public:
    explicit AbstractFieldWidgetFactory(QObject *parent = nullptr);
    ~AbstractFieldWidgetFactory() override;

    /** The row label, without a trailing colon. */
    virtual QString label() const = 0;

    /** The factory's weight; rows keep the order in which factories were added. */
    virtual int sortWeight() const;

    /**
     * A new widget showing @p person's value, with @p parent as its parent, or null when the
     * person has nothing to show. @p person lives only for the duration of the call: keep no
     * reference to it.
     */
    virtual QWidget *createDetailsWidget(const PersonData &person, QWidget *parent) const = 0;
};
} // namespace Zelvo

#endif
