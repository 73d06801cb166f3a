/*
 * Hands the parent to QObject, whose ownership then covers the provider.
 */
#include "abstractpersonaction.h"

using namespace Zelvo;

AbstractPersonAction::AbstractPersonAction(QObject *parent)
    : QObject(parent)
{
}

AbstractPersonAction::~AbstractPersonAction() = default;
