#include "app/DisplayPlatform.h"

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
    const bool wayland
        = !env("WAYLAND_DISPLAY").isEmpty() || env("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
    // Without an X server (no XWayland) the window still works natively.
    if (!wayland || env("DISPLAY").isEmpty())
        return {};
    return QByteArrayLiteral("xcb");
}

} // namespace dirvane::app
