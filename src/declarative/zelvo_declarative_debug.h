#ifndef ZELVO_DECLARATIVE_DEBUG_H
#define ZELVO_DECLARATIVE_DEBUG_H

#include <QLoggingCategory>

// "org.vantle.zelvo.declarative": warnings on, debug off unless QT_LOGGING_RULES says otherwise.
Q_DECLARE_LOGGING_CATEGORY(ZELVO_DECLARATIVE_LOG)

#endif
