#ifndef ZELVO_VCARD_DEBUG_H
#define ZELVO_VCARD_DEBUG_H

#include <QDebug>
#include <QLoggingCategory>
#include <QString>

#include <initializer_list>

// "org.vantle.zelvo.vcard": warnings on, debug off unless QT_LOGGING_RULES says otherwise.
Q_DECLARE_LOGGING_CATEGORY(VCARD_LOG)

namespace Zelvo
{
// One message in the log's own format (strings quoted, items apart), to be logged later or held back.
template<typename... Args>
QString vcardMessage(const Args &...args)
{
    QString message;
    {
        QDebug stream(&message);
        (void)std::initializer_list<int>{((void)(stream << args), 0)...};
    }
    if (message.endsWith(QLatin1Char(' '))) {
        message.chop(1);
    }
    return message;
}
}

#endif
