#pragma once

// Runs the inotify translator on a program read from bytes: changes of a tree in memory, the
// records the kernel would send for them, records it would never send (wrong watches, masks,
// names and cookies, lost partners), overflows, reads cut short and clock steps. Checks what no
// sequence of records may break:
// - every notification fits the picture of a follower who applies them in order to the tree as
//   it was when watching began (a creation of a path that is not there, under a folder that is;
//   a deletion, rename or change of a path that is there, of the right kind);
// - for programs that send only what the kernel can send, once every record is read and every
//   wait over, each folder of the scope is watched by the node at its place and the follower's
//   picture is the disk;
// - after a final rescan the snapshot is the disk.
// Shared by the fuzz target and the replay of its corpus in the tests.

#include "tests/watch/TranslatorFakeTree.h"

#include <QByteArray>
#include <QByteArrayList>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace dirvane::watch::inotify::fuzz {

// The tree of a program. Where the watched folder is now is found, as the kernel's host finds
// it, by what it is: the programs never move it, so it is at its path as long as the folder
// there is the one watched (a made-up record saying that a parent moved changes nothing).
class ProgramTree final : public test::FakeTree
{
public:
    FolderChain identify(const QByteArray &path) override
    {
        const auto it = nodes.find(path);
        if (it == nodes.end())
            return {};
        return {FolderStep {path.mid(path.lastIndexOf('/') + 1), it->second.ino, 0}};
    }
    QByteArray find(const FolderChain &chain) override
    {
        const auto it = nodes.find("/r");
        return !chain.empty() && it != nodes.end() && it->second.ino == chain.back().ino
            ? QByteArray("/r")
            : QByteArray();
    }
    // The first listing of a folder that came from outside is what its creation stands for;
    // its report may be taken long after (held back behind a waiting move), when the disk has
    // changed. So what the folder held then is kept, with the place in the translator's order
    // it was listed at: right after its creation. A folder whose watch another node holds
    // may be listed before the translator learns that, and that listing is then dropped: it
    // stands for nothing until the folder is listed as its own (see settleListings()).
    bool list(const QByteArray &path, Listing &out, int *error, bool isRoot) override
    {
        if (const auto it = nodes.find(path); it != nodes.end()
            && (unlisted.erase(it->second.ino) || forgotten.erase(it->second.ino)
                || (relisted && fromOutside.count(it->second.ino)))) {
            const int watch = wd(path.mid(3).toStdString());
            uint32_t holder = translator && watch >= 0 ? translator->nodeOfWatch(watch) : NoFolder;
            // The listed folder's own node, watched before its listing, holds it: nothing to
            // settle.
            if (holder != NoFolder && translator->snapshot().folder(holder).path == path)
                holder = NoFolder;
            Held held {translator ? translator->madeCount() : 0, {}, it->second.ino, watch, holder};
            const QByteArray below = path + '/';
            // Folders within whose watch a node elsewhere holds ("a.txt" sorts between "a"
            // and "a/x", so more than one may be open at a time).
            std::vector<QByteArray> others;
            for (auto in = nodes.upper_bound(below);
                 in != nodes.end() && in->first.startsWith(below); ++in) {
                if (std::any_of(others.begin(), others.end(), [&](const QByteArray &o) {
                        return in->first.startsWith(o + '/');
                    }))
                    continue;
                held.content[in->first] = in->second.kind == EntryKind::Folder;
                if (in->second.kind == EntryKind::Folder && heldElsewhere(in->first))
                    others.push_back(in->first);
            }
            firstListings[path].push_back(std::move(held));
        }
        return FakeTree::list(path, out, error, isRoot);
    }

    // True when the folder at p is watched by a node of the scope at another place, taken for
    // the same folder (no other inode stated for it): the listing stops there, as the folder
    // only shares that node's descriptor and is not listed, and what it holds is that node's
    // to tell once records say how it came here. Taken for what the listed folder brought, it
    // would be there twice for whoever follows, and a rename of that node onto it would go
    // over a full folder.
    bool heldElsewhere(const QByteArray &p) const
    {
        const auto node = nodes.find(p);
        const int watch = translator && node != nodes.end() ? wd(p.mid(3).toStdString()) : -1;
        if (watch < 0 || removed.count(watch))
            return false;
        const uint32_t holder = translator->nodeOfWatch(watch);
        if (holder == NoFolder)
            return false;
        const Snapshot &snap = translator->snapshot();
        const Folder &f = snap.folder(holder);
        if (!f.inUse || f.detached || f.parent == NoFolder || f.path == p
            || !f.path.startsWith("/r/"))
            return false;
        const int index = snap.find(f.parent, f.name());
        const uint64_t stated
            = index < 0 ? 0 : snap.folder(f.parent).listing.entries[size_t(index)].ino;
        return stated == 0 || stated == node->second.ino;
    }

    // A folder that came from outside, whose watch the translator removed: it dropped the node
    // that had listed it (told it gone, or moved out), so a creation of it told later stands for
    // what its next listing finds, as the first one did.
    void removeWatch(int wd) override
    {
        for (const auto &[path, node] : nodes)
            if (node.kind == EntryKind::Folder && fromOutside.count(node.ino) && path != "/r"
                && this->wd(path.mid(3).toStdString()) == wd)
                forgotten.insert(node.ino);
        FakeTree::removeWatch(wd);
    }

