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

void WatchPlacement::setFilters(std::shared_ptr<const FilterRules> filters)
{
    m_filters = filters && !filters->isEmpty() ? std::move(filters) : nullptr;
    m_filterNeedsPath = m_filters && m_filters->needsWalk();
    m_stateKnown = false;
}

const FilterState &WatchPlacement::stateAt(const QByteArray &folderPath) const
{
    const QByteArray &root = m_root != NoFolder ? m_snapshot.folder(m_root).path : folderPath;
    if (m_stateKnown && m_statePath == folderPath && m_stateRoot == root)
        return m_state;
    m_state = m_filters->rootState();
    const qsizetype start = root == "/" ? 1 : root.size() + 1;
    if (m_filterNeedsPath && folderPath.size() > start - 1 && folderPath.startsWith(root)
        && (root == "/" || folderPath[root.size()] == '/')) {
        // The names on the way down, each matched as the walk that found the folder matched it.
        for (qsizetype pos = start; pos < folderPath.size();) {
            qsizetype end = folderPath.indexOf('/', pos);
            if (end < 0)
                end = folderPath.size();
            m_state = m_filters->descend(m_state, QByteArrayView(folderPath).sliced(pos, end - pos));
            pos = end + 1;
        }
    }
    m_stateRoot = root;
    m_statePath = folderPath;
    m_stateKnown = true;
    return m_state;
}

bool WatchPlacement::wantedEntry(const QByteArray &folderPath, std::string_view name,
                                 bool isFolder) const
{
    if (!m_filters)
        return true;
    const FilterVerdict verdict = m_filters->decide(
        stateAt(folderPath), QByteArrayView(name.data(), qsizetype(name.size())), isFolder);
    return isFolder ? !verdict.exclude.matched() : verdict.reported;
}

void WatchPlacement::filterListing(const QByteArray &folderPath, Listing &listing) const
{
    if (!m_filters)
        return;
    const auto keep = [&](const Entry &e) { return wantedEntry(folderPath, listing.name(e), e.isFolder()); };
    if (std::all_of(listing.entries.begin(), listing.entries.end(), keep))
        return;
    // Built anew, so that the names left out cost nothing in the folder's name pool.
    Listing kept;
    kept.entries.reserve(listing.entries.size());
    for (const Entry &e : listing.entries) {
        if (!keep(e))
            continue;
        EntryStat stat;
        stat.kind = e.kind;
        stat.ino = e.ino;
        stat.size = e.size;
        stat.mtimeNs = e.mtimeNs;
        kept.add(listing.name(e), stat);
        kept.entries.back().flags = e.flags;
    }
    listing = std::move(kept);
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
    return take(node, wd, error, failure);
}

