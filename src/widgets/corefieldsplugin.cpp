#include "corefieldsplugin_p.h"

#include <QLabel>

#include "persondata.h"

namespace Zelvo
{
CoreFieldsPlugin::CoreFieldsPlugin(const QString &field)
    : AbstractFieldWidgetFactory(nullptr)
    , m_field(field)
{
}

CoreFieldsPlugin::~CoreFieldsPlugin() = default;

QString CoreFieldsPlugin::label() const
{
    return m_field;
}

int CoreFieldsPlugin::sortWeight() const
{
    return 1;
}

QWidget *CoreFieldsPlugin::createDetailsWidget(const PersonData &person, QWidget *parent) const
{
    // E-mail addresses get a row of their own, one line per address.
    if (m_field == QLatin1String("email")) {
        return nullptr;
    }
    const QString text = person.contactCustomProperty(m_field).toString();
    if (text.isEmpty()) {
        return nullptr;
    }
    auto *label = new QLabel(parent);
    // Contact data comes from outside: shown as rich text, a value could load any file as an image.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}
} // namespace Zelvo
