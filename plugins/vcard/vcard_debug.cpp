/*
 * Defines the logging category that the vCard plugin's sources share.
 */
#include "vcard_debug.h"

Q_LOGGING_CATEGORY(VCARD_LOG, "org.vantle.zelvo.vcard", QtWarningMsg)