    struct Held
    {
        uint64_t listedAt = 0; // the translator's count of notifications then
        std::map<QByteArray, bool> content;
        uint64_t ino = 0;
        int wd = -1;
        uint32_t holder = NoFolder; // another node that held the folder's watch at the listing
        bool settled = false;
    };
    // Listings of folders that stayed another node's sharer were not the translator's: the
    // folder counts as not listed yet.
    void settleListings()
    {
        for (auto it = firstListings.begin(); it != firstListings.end();) {
            std::erase_if(it->second, [&](Held &h) {
                if (h.settled)
                    return false;
                h.settled = true;
                if (h.holder == NoFolder || translator->nodeOfWatch(h.wd) != h.holder)
                    return false;
                unlisted.insert(h.ino);
                return true;
            });
            it = it->second.empty() ? firstListings.erase(it) : std::next(it);
        }
    }
    const TreeTranslator *translator = nullptr;
    std::set<uint64_t> unlisted; // folders come from outside, not listed since
    // Folders come from outside, and whether each listing of one counts, not only the first:
    // made-up records can have the translator take such a folder for one made (listed, with
    // its content told) before the record of its arrival, which then stands for what it holds.
    std::set<uint64_t> fromOutside;
    bool relisted = false;
    std::set<uint64_t> forgotten; // folders come from outside whose watch was removed since
    std::map<QByteArray, std::vector<Held>> firstListings;
};

class TranslatorProgram
{
public:
    // Prints each step and notification on standard error, to read a found case.
    static inline bool trace = false;

    // The first broken rule, or an empty text when the program kept every rule.
    static std::string run(const uint8_t *data, size_t size)
    {
        TranslatorProgram p(data, size);
        return p.execute();
    }

private:
    static constexpr const char *Names[] = {"a", "b", "c", "a.txt"};
    static constexpr uint32_t Masks[] = {
        IN_CREATE,
        IN_CREATE | IN_ISDIR,
        IN_DELETE,
        IN_DELETE | IN_ISDIR,
        IN_MOVED_FROM,
        IN_MOVED_FROM | IN_ISDIR,
        IN_MOVED_TO,
        IN_MOVED_TO | IN_ISDIR,
        IN_MODIFY,
        IN_CLOSE_WRITE,
        IN_ATTRIB,
        IN_ATTRIB | IN_ISDIR,
        IN_DELETE_SELF,
        IN_MOVE_SELF,
        IN_IGNORED,
        IN_UNMOUNT,
        IN_Q_OVERFLOW,
        IN_MOVE_SELF | IN_ISDIR,
        0,
        IN_CREATE | IN_MODIFY,
    };
    static constexpr const char *OddNames[] = {"", "x/y", "..", ".", "f07"};

    TranslatorProgram(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }
    bool more() const { return m_at < m_size; }

    // A path of one to three names from a small set, so that changes meet each other.
    std::string path()
    {
        const int depth = 1 + next() % 3;
        std::string p;
        for (int i = 0; i < depth; ++i) {
            if (i)
                p += '/';
            p += Names[next() % std::size(Names)];
        }
        return p;
    }
    static std::string parentOf(const std::string &rel)
    {
        const size_t slash = rel.rfind('/');
        return slash == std::string::npos ? std::string() : rel.substr(0, slash);
    }
    static std::string nameOf(const std::string &rel)
    {
        const size_t slash = rel.rfind('/');
        return slash == std::string::npos ? rel : rel.substr(slash + 1);
    }
    bool exists(const std::string &rel) const { return m_fs->nodes.count(m_fs->abs(rel)) != 0; }
    bool isFolder(const std::string &rel) const
    {
        const auto it = m_fs->nodes.find(m_fs->abs(rel));
        return it != m_fs->nodes.end() && it->second.kind == EntryKind::Folder;
    }
    bool parentIsFolder(const std::string &rel) const
    {
        const std::string parent = parentOf(rel);
        return parent.empty() || isFolder(parent);
    }
    // The record the kernel sends on the parent's watch, if the parent is watched.
    void kernelRecord(const std::string &rel, uint32_t mask, uint32_t cookie = 0)
    {
        if (m_queueFull)
            return; // lost: the overflow record already stands for it
        const int wd = m_fs->wd(parentOf(rel));
        if (wd >= 0 && !m_fs->removed.count(wd))
            appendRecord(m_buffer, wd, mask, nameOf(rel), cookie);
        else
            noteUnseen(rel);
    }
    // A folder that may arrive as moved in from outside: its creation stands for what it holds
    // now (paths below it, in the order of the picture, and their inodes).
    void bringsContent(const std::string &rel)
    {
        const QByteArray top = m_fs->abs(rel);
        std::vector<std::pair<QByteArray, uint64_t>> content;
        for (auto it = m_fs->nodes.upper_bound(top + '/');
             it != m_fs->nodes.end() && it->first.startsWith(top + '/'); ++it)
            content.emplace_back(it->first.mid(top.size()), it->second.ino);
        m_movedIn[m_fs->nodes[top].ino] = std::move(content);
        m_fs->unlisted.insert(m_fs->nodes[top].ino);
        m_fs->fromOutside.insert(m_fs->nodes[top].ino);
    }
    // The folder now at that name in the folder of the watch wd, if any, counts as brought in.
    void madeUpArrival(int wd, const std::string &name)
    {
        if (wd < 0 || name.empty() || name == "." || name == ".."
            || name.find('/') != std::string::npos)
            return;
        for (const auto &[path, node] : m_fs->nodes) {
            if (node.kind != EntryKind::Folder)
                continue;
            const std::string folder = path == "/r" ? std::string() : path.mid(3).toStdString();
            if (m_fs->wd(folder) != wd)
                continue;
            const std::string rel = folder.empty() ? name : folder + '/' + name;
            if (const auto it = m_fs->nodes.find(m_fs->abs(rel)); it != m_fs->nodes.end()
                && it->second.kind == EntryKind::Folder && !m_movedIn.count(it->second.ino))
                bringsContent(rel);
            return;
        }
    }
    // A change inside a folder moved in from outside, before its watch: nothing tells it from
    // what the folder brought with it (a listing shows both), and the folder's creation stands
    // for all it holds. Whoever follows cannot know the disk then.
    // A folder that came from outside removed or replaced before the translator listed it: the
    // record of its arrival, read later, is taken for whatever is at its name then, and what
    // that holds stands for its content, which whoever follows cannot know.
    void arrivalGoes(const std::string &rel)
    {
        if (const auto it = m_fs->nodes.find(m_fs->abs(rel));
            it != m_fs->nodes.end() && m_fs->unlisted.count(it->second.ino))
            m_followerLost = true;
    }
    void noteUnseen(const std::string &rel)
    {
        // Removed or replaced without a record, in the same way.
        if (const auto it = m_fs->nodes.find(m_fs->abs(rel));
            it != m_fs->nodes.end() && m_movedIn.count(it->second.ino))
            m_followerLost = true;
        for (std::string p = parentOf(rel); !p.empty(); p = parentOf(p)) {
            const auto it = m_fs->nodes.find(m_fs->abs(p));
            if (it != m_fs->nodes.end() && m_movedIn.count(it->second.ino))
                m_kernelOnly = false;
        }
    }

