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

// How to tell whether a display answers; the real ones connect, tests fake them.
struct DisplayProbes
{
    // An X server by its display name (empty: DISPLAY's).
    std::function<bool(const QByteArray &displayName)> x11;
    // A Wayland compositor by its socket's path.
    std::function<bool(const QByteArray &socketPath)> wayland;
};
// Connecting to the display for real, then leaving it.
DisplayProbes realDisplayProbes();

// Whether the window platform Qt will load finds its display: an X server for xcb, a Wayland
// compositor for wayland, either for Qt's own choice; any other platform (offscreen, vnc, eglfs,
// ...) needs none. platform: what preferredPlatform chose, or empty; QT_QPA_PLATFORM and
// -platform, as Qt reads them, come first. Without a display Qt would end the program with an
// abort and advice to reinstall it.
bool displayAnswers(const std::function<QByteArray(const char *)> &env,
                    const QStringList &arguments, const QByteArray &platform,
                    const DisplayProbes &probes);

// The one line on standard error when no display answers.
QString noDisplayMessage();

} // namespace dirvane::app
