#include "watch/linux/Rescan.h"

namespace dirvane::watch::inotify {

Rescan::Rescan(Snapshot &snapshot, RescanHost &host, bool recursive)
    : m_snapshot(snapshot)
    , m_host(host)
    , m_recursive(recursive)
{
}

void Rescan::run(std::vector<uint32_t> folders)
{
    m_stack = std::move(folders);
    for (;;) {
        if (m_host.stopping())
            return;
        while (!m_stack.empty() && !m_host.stopping()) {
            const uint32_t id = m_stack.back();
            m_stack.pop_back();
            if (m_snapshot.folder(id).wd < 0)
                continue; // never listed: nothing to compare with
            Listing now;
            if (!m_host.list(id, m_snapshot.folder(id).path, now))
                continue; // vanished meanwhile: its parent's records tell
            compare(id, now);
            // Its picture is the listing now, whatever it was before (a folder that took a
            // watch over and was never listed): a later listing would tell its content again.
            m_snapshot.folder(id).listed = true;
        }
        // A moved folder's content is compared at its new place, which may find more moves.
        pairMovedFolders();
        if (m_stack.empty())
            break;
    }
    pairMovedFiles();
    reportAdded();
    for (Gone &g : m_gone)
        if (!g.matched)
            reportGone(g);
    watchUnwatched();
}

void Rescan::compare(uint32_t id, const Listing &now)
{
    const size_t oldCount = m_snapshot.folder(id).listing.entries.size();
    std::vector<uint8_t> seen(oldCount, 0);
    std::vector<size_t> fresh;
    for (size_t i = 0; i < now.entries.size(); ++i) {
        const Entry &n = now.entries[i];
        const std::string_view name = now.name(n);
        const int index = m_snapshot.find(id, name);
        if (index < 0) {
            fresh.push_back(i);
            continue;
        }
        Entry &o = m_snapshot.entry(id, index);
        if ((o.flags & EntryUnstated) && !o.isFolder() && n.kind != EntryKind::Folder) {
            // Never looked at: what is there now is what was reported.
            o.kind = n.kind;
            o.ino = n.ino;
            o.size = n.size;
            o.mtimeNs = n.mtimeNs;
            o.mode = n.mode;
            o.flags &= ~EntryUnstated;
            seen[size_t(index)] = 1;
            continue;
        }
        if (o.kind != n.kind || o.ino != n.ino) {
            fresh.push_back(i); // replaced: the old one stays unseen and goes
            continue;
        }
        seen[size_t(index)] = 1;
        if (o.isFolder()) {
            const uint32_t child = m_snapshot.childOf(id, index);
            if (child != NoFolder && m_snapshot.folder(child).wd >= 0)
                m_stack.push_back(child);
            else if (m_recursive)
                m_unwatched.push_back({id, std::string(name)});
        } else if (o.size != n.size || o.mtimeNs != n.mtimeNs || o.mode != n.mode) {
            o.size = n.size;
            o.mtimeNs = n.mtimeNs;
            o.mode = n.mode;
            m_host.report(SHCNE_UPDATEITEM, m_snapshot.pathOf(id, name), std::nullopt);
        }
    }
    // From the top down, so that the swap-removal only moves entries already looked at.
    for (int index = int(oldCount) - 1; index >= 0; --index) {
        if (seen[size_t(index)])
            continue;
        const Entry &o = m_snapshot.entry(id, index);
        Gone g;
        g.path = m_snapshot.pathOf(id, m_snapshot.name(id, index));
        g.stat = EntryStat {o.kind, o.ino, o.size, o.mtimeNs, 1, uint16_t(o.mode)};
        if (o.isFolder())
            g.node = m_snapshot.detach(id, index);
        else
            m_snapshot.remove(id, index, [](Folder &) {});
        m_goneAt.emplace(g.path.toStdString(), m_gone.size());
        m_gone.push_back(std::move(g));
    }
    for (size_t i : fresh) {
        const Entry &n = now.entries[i];
        const EntryStat stat {n.kind, n.ino, n.size, n.mtimeNs, 1, uint16_t(n.mode)};
        m_snapshot.put(id, now.name(n), stat);
        m_added.push_back(Added {id, std::string(now.name(n)), stat, false});
    }
}

void Rescan::pairMovedFolders()
{
    // A folder that moved keeps its inode: its node is hooked in at the new place and its
    // content compared there.
    std::unordered_map<uint64_t, size_t> goneFolders;
    for (size_t i = 0; i < m_gone.size(); ++i)
        if (!m_gone[i].matched && m_gone[i].stat.kind == EntryKind::Folder)
            goneFolders.emplace(m_gone[i].stat.ino, i);
    for (Added &a : m_added) {
        if (a.matched || a.stat.kind != EntryKind::Folder)
            continue;
        const auto it = goneFolders.find(a.stat.ino);
        if (it == goneFolders.end())
            continue;
        Gone &g = m_gone[it->second];
        goneFolders.erase(it);
        // Already reported gone to clear the way for something new at its path: what has its
        // inode now is a creation, not a rename of what the follower no longer has.
        if (g.matched)
            continue;
        a.matched = g.matched = true;
        m_goneAt.erase(g.path.toStdString());
        clearWay(m_snapshot.pathOf(a.folder, a.name));
        const int index = m_snapshot.find(a.folder, a.name);
        if (g.node != NoFolder && index >= 0) {
            m_snapshot.attach(g.node, a.folder, index);
            // One that lost its watch on the way is watched again at its new place and
            // compared there, as one that stayed would be; skipped, its picture would stay
            // what it was before the records went wrong.
            if (m_snapshot.folder(g.node).wd >= 0)
                m_stack.push_back(g.node);
            else if (m_recursive)
                m_unwatched.push_back({a.folder, a.name});
            g.node = NoFolder;
        }
        m_host.report(SHCNE_RENAMEFOLDER, g.path, m_snapshot.pathOf(a.folder, a.name));
    }
}

void Rescan::pairMovedFiles()
{
    std::unordered_map<uint64_t, size_t> goneFiles;
    for (size_t i = 0; i < m_gone.size(); ++i)
        if (!m_gone[i].matched && m_gone[i].stat.kind != EntryKind::Folder)
            goneFiles.emplace(m_gone[i].stat.ino, i);
    for (Added &a : m_added) {
        if (a.matched || a.stat.kind == EntryKind::Folder || goneFiles.empty())
            continue;
        const auto it = goneFiles.find(a.stat.ino);
        if (it == goneFiles.end() || m_gone[it->second].stat.kind != a.stat.kind)
            continue;
        Gone &g = m_gone[it->second];
        goneFiles.erase(it);
        if (g.matched)
            continue; // reported gone already, as with folders
        a.matched = g.matched = true;
        m_goneAt.erase(g.path.toStdString());
        QByteArray to = m_snapshot.pathOf(a.folder, a.name);
        clearWay(to);
        m_host.report(SHCNE_RENAMEITEM, g.path, std::move(to));
    }
}

void Rescan::reportAdded()
{
    for (const Added &a : m_added) {
        if (a.matched)
            continue;
        const bool isDir = a.stat.kind == EntryKind::Folder;
        QByteArray path = m_snapshot.pathOf(a.folder, a.name);
        clearWay(path);
        m_host.report(createCode(isDir), std::move(path), std::nullopt);
        if (!isDir || !m_recursive)
            continue;
        const int index = m_snapshot.find(a.folder, a.name);
        if (index >= 0)
            m_host.watchNew(m_snapshot.makeChild(a.folder, index));
    }
}

void Rescan::reportGone(Gone &g)
{
    g.matched = true;
    if (g.node != NoFolder) {
        reportContentRemoved(g.node);
        m_snapshot.dropSubtree(g.node, [this](Folder &f) { m_host.dropWatch(f); });
        g.node = NoFolder;
    }
    m_host.report(deleteCode(g.stat.kind == EntryKind::Folder), g.path, std::nullopt);
}

void Rescan::reportContentRemoved(uint32_t node)
{
    // Deepest first, as a recursive removal goes.
    std::vector<uint32_t> order {node};
    for (size_t i = 0; i < order.size(); ++i)
        for (const Entry &e : m_snapshot.folder(order[i]).listing.entries)
            if (const uint32_t child = nodeOf(e); child != NoFolder)
                order.push_back(child);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Folder &f = m_snapshot.folder(*it);
        for (const Entry &e : f.listing.entries)
            m_host.report(deleteCode(e.isFolder()), joinPath(f.path, f.listing.name(e)),
                          std::nullopt);
    }
}

