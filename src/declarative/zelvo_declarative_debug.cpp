/*
 * Defines the logging category that the avatar provider and actions model share.
 */
#include "zelvo_declarative_debug.h"

Q_LOGGING_CATEGORY(ZELVO_DECLARATIVE_LOG, "org.vantle.zelvo.declarative", QtWarningMsg)
