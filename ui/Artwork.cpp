#include "ui/Artwork.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QSvgRenderer>

static void initArtResources()
{
    Q_INIT_RESOURCE(art);
}

namespace dirvane::ui {

namespace {

void ensureResources()
{
    static const bool done = [] {
        initArtResources();
        return true;
    }();
    (void)done;
}

// Family names of the faces we loaded ourselves, or empty when they are not installed.
struct LoadedFaces
{
    QString tahoma;
    QString msSansSerif;
};

const LoadedFaces &loadedFaces()
{
    static const LoadedFaces faces = [] {
        LoadedFaces f;
        const QString dir = QStringLiteral("/usr/share/wine/fonts/");
        auto add = [&](const QString &file) -> QString {
            if (!QFile::exists(dir + file))
                return {};
            const int id = QFontDatabase::addApplicationFont(dir + file);
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            return families.isEmpty() ? QString() : families.first();
        };
        // Only the regular face: the bold file's outlines at 8 points come out as thin as the
        // regular ones, so the captions meant bold would not look it. Without a bold face of the
        // family the font engine emboldens the regular one, which reads as bold.
        f.tahoma = add(QStringLiteral("tahoma.ttf"));
        f.msSansSerif = add(QStringLiteral("ms_sans_serif.ttf"));
        return f;
    }();
    return faces;
}

QFont faceOrSans(const QString &family, int pixelHeight, bool bold)
{
    QFont font(family.isEmpty() ? QStringLiteral("sans-serif") : family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

} // namespace

QString pictureResource(Picture picture)
{
    switch (picture) {
    case Picture::Application:
        return QStringLiteral(":/dirvane/dirvane.svg");
    case Picture::Alert:
        return QStringLiteral(":/dirvane/alert.svg");
    case Picture::Close:
        return QStringLiteral(":/dirvane/close.svg");
    case Picture::About:
        return QStringLiteral(":/dirvane/about.svg");
    case Picture::AboutBackground:
        return QStringLiteral(":/dirvane/aboutback.svg");
    }
    return {};
}

QPixmap renderPicture(Picture picture, const QSize &size, qreal devicePixelRatio)
{
    ensureResources();
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(pictureResource(picture));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QIcon applicationIcon()
{
    ensureResources();
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(renderPicture(Picture::Application, QSize(side, side)));
    return icon;
}

void loadApplicationFonts()
{
    (void)loadedFaces();
}

QFont windowFont(bool bold, int pixelHeight)
{
    return faceOrSans(loadedFaces().tahoma, pixelHeight, bold);
}

QFont aboutFont(int pixelHeight, bool bold)
{
    return faceOrSans(loadedFaces().msSansSerif, pixelHeight, bold);
}

} // namespace dirvane::ui
