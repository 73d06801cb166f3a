/*
 * Defines construction and destruction of editable contacts, which add no state.
 */
#include "abstracteditablecontact.h"

using namespace Zelvo;

AbstractEditableContact::AbstractEditableContact() = default;

AbstractEditableContact::~AbstractEditableContact() = default;
