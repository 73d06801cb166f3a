/*
 * Turns a person's phone numbers into one selectable label for the details view.
 * createDetailsWidget() collects the raw texts from the contact's properties and passes them
 * through formatted(), which trims them, rewrites those that parse and drops repeats. When nothing
 * is left, no widget is made.
 */
#include "phonenumbersfield.h"

#include <QLabel>

#include <phonenumbers/phonenumberutil.h>

#include "backends/abstractcontact.h"
#include "matchkeys_p.h"
#include "persondata.h"
#include "vlocalizedstring.h"
#include "vpluginfactory.h"

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

PhoneNumbersField::PhoneNumbersField(QObject *parent, const QVariantList &args)
    : AbstractFieldWidgetFactory(parent)
{
    Q_UNUSED(args)
}

QString PhoneNumbersField::label() const
{
    return vi18ndc("zelvo5", "Phone numbers field label", "Phone").toString();
}

int PhoneNumbersField::sortWeight() const
{
    return 60;
}

QStringList PhoneNumbersField::formatted(const QStringList &numbers)
{
    // The region the duplicate search reads numbers for, so both agree on what a number is.
    static const std::string region = Zelvo::MatchKeys::defaultRegion().toStdString();
    const PhoneNumberUtil *util = PhoneNumberUtil::GetInstance();
    QStringList result;
    for (const QString &number : numbers) {
        const QString text = number.trimmed();
        if (text.isEmpty()) {
            continue;
        }
        PhoneNumber parsed;
        QString shown = text;
        // Two spellings of one number become the same text here: for the region US, "(202)
        // 555-0123" and "+1 202 555 0123" both give "+1 202-555-0123". Text that does not parse
        // stays as trimmed above.
        if (util->Parse(text.toStdString(), region, &parsed) == PhoneNumberUtil::NO_PARSING_ERROR) {
            std::string international;
            util->Format(parsed, PhoneNumberUtil::INTERNATIONAL, &international);
            shown = QString::fromStdString(international);
        }
        // Compared as shown, not as written, and the first occurrence keeps its place.
        if (!result.contains(shown)) {
            result.append(shown);
        }
    }
    return result;
}

QWidget *PhoneNumbersField::createDetailsWidget(const Zelvo::PersonData &person, QWidget *parent) const
{
    QStringList numbers;
    const QVariantList all = person.contactCustomProperty(Zelvo::AbstractContact::AllPhoneNumbersProperty).toList();
    for (const QVariant &value : all) {
        numbers.append(value.toString());
    }
    if (numbers.isEmpty()) {
        // Without this property either, an empty string is appended, which formatted() skips, so
        // the result is still nullptr.
        numbers.append(person.contactCustomProperty(Zelvo::AbstractContact::PhoneNumberProperty).toString());
    }
    const QStringList lines = formatted(numbers);
    if (lines.isEmpty()) {
        return nullptr;
    }
    auto *label = new QLabel(parent);
    // Contact data comes from outside: never rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(lines.join(QLatin1Char('\n')));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

V_PLUGIN_CLASS_WITH_JSON(PhoneNumbersField, "phonenumbersfield.json")

#include "phonenumbersfield.moc"