    void read(size_t length)
    {
        if (trace)
            for (size_t at = 0; at + sizeof(inotify_event) <= std::min(length, m_buffer.size());) {
                inotify_event e;
                std::memcpy(&e, m_buffer.data() + at, sizeof e);
                std::fprintf(stderr, "  record wd %d mask %x cookie %u name %s\n", e.wd, e.mask,
                             e.cookie, e.len ? m_buffer.data() + at + sizeof e : "");
                at += sizeof e + e.len;
            }
        if (!m_madeUpArrivals.empty())
            for (size_t at = 0; at + sizeof(inotify_event) <= std::min(length, m_buffer.size());) {
                inotify_event e;
                std::memcpy(&e, m_buffer.data() + at, sizeof e);
                const std::string name(e.len ? m_buffer.data() + at + sizeof e : "");
                at += sizeof e + e.len;
                if (e.mask != (IN_MOVED_TO | IN_ISDIR))
                    continue;
                if (const auto it = m_madeUpArrivals.find({e.wd, name, e.cookie});
                    it != m_madeUpArrivals.end()) {
                    m_madeUpArrivals.erase(it);
                    madeUpArrival(e.wd, name);
                }
            }
        m_fs->relisted = !m_kernelOnly;
        test::feedRecords(*m_translator, *m_fs, m_buffer.data(), std::min(length, m_buffer.size()),
                          m_now);
        m_buffer.clear();
        m_queueFull = false;
        m_translator->advance(m_now);
        take();
        if (trace)
            std::fprintf(stderr, "  (read %zu bytes, next deadline %lld, now %lld)\n", length,
                         (long long)m_translator->nextDeadline(), (long long)m_now);
        if (m_pictureReset)
            m_followerLost = true;
        m_pictureReset = false;
    }
    // A read that takes the first whole records of the queue and leaves the rest, as a reader
    // whose buffer is smaller than the queue does: records queue again behind the rest.
    void readSome(size_t records)
    {
        size_t at = 0;
        for (size_t i = 0; i < records && at + sizeof(inotify_event) <= m_buffer.size(); ++i) {
            inotify_event e;
            std::memcpy(&e, m_buffer.data() + at, sizeof e);
            at += sizeof e + e.len;
        }
        const std::string rest = m_buffer.substr(at);
        m_buffer.resize(at);
        m_fs->queued = rest.size();
        read(at);
        m_fs->queued = 0;
        m_buffer = rest;
    }
    void take()
    {
        std::vector<ChangeNotification> out;
        std::vector<uint64_t> places;
        m_fs->settleListings();
        m_translator->takeReady(out, &places);
        for (size_t i = 0; i < out.size(); ++i) {
            const ChangeNotification &n = out[i];
            m_place = places[i];
            m_later = std::span(out).subspan(i + 1);
            if (trace)
                std::fprintf(stderr, "  -> %u %s %s\n", n.eventCode,
                             n.list1.value_or("-").constData(), n.list2.value_or("-").constData());
            check(n);
        }
        // Listings whose creation has been taken (or dropped) say nothing more.
        const uint64_t taken = m_translator->takenCount();
        for (auto it = m_fs->firstListings.begin(); it != m_fs->firstListings.end();) {
            std::erase_if(it->second,
                          [&](const ProgramTree::Held &h) { return h.listedAt <= taken; });
            it = it->second.empty() ? m_fs->firstListings.erase(it) : std::next(it);
        }
    }

