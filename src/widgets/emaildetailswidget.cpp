/*
 * Builds the e-mail row of a person's details: a container with one label per address, stacked
 * vertically, or null when the person has no address.
 */
#include "emaildetailswidget_p.h"

#include <QLabel>
#include <QVBoxLayout>

#include "persondata.h"
#include "vlocalizedstring.h"

namespace Zelvo
{
EmailFieldsPlugin::EmailFieldsPlugin()
    : AbstractFieldWidgetFactory(nullptr)
{
}

EmailFieldsPlugin::~EmailFieldsPlugin() = default;

QString EmailFieldsPlugin::label() const
{
    return vi18ndc("zelvo5", "E-mail field label", "E-mail").toString();
}

int EmailFieldsPlugin::sortWeight() const
{
    return 50;
}

QWidget *EmailFieldsPlugin::createDetailsWidget(const PersonData &person, QWidget *parent) const
{
    const QStringList addresses = person.allEmails();
    if (addresses.isEmpty()) {
        // Returns before the container exists, so no empty widget is left behind in the parent.
        return nullptr;
    }
    // The parent owns the container and the container owns its labels, so deleting the container
    // removes the whole row.
    auto *container = new QWidget(parent);
    auto *layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const QString &address : addresses) {
        auto *label = new QLabel(container);
        // Contact data comes from outside: never rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(address);
        layout->addWidget(label);
    }
    return container;
}
} // namespace Zelvo
