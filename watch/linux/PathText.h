#pragma once

#include <QByteArray>

namespace dirvane::watch::inotify {

// "/a/b/" and "/a/b" name the same folder; "/" stays "/".
inline QByteArray withoutTrailingSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

} // namespace dirvane::watch::inotify
