#ifndef ZELVO_TESTICONTHEME_H
#define ZELVO_TESTICONTHEME_H

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QStringList>

// Makes an icon theme of our own in @p folder with a 16 x 16 picture for each name of
// @p iconNames, and switches to it, so that icon names resolve whatever the machine has
// installed. Returns false when the files cannot be written.
inline bool installTestIconTheme(const QString &folder, const QStringList &iconNames)
{
    const QString themeDir = folder + QStringLiteral("/icons/zelvotest/16x16/actions");
    QFile index(folder + QStringLiteral("/icons/zelvotest/index.theme"));
    if (!QDir().mkpath(themeDir) || !index.open(QIODevice::WriteOnly)) {
        return false;
    }
    index.write("[Icon Theme]\nName=zelvotest\nDirectories=16x16/actions\n\n[16x16/actions]\nSize=16\nType=Fixed\n");
    index.close();
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    for (const QString &name : iconNames) {
        if (!icon.save(themeDir + QLatin1Char('/') + name + QLatin1String(".png"))) {
            return false;
        }
    }
    QIcon::setThemeSearchPaths({folder + QStringLiteral("/icons")});
    QIcon::setThemeName(QStringLiteral("zelvotest"));
    return true;
}

#endif
