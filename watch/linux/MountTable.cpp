#include "watch/linux/MountTable.h"

#include "base/Paths.h"

#include <QByteArrayList>
#include <fcntl.h>
#include <sys/stat.h>

// Older C library headers lack the unique mount id's bit; the kernel's value is fixed.
#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

namespace dirvane::watch::inotify {

namespace {
QByteArray unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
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

bool holdsMount(const MountTable &table, const QByteArray &line, const Mount &mount)
{
    const auto found = table.find(line);
    if (found == table.end())
        return false;
    return !found->second.uniqueId || !mount.uniqueId || *found->second.uniqueId == *mount.uniqueId;
}

bool mountConcernsScope(const QByteArray &mountPoint, const QByteArray &root, bool recursive)
{
    if (base::isUnderFolder(root, mountPoint))
        return true;
    if (!base::isUnderFolder(mountPoint, root))
        return false;
    if (recursive)
        return true;
    const qsizetype rest = root == "/" ? 1 : root.size() + 1;
    return !mountPoint.mid(rest).contains('/');
}

void compareMounts(const MountTable &before, const MountTable &after, const QByteArray &root,
                   bool recursive, uint32_t eventMask, std::vector<ChangeNotification> &out)
{
    if (eventMask & SHCNE_MEDIAREMOVED)
        for (const auto &[line, mount] : before)
            if (!holdsMount(after, line, mount) && mountConcernsScope(mount.point, root, recursive))
                out.push_back(
                    ChangeNotification {SHCNE_MEDIAREMOVED, mount.point, std::nullopt, 0});
    if (eventMask & SHCNE_MEDIAINSERTED)
        for (const auto &[line, mount] : after)
            if (!holdsMount(before, line, mount)
                && mountConcernsScope(mount.point, root, recursive))
                out.push_back(
                    ChangeNotification {SHCNE_MEDIAINSERTED, mount.point, std::nullopt, 0});
}

} // namespace dirvane::watch::inotify
