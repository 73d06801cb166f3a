#ifndef ZELVO_EMAILDETAILSWIDGET_P_H
#define ZELVO_EMAILDETAILSWIDGET_P_H

#include "abstractfieldwidgetfactory.h"

namespace Zelvo
{
/** Lists every e-mail address of the person, one per line. */
class EmailFieldsPlugin : public AbstractFieldWidgetFactory
{
public:
    EmailFieldsPlugin();
    ~EmailFieldsPlugin() override;

    QString label() const override;
    int sortWeight() const override;
    QWidget *createDetailsWidget(const PersonData &person, QWidget *parent) const override;
};
} // namespace Zelvo

#endif
