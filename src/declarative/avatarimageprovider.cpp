/*
 * Turns an image id from QML into a person's picture. requestPixmap() decodes the id to a person
 * URI, looks the person up for that request alone, takes the picture through pictureOf() and hands
 * it to scaled() for sizing. No state is kept between requests.
 */
#include "avatarimageprovider.h"

#include <QUrl>

#include "backends/abstractcontact.h"
#include "boundedpicture_p.h"
#include "persondata.h"
#include "zelvo_declarative_debug.h"

namespace
{
QPixmap pictureOf(const Zelvo::PersonData &person)
{
    const QVariant picture = person.contactCustomProperty(Zelvo::AbstractContact::PictureProperty);
    if (picture.canConvert<QImage>()) {
        return QPixmap::fromImage(picture.value<QImage>());
    }
    // A string converts to QUrl as well. toLocalFile() is empty for a url that is not a local
    // file, and readBoundedPicture() answers an empty path with a null image, so remote pictures
    // are not fetched.
    if (picture.canConvert<QUrl>()) {
        return QPixmap::fromImage(readBoundedPicture(picture.toUrl().toLocalFile(), ZELVO_DECLARATIVE_LOG));
    }
    return QPixmap();
}

// The pixmap must not be null, because its sides are used as divisors below.
QPixmap scaled(const QPixmap &pixmap, const QSize &requestedSize)
{
    const int width = qMin(requestedSize.width(), zelvoMaxPictureSide);
    const int height = qMin(requestedSize.height(), zelvoMaxPictureSide);
    if (width > 0 && height > 0) {
        return pixmap.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    // QML asks (-1, -1) when the image sets no source size, and (w, 0) or (0, h) for one side:
    // the natural picture, or one scaled to that side with its aspect ratio.
    QSize target = pixmap.size();
    // A 200x100 picture asked for as (50, 0) becomes 50x25. The floor of 1 keeps a very flat
    // picture from rounding to a height of 0: 1000x1 at width 100 gives 100x1.
    if (width > 0) {
        target = QSize(width, qMax(1, qRound(qreal(target.height()) * width / target.width())));
    } else if (height > 0) {
        target = QSize(qMax(1, qRound(qreal(target.width()) * height / target.height())), height);
    }
    const QSize bound(zelvoMaxPictureSide, zelvoMaxPictureSide);
    // Capping the requested side does not bound the derived one: 100x1000 at width 1000 gives
    // 1000x10000, which is brought down to 409x4096. A picture held as a QImage can also exceed
    // the bound at its natural size.
    if (target.width() > bound.width() || target.height() > bound.height()) {
        target.scale(bound, Qt::KeepAspectRatio);
    }
    return target == pixmap.size() ? pixmap : pixmap.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}
}

// The Pixmap type makes the engine call requestPixmap() rather than requestImage().
AvatarImageProvider::AvatarImageProvider()
    : QQuickImageProvider(QQmlImageProviderBase::Pixmap)
{
}

AvatarImageProvider::~AvatarImageProvider() = default;

QPixmap AvatarImageProvider::requestPixmap(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Anything from the first '#' on is ignored; without one, indexOf() gives -1 and left() keeps
    // the whole id. Malformed base64 yields an empty array instead of a partly decoded URI.
    const QByteArray decoded = QByteArray::fromBase64(id.left(id.indexOf(QLatin1Char('#'))).toUtf8(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.isEmpty()) {
        qCDebug(ZELVO_DECLARATIVE_LOG) << "AvatarImageProvider:" << id << "could not be decoded as a person uri";
        return QPixmap();
    }
    const QString personUri = QString::fromUtf8(decoded.constData());
    if (personUri.isEmpty()) {
        qCDebug(ZELVO_DECLARATIVE_LOG) << "AvatarImageProvider:"
                                       << "passed person uri" << personUri << "was not valid utf8";
        return QPixmap();
    }

    const Zelvo::PersonData person(personUri);
    if (!person.isValid()) {
        qCDebug(ZELVO_DECLARATIVE_LOG) << "AvatarImageProvider:"
                                       << "No contact found with person uri" << personUri;
        return QPixmap();
    }
    const QPixmap picture = pictureOf(person);
    if (picture.isNull()) {
        return QPixmap();
    }
    const QPixmap result = scaled(picture, requestedSize);
    if (size) {
        *size = result.size();
    }
    return result;
}
