#include "watch/linux/MountTable.h"

#include "base/Paths.h"

#include <QByteArrayList>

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

MountTable parseMountInfo(const QByteArray &text)
{
    MountTable table;
    for (const QByteArray &line : text.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source options
        QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        bool ok = false;
        fields[0].toInt(&ok);
        if (!ok)
            continue;
        QByteArray point = unescape(fields[4]);
        if (fields.size() > 5)
            fields[5].clear();
        const qsizetype separator = fields.indexOf("-", 6);
        if (separator >= 0 && separator + 3 < fields.size())
            fields[separator + 3].clear();
        table[fields.join(' ')] = std::move(point);
    }
    return table;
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
        for (const auto &[line, point] : before)
            if (!after.count(line) && mountConcernsScope(point, root, recursive))
                out.push_back(ChangeNotification {SHCNE_MEDIAREMOVED, point, std::nullopt, 0});
    if (eventMask & SHCNE_MEDIAINSERTED)
        for (const auto &[line, point] : after)
            if (!before.count(line) && mountConcernsScope(point, root, recursive))
                out.push_back(ChangeNotification {SHCNE_MEDIAINSERTED, point, std::nullopt, 0});
}

} // namespace dirvane::watch::inotify
