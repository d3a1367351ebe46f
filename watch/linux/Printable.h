#pragma once

#include "base/Escape.h"

#include <QByteArray>

namespace dirvane::watch::inotify {

// A path as it may be shown on standard error and in a notice: escaped by base::escapeName, so
// that a file name cannot forge lines of its own and reads back as the one name it is. UTF-8.
inline QByteArray printable(const QByteArray &path)
{
    return base::escapeName(QByteArrayView(path)).toUtf8();
}

} // namespace dirvane::watch::inotify
