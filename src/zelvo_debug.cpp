/*
 * Holds the one definition of the category that ZELVO_LOG names.
 */
#include "zelvo_debug.h"

Q_LOGGING_CATEGORY(ZELVO_LOG, "org.vantle.zelvo", QtWarningMsg)