    void fail(const std::string &what)
    {
        if (m_failure.empty())
            m_failure = what;
    }
    bool inRoot(const std::optional<QByteArray> &path) const
    {
        return path && (*path == "/r" || path->startsWith("/r/"));
    }
    void check(const ChangeNotification &n)
    {
        if (n.notice) {
            checkNotice(*n.notice);
            return;
        }
        const bool rootDeleted = n.eventCode == SHCNE_RMDIR && n.list1 == "/r";
        const bool rootMade = n.eventCode == SHCNE_MKDIR && n.list1 == "/r";
        const std::string shown = std::to_string(n.eventCode) + ' '
            + n.list1.value_or("-").toStdString() + ' ' + n.list2.value_or("-").toStdString();
        if (!inRoot(n.list1))
            fail("path outside the watched folder: " + shown);
        const bool rename = n.eventCode == SHCNE_RENAMEITEM || n.eventCode == SHCNE_RENAMEFOLDER;
        if (rename && !n.list2)
            fail("rename without its new path: " + shown);
        if (rename && n.list1 != "/r" && !inRoot(n.list2))
            fail("rename to a path outside the watched folder: " + shown);
        if (!rename && n.list2)
            fail("second path on a notification that has none: " + shown);
        // The watched folder goes and comes back only as a pair of a report and a notice; in
        // between nothing is watched, so nothing else can be reported.
        if (m_awaiting != Awaiting::Nothing)
            fail("a report between the watched folder's own and its notice: " + shown);
        if (m_rootGone && !rootMade)
            fail("reported while the watched folder is gone: " + shown);
        if (!m_rootGone && rootMade)
            fail("the watched folder made while it is there: " + shown);
        if (rename && n.list1 == "/r")
            fail("the watched folder renamed, which it never is here: " + shown);
        if (rootDeleted) {
            m_awaiting = Awaiting::Gone;
            m_picture.clear();
            m_fromStart.clear();
            m_implied.clear();
        } else if (rootMade) {
            m_awaiting = Awaiting::Back;
        }
        // With only some kinds reported, whoever follows them cannot keep a picture of the
        // tree (a folder replaced by a file shows as nothing at all): the rule needs them all.
        if (!n.list1 || m_someKinds || m_followerLost || *n.list1 == "/r")
            return;
        follow(n, shown);
    }
    // What a notice means for whoever follows.
    void checkNotice(const WatchNotice &notice)
    {
        const std::string shown = "notice " + std::to_string(int(notice.cause)) + " \""
            + notice.folder.toStdString() + '"';
        const bool gone = notice.cause == NoticeCause::RootDeleted
            || notice.cause == NoticeCause::RootMovedAway
            || notice.cause == NoticeCause::RootUnmounted;
        const Awaiting awaited = m_awaiting;
        m_awaiting = Awaiting::Nothing;
        if (gone && notice.folder == "/r") {
            // Gone: nothing is watched, and the picture is empty until it is back.
            if (awaited != Awaiting::Gone)
                fail("the watched folder told gone without its deletion before: " + shown);
            m_rootGone = true;
        } else if (notice.cause == NoticeCause::RootBack && notice.folder == "/r") {
            // Back: what it holds then is listed without reports, so the picture is the disk.
            if (awaited != Awaiting::Back || !m_rootGone)
                fail("the watched folder told back without its creation before: " + shown);
            m_rootGone = false;
            m_picture.clear();
            m_fromStart.clear();
            m_implied.clear();
            for (const auto &[p, node] : m_fs->nodes)
                if (inScope(p)) {
                    m_picture[p] = node.kind == EntryKind::Folder;
                    m_fromStart.insert(p);
                }
        } else {
            // Every folder here can be watched and listed: a notice that says otherwise is
            // wrong.
            fail("a notice that nothing here explains: " + shown);
        }
    }
    bool parentInPicture(const QByteArray &p) const
    {
        const qsizetype slash = p.lastIndexOf('/');
        if (slash <= 2)
            return p.startsWith("/r/");
        const auto it = m_picture.find(p.left(slash));
        return it != m_picture.end() && it->second;
    }
    void follow(const ChangeNotification &n, const std::string &shown)
    {
        const QByteArray &p = *n.list1;
        const auto at = m_picture.find(p);
        const bool there = at != m_picture.end();
        switch (n.eventCode) {
        case SHCNE_CREATE:
        case SHCNE_MKDIR:
            // What a folder moved in brought with it may still be listed one by one (a rescan
            // that found the folder new does so). What it brought was read from the disk,
            // which may be ahead of the reports: the report says what the item was when it
            // was made, and whoever follows takes that kind.
            if (there && m_implied.erase(p)) {
                if (const bool folder = n.eventCode == SHCNE_MKDIR; at->second != folder) {
                    forget(p);
                    m_picture[p] = folder;
                }
                break;
            }
            // A record the kernel never sent may claim that something the first listing found
            // was made after watching began: it is then reported, and nothing is wrong with that.
            if (there && !m_kernelOnly && m_fromStart.erase(p))
                break;
            if (there)
                fail("created where something is: " + shown);
            else if (!parentInPicture(p))
                fail("created in a folder that is not there: " + shown);
            forget(p);
            m_picture[p] = n.eventCode == SHCNE_MKDIR;
            // A folder moved in from outside is one creation: whoever follows knows that it
            // came with what it held.
            if (const ProgramTree::Held *held = heldFor(p); n.eventCode == SHCNE_MKDIR && held) {
                // What it held when it was listed, whatever it holds by now.
                for (const auto &[below, folder] : held->content)
                    if (inScope(below) && parentInPicture(below)) {
                        m_picture[below] = folder;
                        m_implied.insert(below);
                    }
            } else if (const auto node = m_fs->nodes.find(p); n.eventCode == SHCNE_MKDIR
                       && node != m_fs->nodes.end() && !m_fs->firstListings.count(p)
                       && m_movedIn.count(node->second.ino) && listedByTranslator(p, node->second.ino)
                       && !movedLater(p) && m_buffer.empty() && m_fs->queued == 0) {
                // Not listed right after its creation (listed before, or found by a rescan),
                // but listed: whatever it holds by now, as what was made in it before its watch
                // cannot be told from what it brought, and what comes later is reported on top.
                // Only while no record waits in the queue: the disk is then ahead of what the
                // translator has read, and the folder there may be another one by now.
                const QByteArray below = p + '/';
                const std::vector<QByteArray> later = renamedInLater(below);
                for (auto it = m_fs->nodes.upper_bound(below);
                     it != m_fs->nodes.end() && it->first.startsWith(below); ++it) {
                    if (std::any_of(later.begin(), later.end(), [&](const QByteArray &t) {
                            return it->first == t || it->first.startsWith(t + '/');
                        }))
                        continue;
                    if (inScope(it->first) && parentInPicture(it->first)) {
                        m_picture[it->first] = it->second.kind == EntryKind::Folder;
                        m_implied.insert(it->first);
                    }
                }
            }
            break;
        case SHCNE_DELETE:
        case SHCNE_RMDIR:
            if (!there || at->second != (n.eventCode == SHCNE_RMDIR))
                fail("deleted but not there as that: " + shown);
            forget(p);
            break;
        case SHCNE_RENAMEITEM:
        case SHCNE_RENAMEFOLDER: {
            const bool folder = n.eventCode == SHCNE_RENAMEFOLDER;
            if (!there || at->second != folder)
                fail("renamed but not there as that: " + shown);
            if (!n.list2 || !inRoot(n.list2)) {
                forget(p);
                break;
            }
            const QByteArray &to = *n.list2;
            if (to == p)
                break; // a made-up pair of records of one name: nothing changes
            if (to.startsWith(p + '/'))
                fail("renamed into itself: " + shown);
            if (!parentInPicture(to))
                fail("renamed into a folder that is not there: " + shown);
            // Over an entry of the same kind (an empty folder, for a folder): it is replaced.
            // Over what the follower holds only as brought in by a folder's creation, none of
            // it told on its own: such content may still be listed one by one (see the
            // creations above), and a listed entry the translator finds to be an item moved
            // there is told as that rename in the place of its creation. What the creation
            // stood for there is then what the rename brings.
            if (const auto old = m_picture.find(to); old != m_picture.end()
                && (old->second != folder || hasContent(to)) && !onlyImplied(to))
                fail("renamed over what cannot be replaced: " + shown);
            std::map<QByteArray, bool> moved;
            for (auto it = m_picture.lower_bound(p); it != m_picture.end();) {
                if (it->first == p || it->first.startsWith(p + '/')) {
                    moved[to + it->first.mid(p.size())] = it->second;
                    it = m_picture.erase(it);
                } else if (it->first.startsWith(p)) {
                    ++it; // "a.txt" after "a", before "a/..."
                } else {
                    break;
                }
            }
            // What the follower holds below it as brought in, or as there from the start, goes
            // with it: a later creation of such an item is still the one a listing found. The
            // item renamed itself has been told of.
            std::set<QByteArray> implied, fromStart;
            for (auto [from, into] : {std::pair {&m_implied, &implied}, {&m_fromStart, &fromStart}})
                for (auto it = from->begin(); it != from->end();) {
                    if (*it == p) {
                        it = from->erase(it);
                    } else if (it->startsWith(p + '/')) {
                        into->insert(to + it->mid(p.size()));
                        it = from->erase(it);
                    } else {
                        ++it;
                    }
                }
            forget(to);
            m_picture.merge(moved);
            m_implied.merge(implied);
            m_fromStart.merge(fromStart);
            break;
        }
        case SHCNE_UPDATEITEM:
            if (!there || at->second)
                fail("changed but not there as a file: " + shown);
            break;
        case SHCNE_UPDATEDIR:
            if (!there || !at->second)
                fail("folder changed but not there as a folder: " + shown);
            break;
        default:
            break;
        }
    }
    // True when a notification after the one being checked, in the same batch or still held
    // back by the translator, moves or removes the item at p or a folder on its way, or moves
    // something to p: the folder on disk at p is then not the one the notification is about (a
    // report held back behind a waiting move names a folder that has moved on since, and what
    // came in its place arrives later). The translator's snapshot is as far ahead as the disk:
    // a folder renamed to p in a notification not taken yet is at p there already, listed as
    // what it was, not as what p's creation stands for.
    bool movedLater(const QByteArray &p) const
    {
        const auto names = [&p](const IdList &q) {
            return q && (*q == p || p.startsWith(*q + '/'));
        };
        const auto moves = [&](const ChangeNotification &n) {
            const bool rename = n.eventCode == SHCNE_RENAMEITEM || n.eventCode == SHCNE_RENAMEFOLDER;
            const bool gone = rename || n.eventCode == SHCNE_DELETE || n.eventCode == SHCNE_RMDIR;
            return (gone && names(n.list1)) || (rename && names(n.list2));
        };
        return std::any_of(m_later.begin(), m_later.end(), moves)
            || std::any_of(m_translator->held().begin(), m_translator->held().end(), moves);
    }
    // The targets below the folder being credited (`below` ends in '/') of renames after the
    // one being checked, in the same batch or still held back by the translator: what is on
    // disk there by now came with that rename, which tells of it, and is not what the folder
    // held when it was made.
    std::vector<QByteArray> renamedInLater(const QByteArray &below) const
    {
        std::vector<QByteArray> targets;
        const auto add = [&](const ChangeNotification &n) {
            if ((n.eventCode == SHCNE_RENAMEITEM || n.eventCode == SHCNE_RENAMEFOLDER) && n.list2
                && n.list2->startsWith(below))
                targets.push_back(*n.list2);
        };
        std::for_each(m_later.begin(), m_later.end(), add);
        std::for_each(m_translator->held().begin(), m_translator->held().end(), add);
        return targets;
    }
    // True when the translator's picture has a folder at p that it has listed, and that folder
    // is the one on disk there (of inode ino, or never stated): a folder it took for another,
    // earlier one of that name (the records of the later one's arrival lost) was listed as that
    // one, and what the later one holds was never the translator's to tell.
    bool listedByTranslator(const QByteArray &p, uint64_t ino) const
    {
        const Snapshot &snap = m_translator->snapshot();
        uint32_t id = m_translator->rootNode();
        if (id == NoFolder || !p.startsWith("/r/"))
            return false;
        uint64_t stated = 0;
        for (const QByteArray &name : p.mid(3).split('/')) {
            const int index = snap.find(id, std::string_view(name.constData(), size_t(name.size())));
            if (index < 0)
                return false;
            stated = snap.folder(id).listing.entries[size_t(index)].ino;
            if ((id = snap.childOf(id, index)) == NoFolder)
                return false;
        }
        return snap.folder(id).listed && (stated == 0 || stated == ino);
    }
    // The listing made right after the creation of p being checked.
    const ProgramTree::Held *heldFor(const QByteArray &p) const
    {
        const auto it = m_fs->firstListings.find(p);
        if (it == m_fs->firstListings.end())
            return nullptr;
        for (const ProgramTree::Held &h : it->second)
            if (h.listedAt == m_place + 1)
                return &h;
        return nullptr;
    }
    // True when p and everything the follower holds below it came only with a folder's
    // creation, none of it told since.
    bool onlyImplied(const QByteArray &p) const
    {
        if (!m_implied.count(p))
            return false;
        for (auto it = m_picture.upper_bound(p + '/');
             it != m_picture.end() && it->first.startsWith(p + '/'); ++it)
            if (!m_implied.count(it->first))
                return false;
        return true;
    }
    bool hasContent(const QByteArray &p) const
    {
        const auto it = m_picture.upper_bound(p + '/');
        return it != m_picture.end() && it->first.startsWith(p + '/');
    }
    void forget(const QByteArray &p)
    {
        for (auto it = m_fromStart.begin(); it != m_fromStart.end();)
            it = *it == p || it->startsWith(p + '/') ? m_fromStart.erase(it) : ++it;
        for (auto it = m_implied.begin(); it != m_implied.end();)
            it = *it == p || it->startsWith(p + '/') ? m_implied.erase(it) : ++it;
        for (auto it = m_picture.begin(); it != m_picture.end();)
            it = it->first == p || it->first.startsWith(p + '/') ? m_picture.erase(it) : ++it;
    }
    bool inScope(const QByteArray &p) const
    {
        return p.startsWith("/r/") && (m_recursive || !p.mid(3).contains('/'));
    }
    // Once everything is read and settled: every folder of the scope is watched by the node at
    // its place, and the follower's picture is the disk.
    void compareFollowerWithDisk()
    {
        std::map<QByteArray, bool> disk;
        for (const auto &[p, node] : m_fs->nodes) {
            const bool folder = node.kind == EntryKind::Folder;
            if (inScope(p))
                disk[p] = folder;
            if (!folder || !(p == "/r" || (m_recursive && inScope(p))))
                continue;
            const std::string rel = p == "/r" ? std::string() : p.mid(3).toStdString();
            const int wd = m_fs->wd(rel);
            if (wd < 0 || m_fs->removed.count(wd)) {
                fail("a folder of the scope is not watched: " + p.toStdString());
                continue;
            }
            const uint32_t watcher = m_translator->nodeOfWatch(wd);
            if (watcher == NoFolder || m_translator->snapshot().folder(watcher).path != p)
                fail("a folder's watch is taken for another place: " + p.toStdString());
        }
        if (m_someKinds || m_followerLost)
            return;
        for (const auto &[p, folder] : disk) {
            const auto it = m_picture.find(p);
            if (it == m_picture.end())
                fail("on disk, never reported: " + p.toStdString());
            else if (it->second != folder)
                fail("on disk as something else than reported: " + p.toStdString());
        }
        for (const auto &[p, folder] : m_picture)
            if (!disk.count(p))
                fail("reported, not on disk: " + p.toStdString());
    }

