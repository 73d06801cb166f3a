#ifndef ZELVO_COREFIELDSPLUGIN_P_H
#define ZELVO_COREFIELDSPLUGIN_P_H

#include "abstractfieldwidgetfactory.h"

namespace Zelvo
{
/** Shows one contact property of the person as text; its label is the key itself. */
class CoreFieldsPlugin : public AbstractFieldWidgetFactory
{
public:
    explicit CoreFieldsPlugin(const QString &field);
    ~CoreFieldsPlugin() override;

    QString label() const override;
    int sortWeight() const override;
    QWidget *createDetailsWidget(const PersonData &person, QWidget *parent) const override;

private:
    QString m_field;
};
} // namespace Zelvo

#endif
