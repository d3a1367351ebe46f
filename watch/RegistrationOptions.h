#pragma once

#include <QByteArray>

namespace dirvane::watch {

// Which kernel interface a Linux registration watches with.
enum class Backend {
    // fanotify where the process may mark the watched folder's file system, inotify otherwise.
    Auto,
    Inotify,
    // fanotify or a refused registration that says why.
    Fanotify,
};

// The words of a backend in a set-up's [options] backend key; parseBackend is its inverse and
// false for any other text.
QByteArray backendName(Backend backend);
bool parseBackend(const QByteArray &text, Backend *backend);

// What a registration asks beyond its folder, kinds and recursive flag. Every field's default
// is what a registration without options does.
struct RegistrationOptions
{
    Backend backend = Backend::Auto;
};

} // namespace dirvane::watch
