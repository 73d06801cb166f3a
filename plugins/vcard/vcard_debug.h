#ifndef ZELVO_VCARD_DEBUG_H
#define ZELVO_VCARD_DEBUG_H

#include <QLoggingCategory>

// "org.vantle.zelvo.vcard": warnings on, debug off unless QT_LOGGING_RULES says otherwise.
Q_DECLARE_LOGGING_CATEGORY(VCARD_LOG)

#endif
