/*
 * Defines the property keys that contacts are asked by, and registers the shared contact pointer
 * and its list with Qt's meta-type system.
 */
#include "abstractcontact.h"

using namespace Zelvo;

// These are built during static initialisation, so static objects in other source files must not
// rely on them being ready.
const QString AbstractContact::NameProperty = QStringLiteral("name");
const QString AbstractContact::EmailProperty = QStringLiteral("email");
const QString AbstractContact::PhoneNumberProperty = QStringLiteral("phoneNumber");
const QString AbstractContact::AllPhoneNumbersProperty = QStringLiteral("all-phoneNumber");
const QString AbstractContact::PresenceProperty = QStringLiteral("presence");
const QString AbstractContact::PictureProperty = QStringLiteral("picture");
const QString AbstractContact::GroupsProperty = QStringLiteral("all-groups");
const QString AbstractContact::AllEmailsProperty = QStringLiteral("all-email");
const QString AbstractContact::VCardProperty = QStringLiteral("vcard");

namespace
{
// Registered when the library loads, so queued connections and QVariant conversions work
// before any source has been created.
const int s_ptrType = qRegisterMetaType<AbstractContact::Ptr>("Zelvo::AbstractContact::Ptr");
// The constants exist for the side effect of their initialisers. The registered name matches the
// fully qualified spelling used in the signals.
const int s_listType = qRegisterMetaType<AbstractContact::List>("Zelvo::AbstractContact::List");
}

AbstractContact::AbstractContact() = default;

AbstractContact::~AbstractContact() = default;
