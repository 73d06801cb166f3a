/*
 * Holds the one definition of the category the widgets log to.
 */
#include "zelvowidgets_debug.h"

Q_LOGGING_CATEGORY(ZELVO_WIDGETS_LOG, "org.vantle.zelvo.widgets", QtWarningMsg)
