#ifndef ZELVO_WIDGETS_DEBUG_H
#define ZELVO_WIDGETS_DEBUG_H

#include <QLoggingCategory>

// "org.vantle.zelvo.widgets": warnings on, debug off unless QT_LOGGING_RULES says otherwise.
Q_DECLARE_LOGGING_CATEGORY(ZELVO_WIDGETS_LOG)

#endif
