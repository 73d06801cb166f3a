#ifndef ZELVO_IMAGEPROVIDERURI_P_H
#define ZELVO_IMAGEPROVIDERURI_P_H

#include <QRandomGenerator64>
#include <QString>
#include <QStringView>

// The avatar image source of a person, read back by the QML avatar image provider.
// The random fragment makes every call differ, so QML reloads the picture whenever a binding
// asks again; the provider ignores everything from "#" on.
inline QString photoImageProviderUri(QStringView personUri)
{
    const quint32 salt = static_cast<QRandomGenerator *>(QRandomGenerator64::system())->generate();
    return QLatin1String("image://zelvo-avatar/") + QString::fromLatin1(personUri.toUtf8().toBase64()) + QLatin1Char('#') + QString::number(salt);
}

#endif
