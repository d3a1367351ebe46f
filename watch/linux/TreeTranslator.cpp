#include "watch/linux/TreeTranslator.h"

#include "base/Paths.h"
#include "watch/linux/Rescan.h"

#include <QByteArrayList>
#include <algorithm>
#include <cerrno>
#include <utility>

namespace dirvane::watch::inotify {

// The translator's side of a rescan after an overflow.
class TranslatorRescanHost final : public RescanHost
{
public:
    explicit TranslatorRescanHost(TreeTranslator &translator)
        : m_t(translator)
    {
    }
    bool list(uint32_t node, const QByteArray &path, Listing &out) override
    {
        // A folder a mount covers shows the other file system at its path: it keeps its
        // picture until it is uncovered.
        if (const uint32_t top = m_t.m_watches.mountAt(path); top != NoFolder && top != node)
            return false;
        int error = 0;
        if (!m_t.m_host.list(path, out, &error, path == m_t.m_follower.path()))
            return false;
        // What the patterns leave out was never in the picture: it is no news now either.
        m_t.m_watches.filterListing(path, out);
        return true;
    }
    bool stopping() const override { return m_t.m_host.stopping(); }
    void report(uint32_t code, QByteArray list1, IdList list2) override
    {
        m_t.report(code, std::move(list1), std::move(list2));
    }
    void dropWatch(Folder &folder) override { m_t.dropNode(folder); }
    void watchNew(uint32_t node) override { m_t.watchTree(node, true); }
    bool watchAgain(uint32_t node) override { return m_t.m_watches.watch(node); }
    bool inScope(uint32_t node) const override { return m_t.inScope(node); }

private:
    TreeTranslator &m_t;
};

// The rescan of a folder a mount covered: its listing is taken only from the folder itself (the
// listing's descriptor gives back the folder's own watch). Another mount
// may cover it by now, one the next reading of the mount table brings, and its listing would be
// the other file system's.
class UncoverHost final : public RescanHost
{
public:
    UncoverHost(TreeTranslator &translator, uint32_t node)
        : m_inner(translator)
        , m_t(translator)
        , m_node(node)
    {
    }
    bool list(uint32_t node, const QByteArray &path, Listing &out) override
    {
        if (node != m_node)
            return m_inner.list(node, path, out);
        return m_t.m_watches.listOwn(m_node, out);
    }
    bool stopping() const override { return m_inner.stopping(); }
    void report(uint32_t code, QByteArray list1, IdList list2) override
    {
        m_inner.report(code, std::move(list1), std::move(list2));
    }
    void dropWatch(Folder &folder) override { m_inner.dropWatch(folder); }
    void watchNew(uint32_t node) override { m_inner.watchNew(node); }
    bool watchAgain(uint32_t node) override { return m_inner.watchAgain(node); }
    bool inScope(uint32_t node) const override { return m_inner.inScope(node); }

private:
    TranslatorRescanHost m_inner;
    TreeTranslator &m_t;
    uint32_t m_node;
};

namespace {
// Creations, deletions and moves keep the snapshot and the watches right, so they are always
// asked for; writes and attribute changes only when they are to be reported.
uint32_t kernelMaskFor(uint32_t eventMask)
{
    uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
        | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;
    if (eventMask & SHCNE_UPDATEITEM)
        mask |= IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
    if (eventMask & SHCNE_UPDATEDIR)
        mask |= IN_ATTRIB;
    return mask;
}
} // namespace

TreeTranslator::TreeTranslator(TreeHost &host, TranslatorOptions options)
    : m_host(host)
    , m_options(std::move(options))
    , m_mask(m_options.eventMask)
    , m_watches(host, m_snapshot, kernelMaskFor(m_options.eventMask), m_options.recursive)
    , m_follower(host, m_options.root)
{
    m_watches.setFilters(m_options.filters);
}

bool TreeTranslator::watchRoot(int *error)
{
    if (!m_watches.placeRoot(m_snapshot.addRoot(m_follower.path()), error))
        return false;
    m_follower.watchParents();
    return true;
}

void TreeTranslator::scanScope()
{
    if (root() != NoFolder && !gone())
        watchTree(root(), false);
}

bool TreeTranslator::lookForRoot(bool byMount)
{
    if (!gone())
        return true;
    const QByteArray path = m_follower.path();
    const uint32_t kernelMask = m_watches.kernelMask();
    int error = 0;
    int wd = m_host.addWatch(path, kernelMask, true, &error);
    // Waited for at the nearest parent that exists; a part of the path that appeared meanwhile
    // moves the wait down to it, until the path is there or the wait stays where it is.
    for (int tries = 0; wd < 0 && tries < 64; ++tries) {
        const QByteArray before = m_follower.waitingAt();
        m_follower.waitForPath();
        if (m_follower.waitingAt() == before)
            return false;
        wd = m_host.addWatch(path, kernelMask, true, &error);
    }
    if (wd < 0)
        return false;
    m_follower.stopWaiting();
    m_watches.adoptRoot(m_snapshot.addRoot(path), wd);
    // A new folder: its identity and its parents' are learnt again.
    m_follower.moveTo(path);
    // Brought by a mount, the media notification tells of it.
    if (!byMount)
        report(SHCNE_MKDIR, path);
    notice(NoticeCause::RootBack, path);
    watchTree(root(), false);
    return true;
}

void TreeTranslator::report(uint32_t code, QByteArray list1, IdList list2)
{
    flushWritesBeforeNext();
    // A failure that hits many subfolders of one folder says the same thing once.
    if (code == SHCNE_UPDATEDIR && !m_out.empty() && m_out.back().eventCode == code
        && m_out.back().list1 == list1)
        return;
    m_out.push_back(ChangeNotification {code, std::move(list1), std::move(list2), 0});
}

void TreeTranslator::feed(const char *buffer, size_t length, int64_t nowMs)
{
    pruneFresh(nowMs);
    // Records queued before the last rescan (the rest of its read and what the kernel still
    // held then) describe changes that the rescan has already seen.
    m_feedLength = length;
    m_staleEnd = size_t(std::min<uint64_t>(m_staleLeft, length));
    m_staleLeft -= m_staleEnd;
    m_sawNewFolder = false;
    // Folders that a record of this read moves away or removes, with the place of the last such
    // record: a look at such a name before that record describes whatever came after.
    m_leaving.clear();
    m_movingOn.clear();
    m_arriving.clear();
    m_making.clear();
    forEachRecord(buffer, length, [&](const InotifyRecord &record) {
        const size_t at = size_t(record.name.data() - buffer) - sizeof(inotify_event);
        if ((record.mask & (IN_MOVED_FROM | IN_DELETE)) && (record.mask & IN_ISDIR)) {
            m_leaving[leavingKey(record.wd, record.name)] = at;
            m_movingOn[leavingKey(record.wd, record.name)]
                = record.mask & IN_MOVED_FROM ? record.cookie : 0;
        }
        if ((record.mask & IN_MOVED_TO) && record.cookie != 0)
            m_arriving[record.cookie] = Arrival {at, record.wd, std::string(record.name)};
        if ((record.mask & IN_CREATE) && (record.mask & IN_ISDIR))
            m_making[leavingKey(record.wd, record.name)] = at;
    });
    forEachRecord(buffer, length, [&](const InotifyRecord &record) {
        const size_t at = size_t(record.name.data() - buffer) - sizeof(inotify_event);
        m_recordAt = at;
        m_behindOverflow = at < m_staleEnd;
        if ((record.mask & (IN_CREATE | IN_MOVED_TO)) && (record.mask & IN_ISDIR))
            m_sawNewFolder = true;
        process(record, nowMs);
        if (m_watches.hasHandedOver())
            listHandedOver();
    });
    // A folder moved into one that moved on is checked as soon as its way is known; with the
    // whole read walked, only the disk can keep it waiting.
    if (!m_unproven.empty())
        proveWatches();
    m_behindOverflow = false;
    m_leaving.clear();
    m_movingOn.clear();
    m_arriving.clear();
    m_making.clear();
}

bool TreeTranslator::stillThere(uint32_t folder, std::string_view name, uint64_t ino,
                                uint32_t cookie)
{
    // Only where the move's arrival and a folder's creation at that name follow in this read,
    // and nothing later in it brings a folder back under that name or leaves from it: then the
    // folder at the name now is the one made after the move.
    if (ino == 0 || !arrivesLater(cookie))
        return false;
    // A move into the folder's own subtree is refused by the kernel: records that tell one
    // are made up, and taken as they come.
    const int index = m_snapshot.find(folder, name);
    const uint32_t self = index >= 0 ? m_snapshot.childOf(folder, index) : NoFolder;
    for (uint32_t to = m_watches.nodeOf(arrivesLater(cookie)->wd); to != NoFolder;
         to = m_snapshot.folder(to).parent)
        if (to == self)
            return false;
    return madeAgainLater(folder, name, ino);
}

// A folder's creation at that name follows in this read, nothing later in it brings a folder
// back under the name or leaves from it, and the name leads to the folder of that inode now.
bool TreeTranslator::madeAgainLater(uint32_t folder, std::string_view name, uint64_t ino)
{
    const int wd = m_snapshot.folder(folder).wd;
    if (const auto made = m_making.find(leavingKey(wd, name));
        made == m_making.end() || made->second <= m_recordAt)
        return false;
    return stillLeadsTo(folder, name, ino);
}

// Nothing later in the read being walked brings a folder back under the name or leaves from
// it, and the name leads to the folder of that inode now.
bool TreeTranslator::stillLeadsTo(uint32_t folder, std::string_view name, uint64_t ino)
{
    if (ino == 0 || leavesLater(folder, name))
        return false;
    const int wd = m_snapshot.folder(folder).wd;
    for (const auto &[other, arrival] : m_arriving)
        if (arrival.at > m_recordAt && arrival.wd == wd && arrival.name == name)
            return false;
    if (!leadsToItself(folder))
        return false;
    EntryStat now;
    return m_host.stat(m_snapshot.pathOf(folder, name), now) && now.kind == EntryKind::Folder
        && now.ino == ino;
}

// The same at a move's arrival, when its IN_MOVED_FROM was read before the creation that
// shows the name was made again: the node moved away is the later folder, and the folder that
// arrived at to is an earlier one.
bool TreeTranslator::movedWasEarlier(const PendingMove &move, uint32_t to)
{
    if (move.node == NoFolder || move.from == NoFolder || move.stat.ino == 0
        || m_snapshot.folder(move.from).detached || m_snapshot.find(move.from, move.fromName) >= 0)
        return false;
    for (uint32_t up = to; up != NoFolder; up = m_snapshot.folder(up).parent)
        if (up == move.node)
            return false;
    if (madeAgainLater(move.from, move.fromName, move.stat.ino))
        return true;
    // The folder it arrived in has moved on, in records not read yet, so what arrived cannot be
    // looked at where it is; but the old name still leads to the node's own folder, and a
    // folder is in one place only (mkdir a; mv a c/b; mkdir a; mv c d, a's first creation read
    // on its own, then the move, then the rest). Should the node's folder have come back
    // instead, the records of its way back are still to come, and tell it as they go. Only for a
    // node with a watch of its own: one sharing another's descriptor was stated as that other
    // folder, which may well be at the old name by now.
    return m_snapshot.folder(move.node).wd >= 0 && !leadsToItself(to)
        && stillLeadsTo(move.from, move.fromName, move.stat.ino);
}

bool TreeTranslator::foundWhereItWent(uint32_t node, uint32_t cookie)
{
    if (node == NoFolder || m_snapshot.folder(node).wd < 0)
        return false;
    if (const Arrival *arrival = arrivesLater(cookie);
        arrival && m_watches.nodeOf(arrival->wd) != NoFolder)
        return false;
    return m_watches.foundElsewhere(m_snapshot.folder(node)) != NoFolder;
}

// Where the entry name of folder will be once this read is done, when folder itself moves on
// later in it to a folder that leads to itself, and nothing later in the read makes, brings or
// takes away an entry of that name there; empty when that is not known.
QByteArray TreeTranslator::placeAfterRead(uint32_t folder, std::string_view name)
{
    const Folder &f = m_snapshot.folder(folder);
    if (f.parent == NoFolder || f.wd < 0 || leavesLater(folder, name))
        return {};
    if (const auto made = m_making.find(leavingKey(f.wd, name));
        made != m_making.end() && made->second > m_recordAt)
        return {};
    for (const auto &[other, arrival] : m_arriving)
        if (arrival.at > m_recordAt && arrival.wd == f.wd && arrival.name == name)
            return {};
    const std::string own(f.name());
    const auto away = m_movingOn.find(leavingKey(m_snapshot.folder(f.parent).wd, own));
    if (away == m_movingOn.end() || away->second == 0 || m_leaving[away->first] <= m_recordAt)
        return {};
    const Arrival *arrival = arrivesLater(away->second);
    if (!arrival)
        return {};
    const uint32_t to = m_watches.nodeOf(arrival->wd);
    if (to == NoFolder || !leadsToItself(to))
        return {};
    if (const auto gone = m_leaving.find(leavingKey(arrival->wd, arrival->name));
        gone != m_leaving.end() && gone->second > arrival->at)
        return {};
    return m_snapshot.pathOf(to, arrival->name) + '/' + QByteArray(name.data(), qsizetype(name.size()));
}

const TreeTranslator::Arrival *TreeTranslator::arrivesLater(uint32_t cookie) const
{
    const auto it = m_arriving.find(cookie);
    return it != m_arriving.end() && it->second.at > m_recordAt ? &it->second : nullptr;
}

std::string TreeTranslator::leavingKey(int wd, std::string_view name)
{
    std::string key = std::to_string(wd);
    key += '/';
    key += name;
    return key;
}

bool TreeTranslator::leavesLater(uint32_t folder, std::string_view name) const
{
    const int wd = m_snapshot.folder(folder).wd;
    if (!m_leaving.empty()) {
        const auto it = m_leaving.find(leavingKey(wd, name));
        if (it != m_leaving.end() && it->second > m_recordAt)
            return true;
    }
    return wd >= 0 && m_host.leavesLater(wd, name);
}

void TreeTranslator::process(const InotifyRecord &record, int64_t nowMs)
{
    m_now = nowMs;
    if (record.mask & IN_Q_OVERFLOW) {
        // Lost records may have told that the watched folder came back.
        if (gone())
            lookForRoot(false);
        else
            onOverflow();
        return;
    }
    const uint32_t id = gone() ? NoFolder : m_watches.nodeOf(record.wd);
    if (id == NoFolder) {
        if (m_follower.owns(record.wd))
            onFollower(record.wd, record.mask);
        return; // or a watch we have dropped; its IN_IGNORED may still come
    }
    if (record.name.empty() || (record.mask & IN_IGNORED)) {
        onSelf(id, record.mask);
        return;
    }
    // The kernel names one entry of the folder; anything else would make a path outside it.
    if (record.name.find('/') != std::string_view::npos || record.name == "."
        || record.name == "..")
        return;
    // A folder that was moved away, and everything below it, is out of the scope until its
    // IN_MOVED_TO says otherwise. Only a waiting move leaves folders detached.
    if (!m_moves.empty() && !inScope(id)) {
        // The partner of a folder's move landing below that folder cannot describe the disk;
        // some records are missing. Listing the tree again is the only sound picture.
        if ((record.mask & IN_MOVED_TO) && record.cookie != 0
            && m_moves.awaitsFolder(record.cookie))
            onOverflow();
        return;
    }
    // Queued before the last rescan listed the scope: the rescan has seen this change and all
    // that came after it, and applying it again would replay an old state over the new one.
    // Only writes and attribute changes, which a listing cannot tell, are still news.
    if (m_behindOverflow && (record.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
        return;
    const bool isDir = record.mask & IN_ISDIR;
    // A name the patterns leave out is not in the picture and never will be: its records are
    // no news. A folder moved in from such a name arrives as from outside the scope (reported
    // created, then watched and listed); one moved to such a name leaves as to outside (its
    // move waits for no partner and becomes its deletion).
    if (m_watches.filtered()
        && !m_watches.wantedEntry(m_snapshot.folder(id).path, record.name, isDir))
        return;
    const uint32_t mask = record.mask;
    if (mask & IN_CREATE)
        onCreated(id, record.name, isDir, nowMs);
    else if (mask & IN_DELETE)
        onDeleted(id, record.name, isDir);
    else if (mask & IN_MOVED_FROM)
        onMovedFrom(id, record.name, isDir, record.cookie, nowMs);
    else if (mask & IN_MOVED_TO)
        onMovedTo(id, record.name, isDir, record.cookie);
    else if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB))
        onWritten(id, record.name, mask, isDir, nowMs);
}

void TreeTranslator::onCreated(uint32_t folder, std::string_view name, bool isDir, int64_t now)
{
    QByteArray path = m_snapshot.pathOf(folder, name);
    EntryStat stat;
    stat.kind = isDir ? EntryKind::Folder : EntryKind::File;
    int index = m_snapshot.find(folder, name);
    bool stale = false;
    if (index >= 0) {
        const bool found = m_host.stat(path, stat);
        Entry &e = m_snapshot.entry(folder, index);
        const bool same
            = !found || (e.flags & EntryUnstated) || (e.ino == stat.ino && e.kind == stat.kind);
        if (same) {
            if (e.isFolder() != isDir)
                return; // about an earlier item of the other kind: this one is no news
            if (e.flags & EntryUnannounced) {
                if (!m_host.madeBeforeWatch(m_snapshot.folder(folder).wd, path))
                    announce(folder, index, now, true);
                return;
            }
            // Already reported by the listing of a new folder: its writes still belong to it.
            if (!e.isFolder() && !(e.flags & EntryFresh)) {
                e.flags = (e.flags | EntryFresh) & ~EntryCreatorChecked;
                m_fresh.push_back({now, folder, std::string(name)});
            }
            return;
        }
        removeKnown(folder, index);
    } else if (isDir) {
        // The folder the record came from moved on before it was read (mkdir a/b; mv a c;
        // mkdir -p a/b): its old path names another folder now, which must neither lend the new
        // one its identity nor take its watch. It is watched where the records of the move put
        // it.
        // Moved on or removed by a later record of this read (mkdir a; mv a b; mkdir a): what
        // is at the name now is a later folder, in the same way.
        stale = leavesLater(folder, name) || !leadsToItself(folder);
        // Something else by now (mkdir a; mv a c; touch a): the record is about a folder that
        // went on, and its own records follow.
        if (!stale && m_host.stat(path, stat) && stat.kind != EntryKind::Folder)
            stat = EntryStat {EntryKind::Folder};
    }
    index = m_snapshot.put(folder, name, stat);
    const bool folderMade = stat.kind == EntryKind::Folder;
    bool fresh = false;
    if (!folderMade) {
        Entry &e = m_snapshot.entry(folder, index);
        if (e.ino == 0)
            e.flags |= EntryUnstated;
        // The creator's writes matter only where changes are reported, and the inode read a
        // moment later only where renames are paired by it: a burst of creations is spared a
        // stat and a note per file otherwise.
        fresh = (m_mask & (SHCNE_UPDATEITEM | SHCNE_RENAMEITEM)) != 0;
        if (fresh)
            e.flags |= EntryFresh;
    }
    report(createCode(folderMade), std::move(path));
    // A folder gone before it could be looked at may have been moved into a folder made
    // meanwhile: its creation's place tells which listed entries came after it.
    if (fresh || (folderMade && stat.ino == 0))
        m_fresh.push_back(
            {now, folder, std::string(name), m_outBase + m_out.size() - 1, folderMade});
    if (folderMade && m_options.recursive) {
        const uint32_t child = m_snapshot.makeChild(folder, index);
        if (stale)
            m_watches.retryLater(child);
        else
            watchTree(child, true);
    }
}

bool TreeTranslator::toldSince(uint64_t place, const QByteArray &path) const
{
    const QByteArray below = path + '/';
    for (size_t i = size_t(place - m_outBase) + 1; i < m_out.size(); ++i)
        for (const IdList &p : {m_out[i].list1, m_out[i].list2})
            if (p && (*p == path || p->startsWith(below) || path.startsWith(*p + '/')))
                return true;
    return false;
}

bool TreeTranslator::notReadyAt(uint64_t place, const QByteArray &path) const
{
    for (size_t i = size_t(place - m_outBase) + 1; i < m_out.size(); ++i) {
        const ChangeNotification &n = m_out[i];
        if (!n.list1)
            continue;
        switch (n.eventCode) {
        case SHCNE_MKDIR:
            if (path.startsWith(*n.list1 + '/'))
                return true;
            break;
        case SHCNE_RENAMEFOLDER:
            if (*n.list1 == path || (n.list2 && path.startsWith(*n.list2 + '/')))
                return true;
            break;
        case SHCNE_RMDIR:
        case SHCNE_DELETE:
        case SHCNE_RENAMEITEM:
            if (*n.list1 == path)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

bool TreeTranslator::ontoItsOwnWay(uint64_t place, const QByteArray &path) const
{
    const IdList &from = m_out[size_t(place - m_outBase)].list1;
    return from && from->startsWith(path + '/');
}

bool TreeTranslator::leadsToItself(uint32_t folder)
{
    const Folder &f = m_snapshot.folder(folder);
    if (folder == root() || f.parent == NoFolder)
        return true;
    const int index = m_snapshot.find(f.parent, f.name());
    if (index < 0 || m_snapshot.entry(f.parent, index).ino == 0)
        return true; // nothing known to compare with
    EntryStat now;
    return m_host.stat(f.path, now) && now.kind == EntryKind::Folder
        && now.ino == m_snapshot.entry(f.parent, index).ino;
}

void TreeTranslator::onDeleted(uint32_t folder, std::string_view name, bool isDir)
{
    const int index = m_snapshot.find(folder, name);
    if (index < 0)
        return; // never there, or its removal was already reported by a rescan
    // A record describes the past: one of another kind than what is there now was about an
    // earlier item, whose removal a listing or a rescan has already taken into account.
    if (m_snapshot.entry(folder, index).isFolder() != isDir)
        return;
    m_writes.forget(folder, name);
    removeKnown(folder, index);
}

void TreeTranslator::onMovedFrom(uint32_t folder, std::string_view name, bool isDir,
                                 uint32_t cookie, int64_t now)
{
    PendingMove move;
    move.cookie = cookie;
    QByteArray oldPath = m_snapshot.pathOf(folder, name);
    int index = m_snapshot.find(folder, name);
    // Of another kind than what is there now: an earlier item, made and moved on before it
    // could be looked at. What is there now stays.
    if (index >= 0 && m_snapshot.entry(folder, index).isFolder() != isDir) {
        index = -1;
        move.nameTaken = true;
    }
    // The very folder the snapshot knows there is still there, and the move's arrival and a
    // folder's creation at that name follow in this read: the folder that moved was an earlier
    // one, made and moved on before the name was looked at (mkdir a; mv a c/b; mkdir a, with
    // a's first creation read on its own). The node stays with its folder and its watch; the
    // folder that moved arrives as new.
    if (index >= 0 && isDir && m_snapshot.entry(folder, index).isFolder()
        && stillThere(folder, name, m_snapshot.entry(folder, index).ino, cookie)) {
        index = -1;
        move.nameTaken = true;
    }
    if (index < 0) {
        // Made and moved on before the listing of its folder could see it: if it went to a
        // place in the scope, its creation is told with the rename.
        move.unknown = true;
        move.stat.kind = isDir ? EntryKind::Folder : EntryKind::File;
    } else {
        const Entry &e = m_snapshot.entry(folder, index);
        move.stat = EntryStat {e.kind, e.ino, e.isFolder() ? 0 : e.size, e.mtimeNs, 1,
                               uint16_t(e.mode)};
        isDir = e.isFolder();
        if (isDir) {
            move.node = m_snapshot.detach(folder, index);
            move.from = folder;
            move.fromName = std::string(name);
        }
        else
            m_snapshot.remove(folder, index, [](Folder &) {});
        // Moved into a folder made a moment ago, before its watch was in place: the kernel had
        // no watch to send the IN_MOVED_TO to, but the listing of that folder found the entry.
        // Not when its own IN_MOVED_TO follows in this read and names a known folder without
        // such an entry: another listed entry, no more than made after its creation, would be
        // taken for it (mkdir a; mkdir -p b/n/z; mv a b/y, read at once, with the a of the
        // record gone by the time it is looked at). A record whose folder is not known yet (a
        // handle not resolved before its turn) says nothing either way.
        bool listedMayBeIt = true;
        if (const Arrival *arrival = arrivesLater(cookie)) {
            const uint32_t to = m_watches.nodeOf(arrival->wd);
            listedMayBeIt = to == NoFolder || m_snapshot.find(to, arrival->name) >= 0;
        }
        if (m_moves.hasListed() && listedMayBeIt) {
            uint64_t createdAt = Unknown;
            if (move.stat.ino == 0)
                for (auto f = m_fresh.rbegin(); f != m_fresh.rend(); ++f)
                    if (f->folder == folder && f->name == name && f->isFolder == isDir) {
                        createdAt = f->sequence;
                        break;
                    }
            if (pairWithListed(move, oldPath, createdAt)) {
                // Folders inside it whose watch failed while it moved can be watched now.
                if (isDir && m_watches.hasRetries())
                    retryWatches();
                return;
            }
        }
        // Found where it went by a listing made after the move (the kernel gave the node there
        // this folder's descriptor), with no creation told there to take the rename, while the
        // move's own arrival, if it follows in this read, comes to no folder known (its watch
        // dropped meanwhile): the folder is already in the picture where it is, and only its
        // going from here is news. Waiting for a partner would leave its descriptor with this
        // node, whose records would be taken for the old place until the wait ran out.
        if (move.node != NoFolder && foundWhereItWent(move.node, cookie)) {
            flushWritesBeforeNext();
            m_snapshot.dropSubtree(move.node, [this](Folder &f) { dropNode(f); });
            report(deleteCode(true), std::move(oldPath));
            return;
        }
    }
    flushWritesBeforeNext();
    move.sequence = m_outBase + m_out.size();
    m_out.push_back(ChangeNotification {move.unknown ? 0 : deleteCode(isDir), std::move(oldPath),
                                        std::nullopt, 0});
    m_moves.add(move, now);
}

void TreeTranslator::onMovedTo(uint32_t folder, std::string_view name, bool isDir, uint32_t cookie)
{
    QByteArray path = m_snapshot.pathOf(folder, name);
    std::optional<PendingMove> paired = m_moves.takePartner(cookie);
    // Both halves of one move are of one kind (the kernel flags both alike, and a waiting move
    // keeps the kind of its record): halves of two kinds are not one item renamed, and each is
    // told on its own, the departure as a departure, the arrival as an arrival from outside.
    if (paired && (paired->stat.kind == EntryKind::Folder) != isDir) {
        settleMove(*paired, nullptr);
        paired.reset();
    }
    // Its IN_MOVED_FROM was read on its own, and the creation that follows shows the name was
    // made again (mkdir a; mv a c/b; mkdir a, the first creation read on its own, then the move
    // read alone): the node stays with the later folder and its watch, and what arrived is an
    // earlier folder, told as new where it is.
    if (paired && !paired->unknown && isDir && movedWasEarlier(*paired, folder)) {
        const int back = m_snapshot.put(paired->from, paired->fromName, paired->stat);
        m_snapshot.attach(paired->node, paired->from, back);
        paired->node = NoFolder;
        paired->unknown = true;
        paired->nameTaken = true;
        m_out[size_t(paired->sequence - m_outBase)].eventCode = 0;
    }
    if (paired && paired->unknown) {
        const PendingMove move = *paired;
        // A later record of this read moves it on or removes it, or the folder it came to has
        // moved on: what is at the name now is a later item (see onCreated()).
        const bool passing = isDir && (leavesLater(folder, name) || !leadsToItself(folder));
        EntryStat stat;
        if (passing || !m_host.stat(path, stat))
            stat = EntryStat {move.stat.kind};
        if (const int old = m_snapshot.find(folder, name); old >= 0) {
            const Entry &e = m_snapshot.entry(folder, old);
            if (e.ino == stat.ino && e.kind == stat.kind)
                return; // a rescan has already reported it where it is now
            removeKnown(folder, old);
        }
        const bool movedDir = stat.kind == EntryKind::Folder;
        ChangeNotification &created = m_out[size_t(move.sequence - m_outBase)];
        const QByteArray oldPath = created.list1.value_or(QByteArray());
        const int index = m_snapshot.put(folder, name, stat);
        // Told at its old name in the place of its move only while nothing was told of that
        // name, or of a folder on its way, since: whoever follows would have it twice, or at a
        // path that has moved on.
        if (move.nameTaken || toldSince(move.sequence, oldPath)) {
            // Its old name held something else all along: it can only be told where it is.
            report(createCode(movedDir), path);
        } else {
            created.eventCode = createCode(movedDir);
            report(renameCode(movedDir), oldPath, path);
        }
        if (movedDir && m_options.recursive) {
            const uint32_t child = m_snapshot.makeChild(folder, index);
            if (passing)
                m_watches.retryLater(child);
            else
                watchTree(child, true);
        }
        return;
    }
    if (paired) {
        PendingMove move = *paired;
        // The folder that arrived is not the one the snapshot moved: the stat behind its node
        // met a later folder of that name (mkdir a; mv a b; mkdir a, read at once). The node's
        // watch and content are that later folder's.
        const bool passing = isDir && (leavesLater(folder, name) || !leadsToItself(folder));
        if (move.node != NoFolder && move.stat.ino != 0 && !passing) {
            EntryStat there;
            if (m_host.stat(path, there)
                && (there.kind != EntryKind::Folder || there.ino != move.stat.ino)) {
                arriveInstead(move, folder, name, m_snapshot.find(folder, name));
                return;
            }
        }
        // The folder it came to moves on later in this read: where it goes tells the same. Only
        // for a node with a watch of its own, which would go with it (one sharing another's
        // descriptor is watched anew where it goes, see below).
        if (move.node != NoFolder && move.stat.ino != 0 && passing
            && m_snapshot.folder(move.node).wd >= 0) {
            EntryStat there;
            const QByteArray later = placeAfterRead(folder, name);
            if (!later.isEmpty() && m_host.stat(later, there)
                && (there.kind != EntryKind::Folder || there.ino != move.stat.ino)) {
                arriveInstead(move, folder, name, m_snapshot.find(folder, name), &there);
                return;
            }
        }
        // At the move's place, where the rename goes, whoever follows has no folder yet on its
        // way there, or still has what later left that name: told as a rename, it would go
        // where nothing can take it. Nor can anything go over a folder on its own way, which
        // holds it (the kernel refuses such a move; only made-up records tell one).
        if (notReadyAt(move.sequence, path) || ontoItsOwnWay(move.sequence, path)) {
            arriveInstead(move, folder, name, m_snapshot.find(folder, name));
            return;
        }
        // Renamed over an existing entry: that one is simply replaced, unless it was told of
        // after the move's place, where the rename goes. Told of since and gone again, the
        // target had a life of its own after that place: the rename there would make it
        // exist before its own creation is told.
        const int old = m_snapshot.find(folder, name);
        if ((old >= 0 && !replaceable(folder, old, move.stat.kind))
            || toldSince(move.sequence, path)) {
            arriveInstead(move, folder, name, old);
            return;
        }
        if (old >= 0)
            m_snapshot.remove(folder, old, [this](Folder &f) { dropNode(f); });
        const int index = m_snapshot.put(folder, name, move.stat);
        if (move.stat.ino == 0 && move.stat.kind != EntryKind::Folder)
            m_snapshot.entry(folder, index).flags |= EntryUnstated;
        if (move.node != NoFolder)
            m_snapshot.attach(move.node, folder, index);
        if (move.stat.ino == 0 && move.stat.kind == EntryKind::Folder && !passing) {
            // Renamed before it could be looked at: learn what it is now that it is found.
            EntryStat now;
            if (m_host.stat(path, now) && now.kind == EntryKind::Folder)
                m_snapshot.entry(folder, index).ino = now.ino;
        }
        const bool movedFolder = move.node != NoFolder;
        // Where it went cannot be looked at yet (the folder it came to moves on), and nothing
        // in the records tells whether its watch is that folder's: its name may have led to a
        // later folder when the watch was placed (mkdir a; mv a c/b; mkdir a), with no inode
        // taken to tell them apart, or with the inode and watch of that later one. The watch is
        // checked once its way is known.
        if (movedFolder && passing && m_options.recursive && m_snapshot.folder(move.node).wd >= 0)
            m_unproven.emplace_back(move.node, m_snapshot.folder(move.node).wd);
        // A node that shared the descriptor of the folder another node holds never had a watch
        // of its own (mkdir a, read when a's name led to another folder of the scope): where it
        // has gone, its own folder is watched and listed, now or once its way there is known.
        if (movedFolder && m_options.recursive && m_snapshot.folder(move.node).wd < 0
            && m_watches.sharing(move.node))
            m_watches.retryLater(move.node);
        move.node = NoFolder;
        settleMove(move, &path);
        if (movedFolder && m_watches.hasRetries())
            retryWatches();
        if (movedFolder && !m_unproven.empty())
            proveWatches();
        return;
    }

    // Moved in from outside the scope.
    const bool passing = isDir && (leavesLater(folder, name) || !leadsToItself(folder));
    EntryStat stat;
    bool found = !passing && m_host.stat(path, stat);
    // Something of another kind is there by now: the record is about an earlier item, which is
    // reported as the record tells (its own later records take it away again).
    if (found && (stat.kind == EntryKind::Folder) != isDir) {
        found = false;
        stat = EntryStat {};
    }
    if (!found)
        stat.kind = isDir ? EntryKind::Folder : EntryKind::File;
    if (const int old = m_snapshot.find(folder, name); old >= 0) {
        const Entry &e = m_snapshot.entry(folder, old);
        if (!found || (e.ino == stat.ino && e.kind == stat.kind)) {
            // Listed but not reported yet: it arrived after the watch, so it is news. Otherwise
            // a rescan has already reported it. Nothing there any more: the record was about
            // something that went on (moved over the listed entry and away, or removed), and
            // the listed entry is not what arrived. A record queued before the folder's watch
            // tells what the listing has seen.
            if (found && (e.flags & EntryUnannounced)
                && !m_host.madeBeforeWatch(m_snapshot.folder(folder).wd, path))
                announce(folder, old, m_now, false);
            return;
        }
        removeKnown(folder, old);
    }
    const int index = m_snapshot.put(folder, name, stat);
    const bool folderMoved = stat.kind == EntryKind::Folder;
    report(createCode(folderMoved), std::move(path));
    if (!found) {
        if (!folderMoved)
            m_snapshot.entry(folder, index).flags |= EntryUnstated;
        m_fresh.push_back(
            {m_now, folder, std::string(name), m_outBase + m_out.size() - 1, folderMoved});
    }
    if (folderMoved && m_options.recursive) {
        const uint32_t child = m_snapshot.makeChild(folder, index);
        if (passing)
            m_watches.retryLater(child); // what it holds is news where it goes
        else
            watchTree(child, false);
    }
}

// A rename replaces a file by a file, or a folder by an empty folder; anything else at the
// target means that records were lost and the snapshot is out of date there.
bool TreeTranslator::replaceable(uint32_t folder, int index, EntryKind moved)
{
    const Entry &e = m_snapshot.entry(folder, index);
    if (e.isFolder() != (moved == EntryKind::Folder))
        return false;
    const uint32_t child = m_snapshot.childOf(folder, index);
    return !e.isFolder() || child == NoFolder || m_snapshot.folder(child).listing.entries.empty();
}

// Told as what it is to whoever follows: the moved entry gone from where it was, the old entry
// gone from the target, and the moved one arriving there with what it holds.
void TreeTranslator::arriveInstead(PendingMove &move, uint32_t folder, std::string_view name,
                                   int old, const EntryStat *seen)
{
    settleMove(move, nullptr);
    if (old >= 0)
        removeKnown(folder, old);
    QByteArray path = m_snapshot.pathOf(folder, name);
    EntryStat stat;
    if (seen)
        stat = *seen;
    else if (!m_host.stat(path, stat))
        stat = move.stat;
    const int index = m_snapshot.put(folder, name, stat);
    const bool isDir = stat.kind == EntryKind::Folder;
    if (!isDir && stat.ino == 0)
        m_snapshot.entry(folder, index).flags |= EntryUnstated;
    report(createCode(isDir), std::move(path));
    if (isDir && m_options.recursive) {
        const uint32_t child = m_snapshot.makeChild(folder, index);
        // Seen where it will be once the read is done: its folder moves on later in the read,
        // and the path it has now may already lead to a folder made there since (mv c d;
        // mkdir -p c/b). It is watched, and what it holds told, once its way there is known.
        if (seen)
            m_watches.retryLater(child);
        else
            watchTree(child, true);
    }
}

void TreeTranslator::onWritten(uint32_t folder, std::string_view name, uint32_t mask, bool isDir,
                               int64_t now)
{
    if (isDir) {
        const int index = m_snapshot.find(folder, name);
        if ((mask & IN_ATTRIB) && index >= 0 && m_snapshot.entry(folder, index).isFolder()) {
            QByteArray path = m_snapshot.pathOf(folder, name);
            // Kept as reported, for the picture a later start compares with.
            EntryStat stat;
            if (m_host.stat(path, stat) && stat.kind == EntryKind::Folder)
                m_snapshot.entry(folder, index).mode = stat.mode;
            report(SHCNE_UPDATEDIR, std::move(path));
        }
        return;
    }
    const int index = m_snapshot.find(folder, name);
    // Written before it went (a rescan has told that already): the change of an item that is
    // no more would be told after whatever takes its name next.
    if (index < 0)
        return;
    if (Entry &e = m_snapshot.entry(folder, index); e.flags & EntryFresh) {
        if (!(e.flags & EntryCreatorChecked)) {
            e.flags |= EntryCreatorChecked;
            EntryStat stat;
            const bool found = m_host.stat(m_snapshot.pathOf(folder, name), stat);
            // A hard link is a new name for a file that was there: nobody created it, so
            // whoever writes to it is another program, and that is a change.
            if (found && stat.links > 1) {
                e.flags &= ~EntryFresh;
            } else {
                if (mask & IN_CLOSE_WRITE) {
                    e.flags &= ~EntryFresh;
                    if (found)
                        applyStat(folder, index, stat);
                }
                return;
            }
        } else {
            // Only the creator's own close ends what belongs to the creation.
            if (mask & IN_CLOSE_WRITE) {
                e.flags &= ~EntryFresh;
                refreshStat(folder, index);
            }
            return;
        }
    }
    // Opened for writing and closed again without a write: nothing changed, nothing ends.
    if (mask & IN_CLOSE_WRITE)
        flushWrites(m_writes.closed(folder, name));
    else
        m_writes.written(folder, name, now);
}

void TreeTranslator::onSelf(uint32_t folder, uint32_t mask)
{
    Folder &f = m_snapshot.folder(folder);
    const bool isRoot = folder == root();
    if (mask & IN_IGNORED) {
        m_watches.forgetWatch(f.wd);
        f.wd = -1;
        // Its watch went without a record saying why: it is no longer there to be watched.
        if (isRoot)
            lose(Loss::Deleted);
        return;
    }
    // Other folders' own records repeat what their parent's watch reports by name.
    if (!isRoot) {
        if ((mask & IN_UNMOUNT) && m_watches.mountAt(f.path) == folder)
            unmounted(folder);
        return;
    }
    if (mask & IN_DELETE_SELF) {
        lose(Loss::Deleted);
    } else if (mask & IN_MOVE_SELF) {
        QByteArray was;
        const RootFollower::Change change = m_follower.locate(&was);
        if (change == RootFollower::Change::Moved)
            rootRenamed(was);
        else if (change == RootFollower::Change::Lost)
            lose(Loss::MovedAway);
    } else if (mask & IN_UNMOUNT) {
        // A file system mounted over the watched folder went: the folder below is watched
        // again. If the folder itself went with it, the media notifications tell about it.
        remount(m_follower.path(), false, 0);
    } else if (mask & IN_ATTRIB) {
        report(SHCNE_UPDATEDIR, m_follower.path());
    }
}

void TreeTranslator::onOverflow()
{
    // What the kernel holds now was queued before the listings below.
    m_staleEnd = m_feedLength;
    m_staleLeft = m_host.queuedBytes();
    // Writes read before the overflow happened before whatever the rescan finds.
    flushWritesBeforeNext();
    // The partner of a waiting move may be among the lost records; the rescan finds the item.
    for (PendingMove &move : m_moves.takeAll())
        settleMove(move, nullptr);
    TranslatorRescanHost host(*this);
    Rescan(m_snapshot, host, m_options.recursive).run({root()});
    // Each mounted file system on its own: nothing moves between file systems, and their inode
    // numbers say nothing of each other's.
    for (const uint32_t top : m_watches.mountTops())
        Rescan(m_snapshot, host, m_options.recursive).run({top});
    if (m_watches.hasRetries())
        retryWatches();
    report(SHCNE_UPDATEDIR, m_follower.path());
    ++m_rescans;
}

std::unordered_map<uint32_t, uint32_t> TreeTranslator::mountedOver() const
{
    std::unordered_map<uint32_t, uint32_t> over;
    for (const auto &[point, top] : m_watches.mounts())
        if (const uint32_t covered = nodeAt(point); covered != NoFolder)
            over.emplace(covered, top);
    return over;
}

void TreeTranslator::reportCaughtUp(const ChangeNotification &change)
{
    if (!change.notice) {
        report(change.eventCode, change.list1.value_or(QByteArray()), change.list2);
        return;
    }
    flushWritesBeforeNext();
    m_out.push_back(change);
}

void TreeTranslator::markAnnounced(uint32_t folder, int index)
{
    Entry &e = m_snapshot.entry(folder, index);
    e.flags &= ~EntryUnannounced;
}

void TreeTranslator::onFollower(int wd, uint32_t mask)
{
    QByteArray was;
    switch (m_follower.record(wd, mask, &was)) {
    case RootFollower::Change::Moved:
        rootRenamed(was);
        break;
    case RootFollower::Change::Deleted:
        if (!gone())
            lose(Loss::Deleted);
        break;
    case RootFollower::Change::Lost:
        // Moved where it cannot be found: no path to report its changes under.
        if (!gone())
            lose(Loss::MovedAway);
        break;
    case RootFollower::Change::Appeared:
        lookForRoot(false);
        break;
    case RootFollower::Change::None:
        break;
    }
}

void TreeTranslator::rootRenamed(const QByteArray &was)
{
    report(SHCNE_RENAMEFOLDER, was, m_follower.path());
    m_snapshot.setPath(root(), m_follower.path());
}

void TreeTranslator::lose(Loss why)
{
    const QByteArray path = m_follower.path();
    // Unmounted, the media notification tells of it.
    if (why != Loss::Unmounted)
        report(SHCNE_RMDIR, path);
    dropTree();
    notice(why == Loss::Deleted         ? NoticeCause::RootDeleted
               : why == Loss::MovedAway ? NoticeCause::RootMovedAway
                                        : NoticeCause::RootUnmounted,
           path);
    m_follower.waitForPath();
    // Made again before this record was read: watched at once.
    lookForRoot(false);
}

void TreeTranslator::notice(NoticeCause cause, const QByteArray &folder)
{
    flushWritesBeforeNext();
    m_out.push_back(
        ChangeNotification {0, std::nullopt, std::nullopt, 0, WatchNotice {cause, 0, folder}});
}

bool TreeTranslator::pairWithListed(const PendingMove &move, const QByteArray &oldPath,
                                    uint64_t createdAt)
{
    m_moves.pruneListed(m_now);
    const bool isDir = move.stat.kind == EntryKind::Folder;
    const std::optional<ListedEntry> listed
        = m_moves.takeListed(move.stat.ino, isDir, createdAt, m_outBase);
    if (!listed)
        return false;
    const ListedEntry &o = *listed;
    if (!m_snapshot.folder(o.folder).inUse || !inScope(o.folder))
        return false;
    const int index = m_snapshot.find(o.folder, o.name);
    if (index < 0 || m_snapshot.entry(o.folder, index).ino != o.ino)
        return false;
    ChangeNotification &created = m_out[size_t(o.sequence - m_outBase)];
    if (created.eventCode != createCode(isDir))
        return false;
    // The rename goes in the place of the creation, unless reports about the old path came since
    // the listing (the moved folder's own records went on until it moved): then it is told now,
    // after them, and the creation falls away. A folder whose content the listing reported at
    // the new place keeps it in the place of its creation, before that content.
    // A folder on the old path's way told of since (moved there after the listing) puts the
    // rename after that report too.
    // Whoever follows must have the item at its old path at the creation's place, where the
    // rename would go: told gone before that place (and back only after it), it is not there.
    for (size_t i = size_t(o.sequence - m_outBase); i-- > 0;) {
        const ChangeNotification &n = m_out[i];
        if (n.eventCode == 0 || !n.list1)
            continue;
        if (*n.list1 == oldPath) {
            if (n.eventCode & (SHCNE_RMDIR | SHCNE_DELETE | SHCNE_RENAMEITEM | SHCNE_RENAMEFOLDER))
                return false;
            break;
        }
        if (n.list2 && *n.list2 == oldPath)
            break;
    }
    const QByteArray below = oldPath + '/';
    bool inPlace = true;
    bool wayMoved = false;
    for (size_t i = size_t(o.sequence - m_outBase) + 1; i < m_out.size(); ++i) {
        const ChangeNotification &n = m_out[i];
        // Told made at its old path, or brought there, after the listing: the item came to be
        // there only then, so what the listing found before is not it.
        if (((n.eventCode & (SHCNE_CREATE | SHCNE_MKDIR)) && n.list1 && *n.list1 == oldPath)
            || ((n.eventCode & (SHCNE_RENAMEITEM | SHCNE_RENAMEFOLDER)) && n.list2
                && *n.list2 == oldPath))
            return false;
        for (const IdList &p : {n.list1, n.list2}) {
            if (p && (*p == oldPath || p->startsWith(below)))
                inPlace = false;
            else if (p && oldPath.startsWith(*p + '/'))
                inPlace = false, wayMoved = true;
        }
    }
    // A folder whose content was reported at the new place can only take its creation's place,
    // which comes before its old path existed: told as it came, gone and made.
    if (wayMoved && move.node != NoFolder && m_snapshot.folder(move.node).wd < 0)
        return false;
    if (move.node != NoFolder) {
        if (m_snapshot.folder(move.node).wd >= 0) {
            // Watched and listed before it moved: its watches and content are the ones to
            // keep (the kernel gave the new name the same watch, so that node has none).
            const uint32_t child = m_snapshot.childOf(o.folder, index);
            // One watch per inode: a listed folder watched on its own is another folder.
            if (child != NoFolder && m_snapshot.folder(child).wd >= 0)
                return false;
            if (child != NoFolder) {
                m_snapshot.dropSubtree(child, [this](Folder &f) { dropNode(f); });
                m_snapshot.entry(o.folder, index).size = 0;
            }
            m_snapshot.attach(move.node, o.folder, index);
        } else {
            // Its content was listed at the new place and reported after its creation there,
            // so the rename takes the creation's place. What was told of the old path since (an
            // attribute change of the folder, read before its move) happened to the folder that
            // is there now: it is told at the new path, after the rename.
            if (!inPlace) {
                const QByteArray newPath = created.list1.value_or(QByteArray());
                for (size_t i = size_t(o.sequence - m_outBase) + 1; i < m_out.size(); ++i)
                    for (IdList *p : {&m_out[i].list1, &m_out[i].list2})
                        if (*p && (**p == oldPath || (*p)->startsWith(below)))
                            *p = newPath + (*p)->mid(oldPath.size());
            }
            inPlace = true;
            m_snapshot.dropSubtree(move.node, [this](Folder &f) { dropNode(f); });
        }
    }
    if (!inPlace) {
        created.eventCode = 0;
        QByteArray newPath = created.list1.value_or(QByteArray());
        report(renameCode(isDir), oldPath, std::move(newPath));
        return true;
    }
    // In the place of the creation: whatever the listing found inside comes after it.
    created.eventCode = renameCode(isDir);
    created.list2 = created.list1;
    created.list1 = oldPath;
    return true;
}

void TreeTranslator::retryWatches()
{
    if (!m_options.recursive)
        return;
    for (const uint32_t id : m_watches.takeRetries()) {
        const Folder &f = m_snapshot.folder(id);
        if (!f.inUse || f.wd >= 0)
            continue;
        if (!inScope(id)) {
            m_watches.retryLater(id); // its own move still waits for its partner
            continue;
        }
        // A later record of this read moves it on or removes it, or its folder has moved on
        // (mkdir a/c; mv a b; mkdir -p a/c, read at once): its path names what came after it.
        if (f.parent != NoFolder) {
            if (leavesLater(f.parent, f.name()) || !leadsToItself(f.parent)) {
                m_watches.retryLater(id);
                continue;
            }
        }
        // Made and filled before any watch could see it: what it holds is news.
        watchTree(id, true);
    }
}

void TreeTranslator::proveWatches()
{
    std::vector<std::pair<uint32_t, int>> waiting;
    for (const auto &[id, wd] : std::exchange(m_unproven, {})) {
        Folder &f = m_snapshot.folder(id);
        // Dropped, or watched anew since: nothing is left to check.
        if (!f.inUse || f.wd != wd || f.parent == NoFolder)
            continue;
        const std::string_view name = f.name();
        if (!inScope(id) || leavesLater(f.parent, name) || !leadsToItself(f.parent)) {
            waiting.emplace_back(id, wd);
            continue;
        }
        const int index = m_snapshot.find(f.parent, name);
        EntryStat now;
        if (index < 0 || !m_host.stat(f.path, now) || now.kind != EntryKind::Folder)
            continue; // gone again: its records follow
        if (m_watches.leadsTo(id)) {
            m_snapshot.entry(f.parent, index).ino = now.ino;
            continue;
        }
        // The watch is another folder's (the later one that took the name): the folder here
        // gets its own, and what it holds is compared with what the node was given, so that
        // whatever was made in it meanwhile is told.
        m_watches.drop(f);
        m_snapshot.entry(f.parent, index).ino = now.ino;
        if (!m_watches.watch(id))
            continue;
        TranslatorRescanHost host(*this);
        Rescan(m_snapshot, host, m_options.recursive).run({id});
    }
    m_unproven.insert(m_unproven.end(), waiting.begin(), waiting.end());
}

void TreeTranslator::listHandedOver()
{
    for (const uint32_t id : m_watches.takeHandedOver()) {
        const Folder &f = m_snapshot.folder(id);
        if (f.inUse && f.wd >= 0 && !f.listed && inScope(id))
            watchTree(id, true);
    }
}

uint32_t TreeTranslator::nodeAt(const QByteArray &path) const
{
    const QByteArray &top = m_follower.path();
    if (path == top)
        return root();
    const QByteArray prefix = top == "/" ? top : top + '/';
    if (!path.startsWith(prefix))
        return NoFolder;
    uint32_t id = root();
    for (const QByteArray &name : path.mid(prefix.size()).split('/')) {
        const int index = m_snapshot.find(id, std::string_view(name.constData(), name.size()));
        if (index < 0)
            return NoFolder;
        id = m_snapshot.childOf(id, index);
        if (id == NoFolder)
            return NoFolder;
    }
    return id;
}

void TreeTranslator::remount(const QByteArray &mountPoint, bool mounted, int64_t sinceNs)
{
    if (gone()) {
        lookForRoot(true);
        return;
    }
    if (root() == NoFolder)
        return;
    if (mountPoint != m_follower.path() && base::isUnderFolder(m_follower.path(), mountPoint)) {
        checkRootPath();
        return;
    }
    const uint32_t node = nodeAt(mountPoint);
    if (node == NoFolder || (node != root() && !m_options.recursive))
        return;
    // The folder below keeps its watch and its picture while it is covered (the watched folder
    // itself too): the kernel keeps the watch of a covered folder, so what is made in it after
    // the unmount is reported as it happens, and it is compared with its picture once
    // uncovered. What is on the mount is followed by a tree of its own at the same path.
    //
    // The kernel's watches say what is at the path: the mount table may tell of a mount already
    // followed (seen gone by its watch first), or of one stacked on it.
    const uint32_t covering = m_watches.mountAt(mountPoint);
    if (covering != NoFolder && m_watches.leadsTo(covering))
        return;
    if (covering != NoFolder) {
        m_watches.takeMount(mountPoint);
        // A mount stacked on the one followed covers it as a mount covers a folder: it keeps
        // its tree until the upper one goes. One that went is found out then, and dropped.
        if (mounted)
            m_watches.coverMount(mountPoint, covering);
        else
            m_snapshot.dropSubtree(covering, [this](Folder &f) { dropNode(f); });
    }
    if (mounted)
        cover(mountPoint, sinceNs);
    else if (uncoverMount(mountPoint))
        return;
    else if (covering == NoFolder && node == root())
        replaceRoot();
    else
        uncover(node);
}

bool TreeTranslator::uncoverMount(const QByteArray &mountPoint)
{
    // The mount below the one that went is what the path shows again: it is compared with its
    // picture, as a folder uncovered is, and followed again.
    for (uint32_t top; (top = m_watches.takeCovered(mountPoint)) != NoFolder;) {
        if (m_watches.leadsTo(top)) {
            m_watches.addMount(mountPoint, top);
            uncover(top);
            return true;
        }
        m_snapshot.dropSubtree(top, [this](Folder &f) { dropNode(f); });
    }
    return false;
}

void TreeTranslator::cover(const QByteArray &mountPoint, int64_t sinceNs)
{
    const uint32_t top = m_snapshot.addRoot(mountPoint);
    m_watches.addMount(mountPoint, top);
    watchTree(top, false);
    // Gone again before its listing was through: the listing may be of the folder below. The
    // next reading of the mount table, or the folder's own watch, tells that it went.
    if (!m_watches.leadsTo(top)) {
        m_watches.takeMount(mountPoint);
        m_snapshot.dropSubtree(top, [this](Folder &f) { dropNode(f); });
        uncoverMount(mountPoint);
        return;
    }
    reportBornSince(top, sinceNs);
}

void TreeTranslator::unmounted(uint32_t top)
{
    // The file system followed by this tree went. The mount table may read the same a moment
    // later all the same: the kernel gives a new mount at that point the id and the device
    // number the old one had. So the path is looked at now: the folder below, or a new mount.
    const QByteArray point = m_snapshot.folder(top).path;
    m_watches.takeMount(point);
    m_snapshot.dropSubtree(top, [this](Folder &f) { dropNode(f); });
    if (uncoverMount(point))
        return;
    const uint32_t node = nodeAt(point);
    if (node == NoFolder)
        return;
    uncover(node);
    const int64_t clock = m_host.fileClockNs();
    if (!m_watches.leadsTo(node) && clock > 0)
        cover(point, clock - MountSeenWithinNs);
}

void TreeTranslator::uncover(uint32_t node)
{
    UncoverHost host(*this, node);
    Rescan(m_snapshot, host, m_options.recursive).run({node});
}

void TreeTranslator::replaceRoot()
{
    // The watched folder was the top of the file system that went: the folder now at its path
    // is another one, and the media notification tells of it. Told twice (by the watch and by
    // the mount table), the second time finds it in place.
    const uint32_t node = root();
    int error = 0;
    const int wd = m_host.addWatch(m_follower.path(), m_watches.kernelMask(), true, &error);
    if (wd >= 0 && wd == m_snapshot.folder(node).wd)
        return;
    // Whatever was watched there belongs to the file system that went.
    std::vector<uint32_t> children;
    for (const Entry &e : m_snapshot.folder(node).listing.entries)
        if (const uint32_t child = nodeOf(e); child != NoFolder)
            children.push_back(child);
    for (const uint32_t child : children)
        m_snapshot.dropSubtree(child, [this](Folder &f) { dropNode(f); });
    m_snapshot.adopt(node, Listing());
    m_snapshot.folder(node).listed = false;
    dropNode(m_snapshot.folder(node));
    if (wd < 0) {
        lose(Loss::Unmounted);
        return;
    }
    m_watches.adoptRoot(node, wd);
    watchTree(node, false);
}

void TreeTranslator::checkRootPath()
{
    // The kernel hands out one descriptor per folder: the path gives the root's own only while
    // it still leads to the folder watched.
    if (!m_watches.leadsTo(root()))
        lose(Loss::Unmounted);
}

void TreeTranslator::reportBornSince(uint32_t top, int64_t sinceNs)
{
    if (sinceNs <= 0)
        return;
    // What the file system held before it was mounted is not news; what was made on it after
    // the mount appeared is. A disk whose clock or content says otherwise is told as one change
    // of the mount point instead of a flood of lines.
    constexpr size_t MostReported = 256;
    std::vector<std::pair<uint32_t, int>> born;
    std::vector<uint32_t> stack {top};
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        const int count = int(m_snapshot.folder(id).listing.entries.size());
        for (int i = 0; i < count; ++i) {
            const Entry &e = m_snapshot.entry(id, i);
            if (!(e.flags & EntryUnannounced))
                continue;
            if (m_host.birthNs(m_snapshot.pathOf(id, m_snapshot.name(id, i))) >= sinceNs) {
                born.push_back({id, i});
                if (born.size() > MostReported)
                    break;
            } else if (const uint32_t child = m_snapshot.childOf(id, i); child != NoFolder) {
                stack.push_back(child);
            }
        }
        if (born.size() > MostReported)
            break;
    }
    if (born.size() > MostReported) {
        report(SHCNE_UPDATEDIR, m_snapshot.folder(top).path);
        return;
    }
    for (const auto &[id, i] : born)
        if (m_snapshot.entry(id, i).flags & EntryUnannounced)
            announce(id, i, m_now, false);
}

void TreeTranslator::watchTree(uint32_t start, bool reportContent)
{
    if (!reportContent) {
        m_watches.watchTree(start, {});
        return;
    }
    m_watches.watchTree(start, [this](uint32_t id, int i) {
        // Made before its folder's watch: its creator is not known, and a write to it from now
        // on is a change (a creation record for it would say otherwise).
        const Entry &e = m_snapshot.entry(id, i);
        const uint64_t ino = e.ino;
        const EntryKind kind = e.kind;
        std::string name(m_snapshot.name(id, i));
        report(createCode(kind == EntryKind::Folder), m_snapshot.pathOf(id, name));
        m_moves.addListed({m_now, id, std::move(name), ino, kind, m_outBase + m_out.size() - 1});
    });
}

void TreeTranslator::announce(uint32_t folder, int index, int64_t now, bool created)
{
    // Reported as a creation, with whatever the listings found inside it: a folder made after
    // watching began was filled after that too, and the kernel may have said nothing of its
    // content before its own watch was placed.
    std::vector<std::pair<uint32_t, int>> stack {{folder, index}};
    while (!stack.empty()) {
        const auto [id, i] = stack.back();
        stack.pop_back();
        Entry &e = m_snapshot.entry(id, i);
        e.flags &= ~EntryUnannounced;
        const bool isDir = e.isFolder();
        const std::string name(m_snapshot.name(id, i));
        // Only the entry whose creation record came has a creator whose writes follow.
        if (created && id == folder && i == index && !isDir && !(e.flags & EntryFresh)) {
            e.flags |= EntryFresh;
            m_fresh.push_back({now, id, name});
        }
        report(createCode(isDir), m_snapshot.pathOf(id, name));
        const uint32_t child = isDir ? m_snapshot.childOf(id, i) : NoFolder;
        if (child == NoFolder)
            continue;
        const int count = int(m_snapshot.folder(child).listing.entries.size());
        for (int c = count - 1; c >= 0; --c)
            if (m_snapshot.entry(child, c).flags & EntryUnannounced)
                stack.push_back({child, c});
    }
}

void TreeTranslator::removeKnown(uint32_t folder, int index)
{
    const bool isDir = m_snapshot.entry(folder, index).isFolder();
    QByteArray path = m_snapshot.pathOf(folder, m_snapshot.name(folder, index));
    m_snapshot.remove(folder, index, [this](Folder &f) { dropNode(f); });
    report(deleteCode(isDir), std::move(path));
}

void TreeTranslator::refreshStat(uint32_t folder, int index)
{
    EntryStat stat;
    if (m_host.stat(m_snapshot.pathOf(folder, m_snapshot.name(folder, index)), stat))
        applyStat(folder, index, stat);
}

void TreeTranslator::applyStat(uint32_t folder, int index, const EntryStat &stat)
{
    Entry &e = m_snapshot.entry(folder, index);
    // A folder entry's size field links it to its node: file facts never go there.
    if (e.isFolder() || stat.kind == EntryKind::Folder)
        return;
    // A record tells a folder from the rest, not a file from a link.
    const bool guessed = e.flags & EntryUnstated;
    // Another file by now (mv a c over c, read after the write to the old c): its own records
    // are still to come, and this entry keeps what it is.
    if (!guessed && (stat.kind != e.kind || (e.ino != 0 && stat.ino != e.ino)))
        return; // replaced: the records about that are still to come
    e.kind = stat.kind;
    e.ino = stat.ino;
    e.mtimeNs = stat.mtimeNs;
    e.size = stat.size;
    e.mode = stat.mode;
    e.flags &= ~EntryUnstated;
}

void TreeTranslator::settleMove(PendingMove &move, const QByteArray *newPath)
{
    ChangeNotification &n = m_out[size_t(move.sequence - m_outBase)];
    if (newPath) {
        n.eventCode = renameCode(n.eventCode == SHCNE_RMDIR);
        n.list2 = *newPath;
    } else if (move.node != NoFolder) {
        // Moved out of the scope: its watches would go on reporting under the old path.
        m_snapshot.dropSubtree(move.node, [this](Folder &f) { dropNode(f); });
    }
    move.node = NoFolder;
}

void TreeTranslator::flushWrite(const WriteBurst &write)
{
    const Folder &f = m_snapshot.folder(write.folder);
    if (!f.inUse || f.detached)
        return;
    const int index = m_snapshot.find(write.folder, write.name);
    if (index < 0 || m_snapshot.entry(write.folder, index).isFolder())
        return; // deleted, renamed or replaced by a folder since; that is what gets reported
    refreshStat(write.folder, index);
    m_out.push_back(ChangeNotification {
        SHCNE_UPDATEITEM, m_snapshot.pathOf(write.folder, write.name), std::nullopt, 0});
}

void TreeTranslator::flushWrites(const std::vector<WriteBurst> &writes)
{
    for (const WriteBurst &write : writes)
        flushWrite(write);
}

// A change waiting for the end of its burst is reported before anything that happened after
// it, so that the order of the notifications stays the order of the changes.
void TreeTranslator::flushWritesBeforeNext()
{
    if (!m_writes.empty())
        flushWrites(m_writes.takeAll());
}

void TreeTranslator::pruneFresh(int64_t now)
{
    while (!m_fresh.empty() && now - m_fresh.front().time >= FreshMs) {
        const Fresh &fresh = m_fresh.front();
        if (m_snapshot.folder(fresh.folder).inUse) {
            const int index = m_snapshot.find(fresh.folder, fresh.name);
            if (index >= 0) {
                m_snapshot.entry(fresh.folder, index).flags &= ~EntryFresh;
                if (m_snapshot.entry(fresh.folder, index).flags & EntryUnstated)
                    refreshStat(fresh.folder, index);
            }
        }
        m_fresh.pop_front();
    }
}

void TreeTranslator::advance(int64_t nowMs)
{
    m_now = nowMs;
    pruneFresh(nowMs);
    for (PendingMove &move : m_moves.takeExpired(nowMs))
        settleMove(move, nullptr);
    if (m_watches.hasHandedOver())
        listHandedOver();
    m_moves.pruneListed(nowMs);
    flushWrites(m_writes.takeDue(nowMs));
}

int64_t TreeTranslator::nextDeadline() const
{
    const int64_t moves = m_moves.nextDeadline(m_now, m_outBase);
    const int64_t writes = m_writes.nextDeadline();
    if (moves < 0 || writes < 0)
        return std::max(moves, writes);
    return std::min(moves, writes);
}

void TreeTranslator::takeReady(std::vector<ChangeNotification> &out, std::vector<uint64_t> *places)
{
    const uint64_t limit = m_moves.holdBackFrom(m_now, m_outBase);
    while (!m_out.empty() && m_outBase < limit) {
        if (wants(m_out.front().eventCode) || m_out.front().notice) {
            out.push_back(std::move(m_out.front()));
            if (places)
                places->push_back(m_outBase);
        }
        m_out.pop_front();
        ++m_outBase;
    }
    const size_t before = out.size();
    m_watches.takeNotices(out);
    if (places)
        places->resize(places->size() + (out.size() - before), UINT64_MAX);
}

void TreeTranslator::dropTree()
{
    for (PendingMove &move : m_moves.takeAll())
        settleMove(move, nullptr);
    m_moves.clear();
    m_writes.clear();
    m_fresh.clear();
    // Folders moved to a place not looked at yet went with the picture: none is checked later.
    m_unproven.clear();
    m_watches.dropAll();
    m_snapshot.clear();
}

} // namespace dirvane::watch::inotify