    // After a rescan the snapshot holds exactly what is on the disk.
    void compareWithDisk()
    {
        const Snapshot &snap = m_translator->snapshot();
        std::map<QByteArray, std::pair<EntryKind, uint64_t>> seen;
        std::vector<uint32_t> stack {m_translator->rootNode()};
        size_t folders = 0;
        while (!stack.empty()) {
            const uint32_t id = stack.back();
            stack.pop_back();
            if (++folders > 100000) {
                fail("the snapshot's folders form a loop");
                return;
            }
            const Folder &f = snap.folder(id);
            if (trace)
                std::fprintf(stderr, "  snapshot folder %s wd %d%s\n", f.path.constData(), f.wd,
                             f.listed ? " listed" : "");
            for (const Entry &e : f.listing.entries) {
                const QByteArray p = joinPath(f.path, f.listing.name(e));
                if (trace)
                    std::fprintf(stderr, "    %s#%llu%s\n", p.constData(),
                                 (unsigned long long)e.ino, e.isFolder() ? "/" : "");
                if (!seen.emplace(p, std::make_pair(e.kind, e.ino)).second)
                    fail("one path twice in the snapshot: " + p.toStdString());
                if (const uint32_t child = nodeOf(e); child != NoFolder) {
                    if (snap.folder(child).path != p || snap.folder(child).parent != id)
                        fail("a folder node out of place: " + p.toStdString());
                    stack.push_back(child);
                }
            }
        }
        for (const auto &[p, node] : m_fs->nodes) {
            if (p == "/r")
                continue;
            if (!m_recursive && p.mid(3).contains('/'))
                continue;
            const auto it = seen.find(p);
            if (it == seen.end()) {
                fail("on disk, missing from the snapshot: " + p.toStdString());
                continue;
            }
            if (it->second.first != node.kind || it->second.second != node.ino)
                fail("in the snapshot as something else: " + p.toStdString());
            seen.erase(it);
        }
        for (const auto &[p, kind] : seen)
            fail("in the snapshot, not on disk: " + p.toStdString());
    }