bool WatchPlacement::take(uint32_t node, int wd, int error, int *failure)
{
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
        const bool live = m_snapshot.folder(holder).inUse && inScope(holder) && linked(holder);
        // Unless their entries say two inodes: then the holder is not that folder (records
        // that no move explains put the watch there), and the folder the kernel just named
        // takes it; the holder is watched again as its own folder.
        const uint64_t heldIno = live ? statedIno(holder) : 0;
        const uint64_t ownIno = heldIno ? statedIno(node) : 0;
        if (live && (!ownIno || ownIno == heldIno)) {
            m_sharers.emplace(wd, node);
            return false;
        }
        m_snapshot.folder(holder).wd = -1;
        if (live)
            m_retry.push_back(holder);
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
        if (!wanted(m_snapshot.folder(id)))
            continue;
        const int had = m_snapshot.folder(id).wd;
        Listing listing;
        int wd = had;
        int error = 0;
        bool read = false;
        if (id == start && m_host.watchesWhatItLists()) {
            // The top is watched and listed through one descriptor: the listing is of the
            // folder that holds the watch, whatever is mounted on the path or renamed meanwhile.
            // That matters most for it: the watched folder placed again when it comes back, a
            // new mount, a new folder. Below it, the path is taken twice as before: the
            // descriptor's link costs a lookup in /proc per folder, a tenth more for the set-up
            // of a large tree, and a rename below is told by the records that follow.
            read = m_host.listWatched(m_snapshot.folder(id).path, m_kernelMask, id == m_root,
                                      listing, &wd, &error);
            if (had < 0 && !take(id, wd, wd < 0 ? error : 0, nullptr))
                continue;
            if (had >= 0 && wd != had) {
                // The path leads to another folder than the one watched: the watched one's
                // records (its move, its removal, its unmount) say where it went.
                if (wd >= 0 && nodeOf(wd) == NoFolder)
                    m_host.removeWatch(wd);
                continue;
            }
        } else {
            if (had < 0 && !watch(id))
                continue;
            read = m_host.list(m_snapshot.folder(id).path, listing, &error, id == m_root);
        }
        if (!read) {
            if (error != ENOENT && error != ENOTDIR) // else gone again: its records follow
                unwatchable(id, error);
            continue;
        }
        filterListing(m_snapshot.folder(id).path, listing);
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

bool WatchPlacement::leadsTo(uint32_t node)
{
    const Folder &f = m_snapshot.folder(node);
    int error = 0;
    const int wd = m_host.addWatch(f.path, m_kernelMask, node == m_root, &error);
    if (wd >= 0 && wd == f.wd)
        return true;
    if (wd >= 0 && nodeOf(wd) == NoFolder)
        m_host.removeWatch(wd);
    return false;
}

bool WatchPlacement::listOwn(uint32_t node, Listing &out)
{
    const QByteArray path = m_snapshot.folder(node).path;
    const int own = m_snapshot.folder(node).wd;
    // The path is looked at before and after for a host that cannot list through the watched
    // folder's own descriptor (it trusts the watch it is given); on inotify the listing's
    // descriptor settles it.
    if (own < 0 || !leadsTo(node))
        return false;
    int wd = own;
    int error = 0;
    Listing listing;
    const bool read = m_host.listWatched(path, m_kernelMask, node == m_root, listing, &wd, &error);
    if (wd != own) {
        if (wd >= 0 && nodeOf(wd) == NoFolder)
            m_host.removeWatch(wd);
        return false;
    }
    if (!read || !leadsTo(node))
        return false;
    filterListing(path, listing);
    out = std::move(listing);
    return true;
}

void WatchPlacement::drop(Folder &f)
{
    if (!m_retry.empty())
        std::erase_if(m_retry, [&](uint32_t id) { return &m_snapshot.folder(id) == &f; });
    if (f.wd < 0)
        return;
    const auto it = m_byWd.find(f.wd);
    if (it != m_byWd.end() && &m_snapshot.folder(it->second) == &f) {
        // The node that goes may describe where the folder was, while another node is where
        // it is now: that one keeps the folder watched.
        if (const uint32_t heir = heirOf(f); heir != NoFolder) {
            it->second = heir;
            m_snapshot.folder(heir).wd = f.wd;
            m_handedOver.push_back(heir);
            f.wd = -1;
            return;
        }
        m_byWd.erase(it);
        m_host.removeWatch(f.wd);
    }
    f.wd = -1;
}

uint32_t WatchPlacement::heirOf(const Folder &f)
{
    const uint32_t heir = foundElsewhere(f);
    m_sharers.erase(f.wd);
    return heir;
}

uint32_t WatchPlacement::foundElsewhere(const Folder &f)
{
    if (f.wd < 0)
        return NoFolder;
    const auto [begin, end] = m_sharers.equal_range(f.wd);
    for (auto s = begin; s != end; ++s) {
        const Folder &other = m_snapshot.folder(s->second);
        if (&other == &f || !other.inUse || other.wd >= 0 || !inScope(s->second))
            continue;
        int error = 0;
        if (m_host.addWatch(other.path, m_kernelMask, false, &error) == f.wd)
            return s->second;
    }
    return NoFolder;
}

std::vector<uint32_t> WatchPlacement::takeHandedOver()
{
    std::vector<uint32_t> nodes;
    nodes.swap(m_handedOver);
    return nodes;
}

void WatchPlacement::dropAll()
{
    m_mounted.clear();
    m_covered.clear();
    for (const auto &[wd, node] : m_byWd)
        m_host.removeWatch(wd);
    m_byWd.clear();
    m_retry.clear();
    m_sharers.clear();
    m_handedOver.clear();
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

uint32_t WatchPlacement::takeCovered(const QByteArray &point)
{
    const auto it = m_covered.find(point);
    if (it == m_covered.end())
        return NoFolder;
    const uint32_t top = it->second.back();
    it->second.pop_back();
    if (it->second.empty())
        m_covered.erase(it);
    return top;
}

bool WatchPlacement::linked(uint32_t folder) const
{
    for (uint32_t id = folder; m_snapshot.folder(id).parent != NoFolder;) {
        const Folder &f = m_snapshot.folder(id);
        const int index = m_snapshot.find(f.parent, f.name());
        if (index < 0 || m_snapshot.childOf(f.parent, index) != id)
            return false;
        id = f.parent;
    }
    return true;
}

uint64_t WatchPlacement::statedIno(uint32_t node) const
{
    const Folder &f = m_snapshot.folder(node);
    if (f.parent == NoFolder)
        return 0;
    const int index = m_snapshot.find(f.parent, f.name());
    if (index < 0)
        return 0;
    const Entry &e = m_snapshot.folder(f.parent).listing.entries[size_t(index)];
    return (e.flags & EntryUnstated) ? 0 : e.ino;
}

bool WatchPlacement::inScope(uint32_t folder) const
{
    for (uint32_t id = folder; id != NoFolder; id = m_snapshot.folder(id).parent) {
        if (id == m_root)
            return true;
        if (m_snapshot.folder(id).parent == NoFolder)
            return std::any_of(m_mounted.begin(), m_mounted.end(),
                               [&](const auto &mount) { return mount.second == id; })
                || std::any_of(m_covered.begin(), m_covered.end(), [&](const auto &covered) {
                       return std::find(covered.second.begin(), covered.second.end(), id)
                           != covered.second.end();
                   });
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
                    + watchLimitAdvice(m_host.watchLimit()));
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

WatchNotice WatchPlacement::unwatchedNotice(int error, const Unwatched &u)
{
    const NoticeCause cause = unwatchedCause(error);
    return WatchNotice {cause, u.count, u.first, error,
                        cause == NoticeCause::WatchLimit ? m_host.watchLimit() : 0};
}

} // namespace dirvane::watch::inotify
