#include "watch/linux/WatchPlacement.h"

#include "watch/linux/Printable.h"
#include "watch/linux/TreeTranslator.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dirvane::watch::inotify {

WatchPlacement::WatchPlacement(TreeHost &host, Snapshot &snapshot, uint32_t kernelMask,
                               bool recursive)
    : m_host(host)
    , m_snapshot(snapshot)
    , m_kernelMask(kernelMask)
    , m_recursive(recursive)
{
}

bool WatchPlacement::placeRoot(uint32_t node, int *error)
{
    m_root = node;
    const int wd = m_host.addWatch(m_snapshot.folder(node).path, m_kernelMask, true, error);
    if (wd < 0)
        return false;
    adoptRoot(node, wd);
    return true;
}

void WatchPlacement::adoptRoot(uint32_t node, int wd)
{
    m_root = node;
    m_snapshot.folder(node).wd = wd;
    m_byWd[wd] = node;
}

bool WatchPlacement::watch(uint32_t node, int *failure)
{
    if (!wanted(m_snapshot.folder(node))) {
        if (failure)
            *failure = 0;
        return false;
    }
    int error = 0;
    const int wd = m_host.addWatch(m_snapshot.folder(node).path, m_kernelMask, false, &error);
    if (wd < 0) {
        if (failure)
            *failure = error;
        if (error == ENOENT || error == ENOTDIR)
            m_retry.push_back(node); // renamed or removed first: its records are on their way
        else
            unwatchable(node, error);
        return false;
    }
    const auto [it, inserted] = m_byWd.try_emplace(wd, node);
    if (!inserted && it->second != node) {
        // The kernel hands out one descriptor per folder. A node out of the scope (moved away
        // and waiting for its partner, or found gone by a rescan) describes where the folder
        // was: the folder is here now, and this node takes the watch over, so that dropping
        // that one later leaves it alone. A node still in the scope is the same folder under
        // another name (a bind mount, or records still to come say how it got here).
        const uint32_t holder = it->second;
        if (m_snapshot.folder(holder).inUse && inScope(holder))
            return false;
        m_snapshot.folder(holder).wd = -1;
        it->second = node;
    }
    m_snapshot.folder(node).wd = wd;
    return true;
}

void WatchPlacement::watchTree(uint32_t start,
                               const std::function<void(uint32_t folder, int index)> &listed)
{
    std::vector<uint32_t> stack {start};
    std::vector<int> subfolders;
    while (!stack.empty() && !m_host.stopping()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        if (m_snapshot.folder(id).wd < 0 && !watch(id))
            continue;
        Listing listing;
        int error = 0;
        if (!m_host.list(m_snapshot.folder(id).path, listing, &error, id == m_root)) {
            if (error != ENOENT && error != ENOTDIR) // else gone again: its records follow
                unwatchable(id, error);
            continue;
        }
        m_snapshot.adopt(id, std::move(listing));
        m_snapshot.folder(id).listed = true;
        subfolders.clear();
        const int count = int(m_snapshot.folder(id).listing.entries.size());
        for (int i = 0; i < count; ++i) {
            Entry &e = m_snapshot.entry(id, i);
            if (e.isFolder())
                subfolders.push_back(i);
            if (listed)
                listed(id, i);
            else
                e.flags |= EntryUnannounced;
        }
        if (!m_recursive)
            continue;
        for (auto i = subfolders.rbegin(); i != subfolders.rend(); ++i)
            stack.push_back(m_snapshot.makeChild(id, *i));
    }
}

void WatchPlacement::drop(Folder &f)
{
    if (!m_retry.empty())
        std::erase_if(m_retry, [&](uint32_t id) { return &m_snapshot.folder(id) == &f; });
    if (f.wd < 0)
        return;
    const auto it = m_byWd.find(f.wd);
    if (it != m_byWd.end() && &m_snapshot.folder(it->second) == &f) {
        m_byWd.erase(it);
        m_host.removeWatch(f.wd);
    }
    f.wd = -1;
}

void WatchPlacement::dropAll()
{
    m_mounted.clear();
    for (const auto &[wd, node] : m_byWd)
        m_host.removeWatch(wd);
    m_byWd.clear();
    m_retry.clear();
    m_root = NoFolder;
}

std::vector<uint32_t> WatchPlacement::takeRetries()
{
    std::vector<uint32_t> retry;
    retry.swap(m_retry);
    return retry;
}

uint32_t WatchPlacement::takeMount(const QByteArray &point)
{
    const auto it = m_mounted.find(point);
    if (it == m_mounted.end())
        return NoFolder;
    const uint32_t top = it->second;
    m_mounted.erase(it);
    return top;
}

bool WatchPlacement::inScope(uint32_t folder) const
{
    for (uint32_t id = folder; id != NoFolder; id = m_snapshot.folder(id).parent) {
        if (id == m_root)
            return true;
        if (m_snapshot.folder(id).parent == NoFolder)
            return std::any_of(m_mounted.begin(), m_mounted.end(),
                               [&](const auto &mount) { return mount.second == id; });
        if (m_snapshot.folder(id).detached)
            return false;
    }
    return false;
}

void WatchPlacement::unwatchable(uint32_t node, int error)
{
    const Folder &f = m_snapshot.folder(node);
    const QByteArray shown = printable(f.path);
    Unwatched &u = m_unwatched[error];
    if (u.count++ == 0)
        u.first = f.path;
    // Told by the notice alone: a folder change of its parent would be a line in the log file
    // that nothing in the parent explains.
    if (error == ENOSPC) {
        if (m_limitReported)
            return;
        m_limitReported = true;
        m_host.warn("dirvane: cannot watch " + shown
                    + ": the user's limit of inotify watches is reached; changes below it are "
                      "not reported. "
                    + m_host.watchLimitAdvice());
    } else {
        m_host.warn("dirvane: cannot watch " + shown + ": " + QByteArray(std::strerror(error))
                    + "; changes inside it are not reported.");
    }
}

void WatchPlacement::takeNotices(std::vector<ChangeNotification> &out)
{
    for (auto &[error, u] : m_unwatched) {
        if (u.told || u.count == 0)
            continue;
        u.told = true;
        out.push_back(
            ChangeNotification {0, std::nullopt, std::nullopt, 0, unwatchedNotice(error, u)});
    }
}

QByteArray WatchPlacement::unwatchedNotice(int error, const Unwatched &u)
{
    QByteArray cause;
    if (error == ENOSPC)
        cause = "the user's limit of inotify watches is reached";
    else if (error == EACCES || error == EPERM)
        cause = "permission denied";
    else if (error == ENAMETOOLONG)
        cause = "the path is too long";
    else
        cause = QByteArray(std::strerror(error)).toLower();
    QByteArray line = "Not watched (" + cause + "): " + QByteArray::number(qulonglong(u.count))
        + (u.count == 1 ? " folder" : " folders") + " below the watched folder, the first "
        + printable(u.first) + "; changes inside are not reported.";
    if (error == ENOSPC)
        line += ' ' + m_host.watchLimitAdvice();
    return line;
}

} // namespace dirvane::watch::inotify
