#include "watch/linux/MountTable.h"

#include "base/Paths.h"

#include <QByteArrayList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Older C library and kernel headers lack these; the kernel's values are fixed.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif
// fanotify's records of mounts attached and detached in a mount namespace (Linux 6.15).
#ifndef FAN_REPORT_MNT
#define FAN_REPORT_MNT 0x00004000
#endif
#ifndef FAN_MARK_MNTNS
#define FAN_MARK_MNTNS 0x00000110
#endif
#ifndef FAN_MNT_ATTACH
#define FAN_MNT_ATTACH 0x01000000
#endif
#ifndef FAN_MNT_DETACH
#define FAN_MNT_DETACH 0x02000000
#endif
#ifndef FAN_EVENT_INFO_TYPE_MNT
#define FAN_EVENT_INFO_TYPE_MNT 7
#endif

namespace dirvane::watch::inotify {

namespace {
QByteArray unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // Three characters must follow the backslash, so a cut-off escape stays as text. For \040,
        // octal 40 gives 32, a space.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

MountTable parseMountInfo(const QByteArray &text, const MountIdentifier &identify)
{
    MountTable table;
    for (const QByteArray &line : text.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source options
        QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        bool ok = false;
        const int id = fields[0].toInt(&ok);
        if (!ok)
            continue;
        Mount mount {unescape(fields[4]), std::nullopt};
        if (identify)
            mount.uniqueId = identify(mount.point, id);
        if (fields.size() > 5)
            fields[5].clear();
        const qsizetype separator = fields.indexOf("-", 6);
        if (separator >= 0 && separator + 3 < fields.size())
            fields[separator + 3].clear();
        table[fields.join(' ')] = std::move(mount);
    }
    return table;
}

std::optional<uint64_t> uniqueMountId(const QByteArray &point, int id)
{
    // No automount is set off and no remote file system asked, only the mount the path is on.
    constexpr int Flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
    struct statx st;
    if (::statx(AT_FDCWD, point.constData(), Flags, STATX_MNT_ID, &st) != 0
        || !(st.stx_mask & STATX_MNT_ID) || st.stx_mnt_id != uint64_t(uint32_t(id)))
        return std::nullopt;
    // Replaced between the two calls, the mount found now has the same line (it took the id), and
    // the table's change that it made is read again anyway.
    if (::statx(AT_FDCWD, point.constData(), Flags, STATX_MNT_ID_UNIQUE, &st) != 0
        || !(st.stx_mask & STATX_MNT_ID_UNIQUE))
        return std::nullopt;
    return st.stx_mnt_id;
}

int openMountRecords()
{
    // Its own group: mount records cannot be asked of a group that names files by handle.
    const int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_MNT | FAN_CLOEXEC | FAN_NONBLOCK,
                                 O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int ns = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (ns < 0
        || fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_MNTNS, FAN_MNT_ATTACH | FAN_MNT_DETACH, ns,
                         nullptr)
            != 0) {
        const int error = errno;
        if (ns >= 0)
            ::close(ns);
        ::close(fd);
        errno = error;
        return -1;
    }
    ::close(ns);
    return fd;
}

void parseMountRecords(const char *buffer, size_t length, MountChanges &into)
{
    constexpr size_t MetadataBytes = sizeof(fanotify_event_metadata);
    // The header of an info record, then 4 bytes to align the 64-bit unique mount id.
    constexpr size_t HeaderBytes = sizeof(fanotify_event_info_header);
    constexpr size_t IdAt = 8;
    size_t at = 0;
    while (length - at >= MetadataBytes) {
        fanotify_event_metadata meta;
        std::memcpy(&meta, buffer + at, MetadataBytes);
        if (meta.event_len < MetadataBytes || meta.event_len > length - at
            || meta.metadata_len < MetadataBytes || meta.metadata_len > meta.event_len)
            return;
        const bool attach = meta.mask & FAN_MNT_ATTACH, detach = meta.mask & FAN_MNT_DETACH;
        for (size_t info = meta.metadata_len; (attach || detach)
             && meta.vers == FANOTIFY_METADATA_VERSION && meta.event_len - info >= HeaderBytes;) {
            fanotify_event_info_header header;
            std::memcpy(&header, buffer + at + info, HeaderBytes);
            if (header.len < HeaderBytes || header.len > meta.event_len - info)
                break;
            if (header.info_type == FAN_EVENT_INFO_TYPE_MNT && header.len >= IdAt + 8) {
                uint64_t id;
                std::memcpy(&id, buffer + at + info + IdAt, sizeof id);
                (attach ? into.attached : into.detached).insert(id);
            }
            info += header.len;
        }
        at += meta.event_len;
    }
}

void readMountRecords(int fd, MountChanges &into)
{
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        parseMountRecords(buffer, size_t(n), into);
    }
}

void keepUniqueIds(MountTable &now, const MountTable &before, const MountChanges &told)
{
    for (auto &[line, mount] : now) {
        if (mount.uniqueId)
            continue;
        const auto found = before.find(line);
        if (found != before.end() && found->second.uniqueId
            && !told.detached.count(*found->second.uniqueId))
            mount.uniqueId = found->second.uniqueId;
    }
}

bool holdsMount(const MountTable &table, const QByteArray &line, const Mount &mount,
                const MountChanges &told)
{
    const auto found = table.find(line);
    if (found == table.end())
        return false;
    const std::optional<uint64_t> &theirs = found->second.uniqueId, &ours = mount.uniqueId;
    const auto detached
        = [&](const std::optional<uint64_t> &id) { return id && told.detached.count(*id) != 0; };
    // Detached and attached again (moved away and back) is another mount all the same.
    if (detached(theirs) || detached(ours))
        return false;
    if (theirs && ours)
        return *theirs == *ours;
    // One reading does not know its mount: one the kernel said attached since is taken for a new
    // mount. Wrong, that reports a mount gone and come once too often; the other way round would
    // leave the new mount unwatched.
    const auto attached
        = [&](const std::optional<uint64_t> &id) { return id && told.attached.count(*id) != 0; };
    return !attached(theirs) && !attached(ours);
}

bool mountConcernsScope(const QByteArray &mountPoint, const QByteArray &root, bool recursive)
{
    if (base::isUnderFolder(root, mountPoint))
        return true;
    if (!base::isUnderFolder(mountPoint, root))
        return false;
    if (recursive)
        return true;
    // For root /srv, cutting at 5 leaves a/b of /srv/a/b, and the slash shows it is no direct
    // child. The root / already ends in its slash, so 1 is enough.
    const qsizetype rest = root == "/" ? 1 : root.size() + 1;
    return !mountPoint.mid(rest).contains('/');
}

void compareMounts(const MountTable &before, const MountTable &after, const QByteArray &root,
                   bool recursive, uint32_t eventMask, std::vector<ChangeNotification> &out,
                   const MountChanges &told)
{
    if (eventMask & SHCNE_MEDIAREMOVED)
        for (const auto &[line, mount] : before)
            if (!holdsMount(after, line, mount, told)
                && mountConcernsScope(mount.point, root, recursive))
                out.push_back(
                    ChangeNotification {SHCNE_MEDIAREMOVED, mount.point, std::nullopt, 0});
    if (eventMask & SHCNE_MEDIAINSERTED)
        for (const auto &[line, mount] : after)
            if (!holdsMount(before, line, mount, told)
                && mountConcernsScope(mount.point, root, recursive))
                out.push_back(
                    ChangeNotification {SHCNE_MEDIAINSERTED, mount.point, std::nullopt, 0});
}

} // namespace dirvane::watch::inotify
