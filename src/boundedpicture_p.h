#ifndef ZELVO_BOUNDEDPICTURE_P_H
#define ZELVO_BOUNDEDPICTURE_P_H

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLoggingCategory>
#include <QString>

// The largest side of a picture that is decoded: a small compressed file can declare an image
// that unpacks to gigabytes. Also the largest side a picture is scaled to on request.
constexpr int zelvoMaxPictureSide = 4096;

// Reads a picture file of a contact. Only regular files are opened (a named pipe or a device
// would block until somebody writes), and only when the file declares a size of at most
// zelvoMaxPictureSide a side, which is checked before anything is decoded. A refused size is
// reported in @p category; every failure gives a null image. Inline, so that the QML plug-in
// shares it without the core library exporting it.
inline QImage readBoundedPicture(const QString &path, const QLoggingCategory &(*category)())
{
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return QImage();
    }
    QImageReader reader(path);
    const QSize size = reader.size();
    if (size.width() > zelvoMaxPictureSide || size.height() > zelvoMaxPictureSide) {
        qCWarning(category) << "Not loading the picture" << path << "of" << size.width() << "x" << size.height() << "pixels, larger than" << zelvoMaxPictureSide
                            << "x" << zelvoMaxPictureSide;
        return QImage();
    }
    return size.isValid() ? reader.read() : QImage();
}

#endif
