#ifndef ZELVO_AVATARIMAGEPROVIDER_H
#define ZELVO_AVATARIMAGEPROVIDER_H

#include <QQuickImageProvider>

/**
 * The "zelvo-avatar" image provider: turns the image sources that photoImageProviderUri()
 * makes back into the person's picture.
 *
 * A requested size of w x h gives the picture scaled to exactly that; with one side 0 or less
 * the picture is scaled to the other side, keeping its aspect ratio; with no requested size
 * it comes at its natural size. Requested sides are capped at 4096 pixels. Every failure gives
 * a null pixmap, which QML treats as a failed load.
 */
class AvatarImageProvider : public QQuickImageProvider
{
public:
    AvatarImageProvider();
    ~AvatarImageProvider() override;

    QPixmap requestPixmap(const QString &id, QSize *size, const QSize &requestedSize) override;
};

#endif
