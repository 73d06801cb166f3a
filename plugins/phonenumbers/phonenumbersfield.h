#ifndef ZELVO_PHONENUMBERSFIELD_H
#define ZELVO_PHONENUMBERSFIELD_H

#include <QStringList>

#include "abstractfieldwidgetfactory.h"

/** A row with every phone number of the person, one per line, in international format. */
class PhoneNumbersField : public Zelvo::AbstractFieldWidgetFactory
{
    Q_OBJECT
public:
    PhoneNumbersField(QObject *parent, const QVariantList &args);

    QString label() const override;
    int sortWeight() const override;
    QWidget *createDetailsWidget(const Zelvo::PersonData &person, QWidget *parent) const override;

    /**
     * @p numbers in international format for the system locale's region, each once; a text
     * that holds no number is kept as it was written.
     */
    static QStringList formatted(const QStringList &numbers);
};

#endif
