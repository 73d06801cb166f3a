/*
 * Supplies field factories with their QObject parent and a default weight of 100, which subclasses
 * can override.
 */
#include "abstractfieldwidgetfactory.h"

namespace Zelvo
{
AbstractFieldWidgetFactory::AbstractFieldWidgetFactory(QObject *parent)
    : QObject(parent)
{
}

AbstractFieldWidgetFactory::~AbstractFieldWidgetFactory() = default;

int AbstractFieldWidgetFactory::sortWeight() const
{
    return 100;
}
} // namespace Zelvo