    std::string execute()
    {
        const uint8_t flags = next();
        m_recursive = !(flags & 1);
        const uint32_t everything = SHCNE_CREATE | SHCNE_DELETE | SHCNE_RENAMEITEM | SHCNE_MKDIR
            | SHCNE_RMDIR | SHCNE_RENAMEFOLDER | SHCNE_UPDATEITEM | SHCNE_UPDATEDIR;
        m_someKinds = flags & 2;
        const uint32_t mask
            = m_someKinds ? SHCNE_MKDIR | SHCNE_RMDIR | SHCNE_RENAMEFOLDER : everything;
        ProgramTree fs;
        m_fs = &fs;
        // Something to start from: a few folders and files, one folder past the size at which
        // the snapshot indexes names.
        const uint8_t start = next();
        for (int i = 0; i < 4; ++i) {
            if (start & (1 << i))
                fs.mkdir(Names[i]);
            else if (start & (16 << i))
                fs.file(Names[i]);
        }
        TreeTranslator translator(fs, TranslatorOptions {"/r", mask, m_recursive});
        m_translator = &translator;
        fs.translator = &translator;
        int error = 0;
        if (!translator.watchRoot(&error))
            return "the watched folder could not be watched";
        translator.scanScope();
        for (const auto &[p, node] : fs.nodes)
            if (inScope(p)) {
                m_picture[p] = node.kind == EntryKind::Folder;
                m_fromStart.insert(p);
            }
        take();

        uint32_t cookie = 1000;
        for (int steps = 0; more() && steps < 400 && !translator.gone(); ++steps) {
            const uint8_t op = next();
            if (trace)
                std::fprintf(stderr, "op %d at %zu\n", op % 16, m_at);
            const auto before = trace ? fs.nodes : std::map<QByteArray, test::FakeTree::Node> {};
            switch (op % 16) {
            case 0: { // mkdir, with the kernel's record
                const std::string p = path();
                if (!exists(p) && parentIsFolder(p)) {
                    fs.mkdir(p, next() % 2 ? 4096 : 1 + next() % 40);
                    kernelRecord(p, IN_CREATE | IN_ISDIR);
                }
                break;
            }
            case 1: { // a file made and written
                const std::string p = path();
                if (!exists(p) && parentIsFolder(p)) {
                    fs.file(p, next());
                    kernelRecord(p, IN_CREATE);
                    if (next() % 2) {
                        kernelRecord(p, IN_MODIFY);
                        kernelRecord(p, IN_CLOSE_WRITE);
                    }
                }
                break;
            }
            case 2: { // a file written
                const std::string p = path();
                if (exists(p) && !isFolder(p)) {
                    fs.write(p, next());
                    kernelRecord(p, IN_MODIFY);
                    if (next() % 2)
                        kernelRecord(p, IN_CLOSE_WRITE);
                }
                break;
            }
            case 3: { // removed, deepest first, as rm -r goes
                const std::string p = path();
                if (!exists(p))
                    break;
                arrivalGoes(p);
                std::vector<std::pair<std::string, bool>> below;
                for (const auto &[abs, node] : fs.nodes)
                    if (abs.startsWith(fs.abs(p) + '/'))
                        below.emplace_back(abs.mid(3).toStdString(),
                                           node.kind == EntryKind::Folder);
                for (auto it = below.rbegin(); it != below.rend(); ++it)
                    kernelRecord(it->first, it->second ? IN_DELETE | IN_ISDIR : IN_DELETE);
                const bool folder = isFolder(p);
                const int wd = fs.wd(p);
                fs.remove(p);
                kernelRecord(p, folder ? IN_DELETE | IN_ISDIR : IN_DELETE);
                if (wd >= 0 && next() % 2) {
                    appendRecord(m_buffer, wd, IN_DELETE_SELF);
                    appendRecord(m_buffer, wd, IN_IGNORED);
                }
                break;
            }
            case 4: { // moved within the scope, or out of it, or in from outside
                const std::string from = path();
                const std::string to = path();
                const uint8_t how = next() % 4;
                const uint32_t c = ++cookie;
                if (how == 3) { // moved in from outside
                    if (!exists(to) && parentIsFolder(to)) {
                        if (next() % 2) {
                            fs.mkdir(to);
                            fs.file(to + "/inside");
                            bringsContent(to);
                        } else {
                            fs.file(to);
                        }
                        kernelRecord(to, IN_MOVED_TO | (isFolder(to) ? IN_ISDIR : 0), c);
                    }
                    break;
                }
                if (!exists(from) || (to + '/').rfind(from + '/', 0) == 0 || !parentIsFolder(to))
                    break;
                if (exists(to) && (isFolder(to) || isFolder(from)))
                    break;
                const uint32_t dir = isFolder(from) ? IN_ISDIR : 0;
                arrivalGoes(from);
                if (how == 2) { // moved out of the scope
                    fs.remove(from);
                    kernelRecord(from, IN_MOVED_FROM | dir, c);
                    break;
                }
                // Its arrival may be read alone (from a folder without a watch, or its partner
                // read first and waited for in vain): to the kernel's reader it then came from
                // outside, with what it holds.
                kernelRecord(from, IN_MOVED_FROM | dir, c);
                fs.move(from, to);
                if (dir && how != 1)
                    bringsContent(to);
                if (how == 1) { // the partner comes in a later read, maybe after its wait
                    if (dir)
                        bringsContent(to);
                    // Queued at the rename, on the watch the target's folder had then (none,
                    // if that folder was made in the same batch and is watched only by the
                    // read).
                    const int wd = m_queueFull ? -1 : m_fs->wd(parentOf(to));
                    const bool watched = wd >= 0 && !m_fs->removed.count(wd);
                    // Meanwhile it waits in the kernel's queue, which says so when asked.
                    std::string partner;
                    if (watched)
                        appendRecord(partner, wd, IN_MOVED_TO | dir, nameOf(to), c);
                    m_fs->queued = partner.size();
                    read(m_buffer.size());
                    m_fs->queued = 0;
                    if (watched)
                        m_buffer += partner;
                    else if (!m_queueFull)
                        noteUnseen(to);
                    break;
                }
                kernelRecord(to, IN_MOVED_TO | dir, c);
                break;
            }
            case 5: { // a record the kernel may or may not have sent
                // A byte names a watch given so far, the next one, or none (-1). Taken as a byte
                // itself, the count of choices wrapped once there were 253 watches (to 0, and a
                // division by it); past that the byte names the first 255.
                const int wd = int(next() % unsigned(std::min(fs.lastWd() + 3, 256))) - 1;
                const uint32_t m = Masks[next() % std::size(Masks)];
                // An unmount lists the tree again without reporting it one by one (the media
                // notifications tell): whoever follows starts a new picture.
                if (m & IN_UNMOUNT)
                    m_pictureReset = true;
                m_kernelOnly = false;
                const uint8_t nameChoice = next();
                std::string name = nameChoice & 0x80 ? OddNames[nameChoice % std::size(OddNames)]
                                                     : Names[nameChoice % std::size(Names)];
                const uint32_t c = next() % 4 == 0 ? 0 : cookie - next() % 3;
                appendRecord(m_buffer, wd, m, name, c);
                // A folder's arrival that no move of the program explains: read, the translator
                // can only take whatever folder is at that name then for one moved in from
                // outside, whose creation stands for all it holds, as for a real one.
                if (m == (IN_MOVED_TO | IN_ISDIR))
                    m_madeUpArrivals.insert({wd, name, c});
                break;
            }
            case 6:
                appendRecord(m_buffer, -1, IN_Q_OVERFLOW);
                break;
            case 7:
            case 8:
                read(m_buffer.size());
                break;
            case 9:
                if (next() % 2) {
                    readSome(next() % 8);
                } else { // a read cut inside a record: the rest is lost
                    m_kernelOnly = false;
                    read(next() % (m_buffer.size() + 1));
                }
                break;
            case 10:
                m_now += next();
                translator.advance(m_now);
                take();
                break;
            case 11: // clock steps, both ways
                m_now += next() % 2 ? 100000 : -int64_t(next()) * 10;
                translator.advance(m_now);
                take();
                break;
            case 12: { // a folder filled past the size at which names are indexed
                const std::string p = path();
                if (!isFolder(p))
                    break;
                const int count = 16 + next() % 8;
                for (int i = 0; i < count; ++i) {
                    const std::string f = p + "/f" + (i < 10 ? "0" : "") + std::to_string(i);
                    if (!exists(f)) {
                        fs.file(f);
                        kernelRecord(f, IN_CREATE);
                    }
                }
                break;
            }
            case 13: { // disk changes whose records the full queue loses
                const std::string p = path();
                if (!m_queueFull && next() % 4) {
                    appendRecord(m_buffer, -1, IN_Q_OVERFLOW);
                    m_queueFull = true;
                } else if (!m_queueFull) {
                    m_kernelOnly = false; // lost without a word
                }
                noteUnseen(p);
                if (next() % 2) {
                    fs.remove(p);
                } else if (!exists(p) && parentIsFolder(p)) {
                    if (next() % 2)
                        fs.mkdir(p, 16);
                    else
                        fs.file(p, next());
                }
                break;
            }
            case 14: { // a file replaced by a folder of the same name or back
                const std::string p = path();
                if (!exists(p) || !parentIsFolder(p))
                    break;
                const bool folder = isFolder(p);
                arrivalGoes(p);
                fs.remove(p);
                kernelRecord(p, folder ? IN_DELETE | IN_ISDIR : IN_DELETE);
                if (folder)
                    fs.file(p, next());
                else
                    fs.mkdir(p, 16);
                kernelRecord(p, folder ? IN_CREATE : IN_CREATE | IN_ISDIR);
                break;
            }
            case 15: { // the attribute of an entry
                const std::string p = path();
                if (exists(p))
                    kernelRecord(p, IN_ATTRIB | (isFolder(p) ? IN_ISDIR : 0));
                break;
            }
            }
            if (trace && before != fs.nodes) {
                std::fprintf(stderr, "  disk now:");
                for (const auto &[p, n] : fs.nodes)
                    std::fprintf(stderr, " %s%s#%llu", p.constData(),
                                 n.kind == EntryKind::Folder ? "/" : "", (unsigned long long)n.ino);
                std::fprintf(stderr, "\n");
            }
        }
        read(m_buffer.size());
        m_now += 100000;
        translator.advance(m_now);
        take();
        if (m_awaiting != Awaiting::Nothing)
            fail("the watched folder's deletion or return without its notice");
        if (translator.gone() != m_rootGone)
            fail(m_rootGone ? "told gone, yet watched" : "gone, yet never told");
        if (translator.gone())
            return m_failure;
        if (trace)
            std::fprintf(stderr, "  (all read; %s)\n",
                         m_kernelOnly ? "only records the kernel can send"
                                      : "with records the kernel would not send");
        if (trace) {
            std::fprintf(stderr, "  follower's picture:");
            for (const auto &[p, folder] : m_picture)
                std::fprintf(stderr, " %s%s", p.constData(), folder ? "/" : "");
            std::fprintf(stderr, "\n");
        }
        if (m_kernelOnly)
            compareFollowerWithDisk();
        if (trace && !m_failure.empty())
            std::fprintf(stderr, "  broken: %s\n", m_failure.c_str());
        // A final rescan: what the snapshot holds must then be the disk.
        appendRecord(m_buffer, -1, IN_Q_OVERFLOW);
        read(m_buffer.size());
        m_now += 100000;
        translator.advance(m_now);
        take();
        compareWithDisk();
        return m_failure;
    }

    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
    bool m_recursive = true;
    bool m_someKinds = false;
    bool m_pictureReset = false;
    // The watched folder's deletion or return was reported: its notice must come next.
    enum class Awaiting { Nothing, Gone, Back } m_awaiting = Awaiting::Nothing;
    bool m_rootGone = false;
    // An unmount was listed again without reports, or a folder that came from outside was
    // replaced before its arrival was read (see arrivalGoes()).
    bool m_followerLost = false;
    bool m_kernelOnly = true; // only records the kernel can send
    bool m_queueFull = false; // records are lost until the next read
    ProgramTree *m_fs = nullptr;
    uint64_t m_place = 0; // the translator's place of the notification being checked
    std::span<const ChangeNotification> m_later; // the ones taken with it, after it
    TreeTranslator *m_translator = nullptr;
    std::string m_buffer;
    int64_t m_now = 100000;
    std::map<QByteArray, bool> m_picture; // the follower's: path, is a folder
    // Folders moved in from outside, by inode: what they brought (paths below, inodes).
    std::map<uint64_t, std::vector<std::pair<QByteArray, uint64_t>>> m_movedIn;
    std::set<QByteArray> m_implied; // in the picture as brought by a folder moved in
    // Made-up arrivals of folders not read yet: watch, name and cookie.
    std::multiset<std::tuple<int, std::string, uint32_t>> m_madeUpArrivals;
    std::set<QByteArray> m_fromStart; // in the picture since the start, not reported since
    std::string m_failure;
};

} // namespace dirvane::watch::inotify::fuzz
