/*
 * Decides which window platform to request and tests whether a display for it answers. The
 * environment and the connection attempts come in as functions, so the decisions themselves touch
 * no real display. In displayAnswers a platform option on the command line overrides
 * QT_QPA_PLATFORM, which overrides the platform passed in; probes run only when their turn comes,
 * and the first success ends the search.
 */
#include "app/DisplayPlatform.h"

#include <QFile>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <optional>
#include <xcb/xcb.h>

namespace dirvane::app {

QByteArray preferredPlatform(const std::function<QByteArray(const char *)> &env,
                             const QStringList &arguments)
{
    if (!env("QT_QPA_PLATFORM").isEmpty())
        return {};
    for (const QString &argument : arguments)
        if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")
            || argument.startsWith(QLatin1String("-platform=")))
            return {};
    // Either variable marks a Wayland session. With WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0 the
    // result is xcb; with DISPLAY empty it is an empty text.
    const bool wayland
        = !env("WAYLAND_DISPLAY").isEmpty() || env("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
    // Without an X server (no XWayland) the window still works natively.
    if (!wayland || env("DISPLAY").isEmpty())
        return {};
    return QByteArrayLiteral("xcb");
}

} // namespace dirvane::app

namespace dirvane::app {

namespace {

// The value of a Qt option given as "-name value" or "--name value"; nullopt when not given.
std::optional<QByteArray> qtOption(const QStringList &arguments, const QString &name)
{
    // The loop stops one short of the end, so a name given last, with no value after it, counts as
    // not given. The first match wins.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1Char('-') + name || arguments[i] == QLatin1String("--") + name)
            return QFile::encodeName(arguments[i + 1]);
    return std::nullopt;
}

bool connectsToUnixSocket(const QByteArray &path)
{
    sockaddr_un address {};
    // The >= keeps one byte of sun_path free for the closing zero, which the zeroed address
    // already holds; a longer path would overrun the array.
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Connecting tells more than finding the file: a socket file left behind by a compositor that
    // has ended refuses the connection.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

DisplayProbes realDisplayProbes()
{
    return {
        [](const QByteArray &displayName) {
            // A null name makes xcb read DISPLAY itself.
            xcb_connection_t *connection
                = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr);
            // xcb_connect reports failure through the connection's error state, not a null
            // pointer, and even a failed connection has to be disconnected to free it.
            const bool ok = xcb_connection_has_error(connection) == 0;
            xcb_disconnect(connection);
            return ok;
        },
        connectsToUnixSocket,
    };
}

bool displayAnswers(const std::function<QByteArray(const char *)> &env,
                    const QStringList &arguments, const QByteArray &platform,
                    const DisplayProbes &probes)
{
    QByteArray chosen = platform;
    if (const std::optional<QByteArray> given = qtOption(arguments, QStringLiteral("platform")))
        chosen = *given;
    else if (!env("QT_QPA_PLATFORM").isEmpty())
        chosen = env("QT_QPA_PLATFORM");

    const auto x11 = [&] {
        return probes.x11(qtOption(arguments, QStringLiteral("display")).value_or(QByteArray()));
    };
    const auto wayland = [&] {
        // An unset name falls back to wayland-0. An absolute path is used as it is; a plain name
        // needs the runtime folder, so wayland-1 under /run/user/1000 becomes
        // /run/user/1000/wayland-1.
        QByteArray name = env("WAYLAND_DISPLAY");
        if (name.isEmpty())
            name = QByteArrayLiteral("wayland-0");
        if (!name.startsWith('/')) {
            const QByteArray runtime = env("XDG_RUNTIME_DIR");
            if (runtime.isEmpty())
                return false;
            name = runtime + '/' + name;
        }
        return probes.wayland(name);
    };
    if (chosen.isEmpty())
        return x11() || wayland();
    // A list ("wayland;xcb") is tried in order: one that answers is enough. A platform's options
    // follow a colon ("xcb:nograb").
    for (const QByteArray &entry : chosen.split(';')) {
        // For "wayland;xcb:nograb" the compositor is asked first; if it fails, the second entry is
        // cut to "xcb" and the X server is asked. The prefix test also covers names such as
        // wayland-egl.
        const qsizetype colon = entry.indexOf(':');
        const QByteArray name = (colon < 0 ? entry : entry.left(colon)).trimmed();
        if (name == "xcb" ? x11() : name.startsWith("wayland") ? wayland() : true)
            return true;
    }
    // Reached only when each entry named xcb or wayland and its probe failed.
    return false;
}

QString noDisplayMessage()
{
    return QStringLiteral("dirvane: no display to open the window on (no X server or Wayland "
                          "compositor answers); to run a saved set-up without a window: dirvane "
                          "--no-window CONFIGURATION-FILE");
}

} // namespace dirvane::app
