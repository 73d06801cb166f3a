#ifndef ZELVO_DEBUG_H
#define ZELVO_DEBUG_H

#include <QLoggingCategory>

// "org.vantle.zelvo": warnings on, debug off unless QT_LOGGING_RULES says otherwise.
Q_DECLARE_LOGGING_CATEGORY(ZELVO_LOG)

#endif
