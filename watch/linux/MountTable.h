#pragma once

#include "watch/ShellTypes.h"

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace dirvane::watch::inotify {

// One mount of the table: where it is, and where the kernel gives it, the id that belongs to this
// mount alone and is never given again while the system runs.
struct Mount
{
    QByteArray point;
    std::optional<uint64_t> uniqueId;
};

// Mount points, as /proc/self/mountinfo lists them (escapes such as \040 decoded), by the whole
// line that tells the mount, less its options. The kernel gives a new mount the id of one just
// gone, so the id alone cannot tell an unmount and a mount at the same point between two
// readings from no change at all; the device, source and peer groups with it mostly can. A new
// tmpfs can get the very same line, though, and only the unique id then tells it from the old
// one. A change of options alone (remounted read-only) is the same file system at the same place.
using MountTable = std::map<QByteArray, Mount>;

// The unique id of the mount that the table lists with `id` at `point`, or nothing where it is not
// known (not asked for, or not given by the kernel).
using MountIdentifier = std::function<std::optional<uint64_t>(const QByteArray &point, int id)>;

MountTable parseMountInfo(const QByteArray &text, const MountIdentifier &identify = {});

// Asks the kernel (statx, Linux 6.8 on) for the unique id of the mount at `point`, when that is
// the one the table lists there with `id`: a mount covered by another at the same point, or hidden
// by one above it, is not the one a lookup of its path finds.
std::optional<uint64_t> uniqueMountId(const QByteArray &point, int id);

// True when `table` holds the mount of `line`: the same line, and the same unique id where both
// readings know one.
bool holdsMount(const MountTable &table, const QByteArray &line, const Mount &mount);

// A mount matters to a registration when its mount point lies in the scope (the watched folder
// itself, below it, or for a folder watched without subfolders a direct child) or when the
// watched folder lies on it.
bool mountConcernsScope(const QByteArray &mountPoint, const QByteArray &root, bool recursive);

// Media notifications for the mounts that came and went between two readings, those of the scope
// only, removals first.
void compareMounts(const MountTable &before, const MountTable &after, const QByteArray &root,
                   bool recursive, uint32_t eventMask, std::vector<ChangeNotification> &out);

} // namespace dirvane::watch::inotify
