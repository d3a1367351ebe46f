#pragma once

#include "watch/ShellTypes.h"

#include <QByteArray>
#include <map>
#include <vector>

namespace dirvane::watch::inotify {

// Mount points, as /proc/self/mountinfo lists them (escapes such as \040 decoded), by the whole
// line that tells the mount, less its options. The kernel gives a new mount the id of one just
// gone, so the id alone cannot tell an unmount and a mount at the same point between two
// readings from no change at all; the device, source and peer groups with it can. A change of
// options alone (remounted read-only) is the same file system at the same place.
using MountTable = std::map<QByteArray, QByteArray>;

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
