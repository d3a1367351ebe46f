#pragma once

#include "watch/ShellTypes.h"

#include <QByteArray>
#include <map>
#include <vector>

namespace dirvane::watch::inotify {

// Mount points by mount id, as /proc/self/mountinfo lists them (escapes such as \040 decoded).
using MountTable = std::map<int, QByteArray>;

MountTable parseMountInfo(const QByteArray &text);

// A mount matters to a registration when its mount point lies in the scope (the watched folder
// itself, below it, or for a folder watched without subfolders a direct child) or when the
// watched folder lies on it.
bool mountConcernsScope(const QByteArray &mountPoint, const QByteArray &root, bool recursive);

// Media notifications for the mounts that came and went between two readings, those of the scope
// only, removals first.
void compareMounts(const MountTable &before, const MountTable &after, const QByteArray &root,
                   bool recursive, uint32_t eventMask, std::vector<ChangeNotification> &out);

} // namespace dirvane::watch::inotify
