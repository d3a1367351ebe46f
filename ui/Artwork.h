#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace dirvane::ui {

// The pictures drawn for this program, kept as SVG in the resources and rendered at the size asked
// for, so they stay sharp on any screen scale.
enum class Picture {
    Application, // the window and tray icon
    Alert, // the desktop alert's picture
    Close, // the About box's close picture
    About, // the About box's large picture
    AboutBackground, // the plain picture beneath it
};

QString pictureResource(Picture picture);
QPixmap renderPicture(Picture picture, const QSize &size, qreal devicePixelRatio = 1.0);
QIcon applicationIcon();

// Loads the metric-compatible Tahoma and MS Sans Serif faces when they are installed, once.
void loadApplicationFonts();
// Tahoma 8 points (11 pixels) or the system's sans-serif face; bold on request.
QFont windowFont(bool bold = false, int pixelHeight = 11);
// MS Sans Serif at the given pixel height, for the About box.
QFont aboutFont(int pixelHeight, bool bold = false);

} // namespace dirvane::ui
