#include "watch/linux/RootFollower.h"

#include "base/Paths.h"
#include "watch/linux/TreeTranslator.h"

#include <utility>

namespace dirvane::watch::inotify {

RootFollower::RootFollower(TreeHost &host, QByteArray path)
    : m_host(host)
    , m_path(std::move(path))
    , m_chain(m_host.identify(m_path))
{
}

void RootFollower::watchParents()
{
    // A rename of any parent changes the watched folder's path, and the kernel says so only on
    // the parent's own watch. Placing a watch on a folder already watched gives its descriptor
    // back, so the watches of parents that stay are kept, and only former parents lose theirs.
    std::map<int, int> placed;
    QByteArray parent = m_path;
    for (int level = 1; parent.size() > 1; ++level) {
        parent = base::parentFolder(parent);
        int ignored = 0;
        const int wd = m_host.addWatch(parent, ParentMask, true, &ignored);
        if (wd >= 0)
            placed.emplace(wd, level);
    }
    for (const auto &[wd, level] : m_parents)
        if (!placed.count(wd))
            m_host.removeWatch(wd);
    m_parents = std::move(placed);
}

void RootFollower::moveTo(const QByteArray &path)
{
    m_path = path;
    m_chain = m_host.identify(path);
    watchParents();
}

RootFollower::Change RootFollower::locate(QByteArray *was)
{
    const QByteArray now = m_host.find(m_chain);
    if (now.isEmpty())
        return Change::Lost;
    // Moved and moved back before the record was read: it is where it was.
    if (now == m_path)
        return Change::None;
    *was = m_path;
    moveTo(now);
    return Change::Moved;
}

RootFollower::Change RootFollower::record(int wd, uint32_t mask, QByteArray *was)
{
    if (wd == m_waitWd) {
        if (mask & IN_IGNORED)
            m_waitWd = -1;
        // Something appeared in the parent waited on, or the parent itself went: either way
        // the path is looked at again.
        return Change::Appeared;
    }
    const auto it = m_parents.find(wd);
    if (it == m_parents.end())
        return Change::None;
    if (mask & IN_IGNORED) {
        m_parents.erase(it);
        return Change::None;
    }
    // A folder can only be removed once it is empty: the watched folder went before it.
    if (mask & IN_DELETE_SELF)
        return Change::Deleted;
    if (mask & IN_MOVE_SELF)
        return locate(was);
    return Change::None;
}

void RootFollower::waitForPath()
{
    m_waiting = true;
    const int previous = m_waitWd;
    m_waitWd = -1;
    // The nearest parent that exists now; should the next part of the path appear between the
    // look and the watch, the caller's look at the path after this finds it.
    m_waitAt.clear();
    QByteArray parent = m_path;
    while (parent.size() > 1) {
        parent = base::parentFolder(parent);
        int error = 0;
        m_waitWd = m_host.addWatch(parent, WaitMask, true, &error);
        if (m_waitWd >= 0) {
            m_waitAt = parent;
            break;
        }
    }
    // The wait is placed before the old watches go: the kernel hands a folder it watches already
    // the same watch again, and the records still queued for that watch (the folder coming
    // back a moment ago) must stay ours rather than arrive for a watch we gave up.
    for (const auto &[wd, level] : m_parents)
        if (wd != m_waitWd)
            m_host.removeWatch(wd);
    m_parents.clear();
    if (previous >= 0 && previous != m_waitWd)
        m_host.removeWatch(previous);
}

void RootFollower::stopWaiting()
{
    m_waiting = false;
    if (m_waitWd >= 0)
        m_host.removeWatch(m_waitWd);
    m_waitWd = -1;
    m_waitAt.clear();
}

void RootFollower::dropWatches()
{
    stopWaiting();
    dropParents();
}

void RootFollower::dropParents()
{
    for (const auto &[wd, level] : m_parents)
        m_host.removeWatch(wd);
    m_parents.clear();
}

} // namespace dirvane::watch::inotify
