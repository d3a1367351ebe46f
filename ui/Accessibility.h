#pragma once

#include "core/LiveLog.h"

#include <QString>

class QColor;
class QObject;

namespace dirvane::ui {

// Teaches Qt's accessibility layer this program's own widgets: the main window is a frame, the
// captioned panels are named groups, the live log is read-only text with a kind for each line,
// the desktop alert is a notification, the About box's close picture is a button. Safe to call
// more than once; the windows call it as they are made.
void installAccessibility();

// What a line of the live log is, in the words assistive technology reads beside its text.
QString lineKindName(core::LineColor color);

// The contrast of two colours, from 1 to 21, as the accessibility guidelines for the web
// measure it: 4.5 is the least for text, 3 for the marks of controls.
double contrastRatio(const QColor &a, const QColor &b);

// Says text to the user through assistive technology without interrupting what it is saying
// (a polite announcement), on behalf of source. Nothing happens while no assistive technology
// listens.
void announcePolitely(QObject *source, const QString &text);

} // namespace dirvane::ui
