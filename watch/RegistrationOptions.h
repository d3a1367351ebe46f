#pragma once

#include "watch/FilterRules.h"

#include <QByteArray>
#include <memory>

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

// What a registration may carry beyond its folder, recursive flag and event mask. Every field's
// default keeps the registration as it always was.
struct RegistrationOptions
{
    // The exclude and include patterns in force; null (or empty rules) for none. An excluded
    // folder is never watched or listed, an excluded file never reported; with includes, only
    // the files they match are reported.
    std::shared_ptr<const FilterRules> filters;
    // Keep a picture of the watched tree while watching (in the file picturePath() names for the
    // folder, the recursive flag and the filters), and report at the start what changed since
    // the last one was taken.
    bool catchUp = false;
    // The exclude and include patterns in force, one per line: part of the picture's key, since a
    // picture taken under other patterns saw another tree.
    QByteArray filtersKey;
    // Which kernel interface watches.
    Backend backend = Backend::Auto;
    // With catchUp: the receiver tells the service what it has shown
    // (ChangeService::acknowledge), so that a picture saved while notifications still wait to
    // be shown keeps them for the next start. Without it, what is handed over counts as told.
    bool acknowledges = false;
};

} // namespace dirvane::watch
