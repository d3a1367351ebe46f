#pragma once

#include <QByteArray>
#include <QStringList>
#include <functional>

namespace dirvane::app {

// The window platform to ask Qt for, or an empty text to leave Qt's own choice. The desktop alert
// and the balloon hints place themselves on the screen, which Wayland does not let ordinary
// windows do: on a Wayland session with XWayland at hand the program runs as an X11 client,
// unless the user chose a platform (QT_QPA_PLATFORM or -platform).
// env reads an environment variable (empty when unset).
QByteArray preferredPlatform(const std::function<QByteArray(const char *)> &env,
                             const QStringList &arguments);

} // namespace dirvane::app