void Rescan::clearWay(const QByteArray &path)
{
    const auto it = m_goneAt.find(path.toStdString());
    if (it == m_goneAt.end())
        return;
    Gone &g = m_gone[it->second];
    m_goneAt.erase(it);
    if (!g.matched)
        reportGone(g);
}

void Rescan::watchUnwatched()
{
    // Folders that records had left unwatched (their watch taken by a node the rescan has now
    // dropped, lost, or never placed) are watched now: one never listed is news with all it
    // holds, one listed before is compared with the disk like the rest.
    std::vector<uint32_t> again;
    for (const auto &[folder, name] : m_unwatched) {
        if (!m_snapshot.folder(folder).inUse)
            continue;
        const int index = m_snapshot.find(folder, name);
        if (index < 0 || !m_snapshot.entry(folder, index).isFolder())
            continue;
        const uint32_t child = m_snapshot.makeChild(folder, index);
        if (m_snapshot.folder(child).wd >= 0 || !m_host.inScope(child))
            continue;
        if (!m_snapshot.folder(child).listed)
            m_host.watchNew(child);
        else if (m_host.watchAgain(child))
            again.push_back(child);
    }
    if (!again.empty())
        Rescan(m_snapshot, m_host, m_recursive).run(std::move(again));
}

} // namespace dirvane::watch::inotify
