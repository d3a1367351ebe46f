#pragma once

#include "watch/ShellTypes.h"

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_set>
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

// What the kernel itself told of mounts between two readings of the table (fanotify's mount
// records, Linux 6.15 on), by unique id: the table says where a mount is, these say that a mount
// went or came even where its line reads as before.
struct MountChanges
{
    std::unordered_set<uint64_t> attached;
    std::unordered_set<uint64_t> detached;
    bool empty() const { return attached.empty() && detached.empty(); }
};

// A fanotify descriptor of the mounts attached and detached in this process's mount namespace,
// or -1 (errno set): EINVAL where the kernel has no such records, EPERM without CAP_SYS_ADMIN.
int openMountRecords();
// Adds the mount records of one read to `into`; records of other kinds (an overflow) add nothing.
void parseMountRecords(const char *buffer, size_t length, MountChanges &into);
// Reads what the descriptor holds into `into`, until it has nothing more.
void readMountRecords(int fd, MountChanges &into);

// A mount whose unique id a reading could not look up keeps the one the last reading found for
// the same line, unless the kernel said that mount is detached. The lookup of a path fails while
// the mount there is being replaced (the table's change signal then comes again, and the next
// reading compares with the old id), or while another mount is stacked on it.
void keepUniqueIds(MountTable &now, const MountTable &before, const MountChanges &told = {});

// True when `table` holds the mount of `line`: the same line, and the same unique id where both
// readings know one. With what the kernel told since the other reading: a mount detached is held
// by no later table, and one attached since is held only where that reading had it already.
bool holdsMount(const MountTable &table, const QByteArray &line, const Mount &mount,
                const MountChanges &told = {});

// A mount matters to a registration when its mount point lies in the scope (the watched folder
// itself, below it, or for a folder watched without subfolders a direct child) or when the
// watched folder lies on it.
bool mountConcernsScope(const QByteArray &mountPoint, const QByteArray &root, bool recursive);

// Media notifications for the mounts that came and went between two readings, those of the scope
// only, removals first.
void compareMounts(const MountTable &before, const MountTable &after, const QByteArray &root,
                   bool recursive, uint32_t eventMask, std::vector<ChangeNotification> &out,
                   const MountChanges &told = {});

} // namespace dirvane::watch::inotify
