#pragma once

#include "WatchNames.h"
#include "watch/linux/FanotifyRecordReader.h"
#include "watch/linux/TreeTranslator.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dirvane::watch::inotify::test {

using dirvane::test::codeName;

// A folder tree in memory that stands in for the kernel: watches are keyed by inode as the
// kernel's are, so a moved folder keeps its watch descriptor.
class FakeTree : public TreeHost
{
public:
    struct Node
    {
        EntryKind kind = EntryKind::File;
        uint64_t ino = 0;
        uint64_t size = 0;
        int64_t mtime = 0;
        bool operator==(const Node &) const = default;
    };

    explicit FakeTree(QByteArray root = "/r")
        : m_root(std::move(root))
    {
        nodes[m_root] = Node {EntryKind::Folder, m_nextIno++, 4096, 0};
    }

    QByteArray abs(const std::string &rel) const
    {
        return rel.empty() ? m_root : m_root + '/' + QByteArray::fromStdString(rel);
    }

    // Folders have a size as real ones do (a block); the translator must not take it for anything.
    void mkdir(const std::string &rel, uint64_t size = 4096)
    {
        nodes[abs(rel)] = Node {EntryKind::Folder, m_nextIno++, size, ++m_clock};
    }
    void file(const std::string &rel, uint64_t size = 0)
    {
        nodes[abs(rel)] = Node {EntryKind::File, m_nextIno++, size, ++m_clock};
    }
    // Another name for the file at from, as ln does.
    void link(const std::string &from, const std::string &to)
    {
        nodes[abs(to)] = nodes.at(abs(from));
    }
    void write(const std::string &rel, uint64_t size)
    {
        Node &n = nodes.at(abs(rel));
        n.size = size;
        n.mtime = ++m_clock;
    }
    void remove(const std::string &rel)
    {
        const QByteArray path = abs(rel);
        for (auto it = nodes.begin(); it != nodes.end();)
            it = it->first == path || it->first.startsWith(path + '/') ? nodes.erase(it) : ++it;
    }
    void move(const std::string &from, const std::string &to)
    {
        const QByteArray a = abs(from), b = abs(to);
        remove(to);
        std::map<QByteArray, Node> moved;
        for (auto it = nodes.begin(); it != nodes.end();) {
            if (it->first == a || it->first.startsWith(a + '/')) {
                moved[b + it->first.mid(a.size())] = it->second;
                it = nodes.erase(it);
            } else {
                ++it;
            }
        }
        nodes.merge(moved);
    }
    // The watch descriptor of the folder now at rel; -1 if it is not watched.
    int wd(const std::string &rel) const
    {
        const auto it = nodes.find(abs(rel));
        if (it != nodes.end()) {
            const auto w = m_wdByIno.find(it->second.ino);
            return w == m_wdByIno.end() ? -1 : w->second;
        }
        const auto f = m_wdByPath.find(abs(rel));
        return f == m_wdByPath.end() ? -1 : f->second;
    }
    bool watched(const std::string &rel) const { return wd(rel) >= 0 && !removed.count(wd(rel)); }

    int addWatch(const QByteArray &path, uint32_t mask, bool isRoot, int *error) override
    {
        const int wd = placeWatch(path, isRoot, error);
        if (wd >= 0)
            records.assign(key(wd), mask, wd);
        return wd;
    }
    // Asked only on the fanotify route, where each record is fed on its own.
    bool leavesLater(int wd, std::string_view name) override
    {
        return records.leavesLater(wd, name);
    }
    // The handle a fanotify record would give the folder of that watch.
    static std::string key(int wd)
    {
        return fanotifyKey(0xfa, 1, std::string_view(reinterpret_cast<const char *>(&wd), sizeof wd));
    }
    int placeWatch(const QByteArray &path, bool, int *error)
    {
        if (const auto f = failures.find(path); f != failures.end()) {
            *error = f->second;
            return -1;
        }
        // Parents of the watched folder, which the fake tree does not hold otherwise.
        if (path != m_root && (path == "/" || m_root.startsWith(path + '/'))) {
            auto [w, added] = m_ancestorWds.try_emplace(path, m_nextWd);
            if (added)
                ++m_nextWd;
            return w->second;
        }
        const auto it = nodes.find(path);
        if (it == nodes.end() || it->second.kind != EntryKind::Folder) {
            *error = it == nodes.end() ? ENOENT : ENOTDIR;
            return -1;
        }
        auto [w, added] = m_wdByIno.try_emplace(it->second.ino, m_nextWd);
        if (added)
            ++m_nextWd;
        m_wdByPath[path] = w->second;
        ++addWatchCalls;
        return w->second;
    }
    // As the kernel does, a watch removed is gone: watching the folder again gives a new one.
    void removeWatch(int wd) override
    {
        records.remove(wd);
        removed.insert(wd);
        std::erase_if(m_wdByIno, [&](const auto &entry) { return entry.second == wd; });
    }
    bool list(const QByteArray &path, Listing &out, int *error, bool) override
    {
        if (++listCalls == stopAfterLists)
            stopRequested = true;
        if (!nodes.count(path)) {
            *error = ENOENT;
            return false;
        }
        const QByteArray prefix = path + '/';
        for (const auto &[p, n] : nodes)
            if (p.startsWith(prefix) && !p.mid(prefix.size()).contains('/'))
                out.add(p.mid(prefix.size()).toStdString(),
                        EntryStat {n.kind, n.ino, n.size, n.mtime});
        return true;
    }
    bool stat(const QByteArray &path, EntryStat &out) override
    {
        const bool found = statNow(path, out);
        // A step of the script taken right after the translator looked (the disk changes
        // between two of its calls); it may clear itself.
        if (afterStat) {
            const auto step = afterStat;
            step(path);
        }
        return found;
    }
    bool statNow(const QByteArray &path, EntryStat &out)
    {
        const auto it = nodes.find(path);
        if (it == nodes.end())
            return false;
        out = EntryStat {it->second.kind, it->second.ino, it->second.size, it->second.mtime};
        out.links = uint32_t(std::count_if(nodes.begin(), nodes.end(), [&](const auto &n) {
            return n.second.ino == it->second.ino;
        }));
        return true;
    }
    QByteArray find(const FolderChain &) override { return rootNowAt; }
    void warn(const QByteArray &line) override { warnings.push_back(line); }
    bool stopping() const override { return stopRequested; }
    size_t queuedBytes() override { return queued; }
    int ancestorWd(const QByteArray &path) const
    {
        const auto it = m_ancestorWds.find(path);
        return it == m_ancestorWds.end() ? -1 : it->second;
    }
    // The last watch descriptor handed out, 0 before the first.
    int lastWd() const { return m_nextWd - 1; }

    std::function<void(const QByteArray &path)> afterStat;
    std::map<QByteArray, Node> nodes;
    std::map<QByteArray, int> failures;
    std::set<int> removed;
    std::vector<QByteArray> warnings;
    QByteArray rootNowAt;
    int addWatchCalls = 0;
    int listCalls = 0;
    int stopAfterLists = -1; // the registration ends during that listing
    bool stopRequested = false;
    size_t queued = 0; // records queued behind the read being fed
    std::set<uint32_t> movedOut; // cookies of the moves out fed on the fanotify route
    // The fanotify side: the folder numbers are the watch descriptors.
    FanotifyRecordReader records;

private:
    QByteArray m_root;
    uint64_t m_nextIno = 2;
    int64_t m_clock = 1000;
    int m_nextWd = 1;
    std::map<uint64_t, int> m_wdByIno;
    std::map<QByteArray, int> m_wdByPath;
    std::map<QByteArray, int> m_ancestorWds;
};

// The fanotify records that tell what a buffer of inotify records tells: a move out and in with
// one cookie is one FAN_RENAME, a folder's own record is one about ".". What inotify alone says
// (IN_IGNORED, IN_UNMOUNT) has no fanotify record. ends, when given, gets for each fanotify
// record the offset where the inotify record it comes from ends.
inline std::string asFanotifyRecords(const char *buffer, size_t length,
                                     std::vector<size_t> *ends = nullptr)
{
    std::vector<InotifyRecord> in;
    std::vector<size_t> inEnds;
    forEachRecord(buffer, length, [&](const InotifyRecord &r) {
        in.push_back(r);
        inEnds.push_back(size_t(r.name.data() - buffer));
    });
    // A record ends where the next one starts, the last one where the walk ended.
    const size_t walked = forEachRecord(buffer, length, [](const InotifyRecord &) {});
    for (size_t i = 0; i < in.size(); ++i)
        inEnds[i] = i + 1 < in.size() ? inEnds[i + 1] - sizeof(inotify_event) : walked;
    std::vector<bool> used(in.size());
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (used[i])
            continue;
        const InotifyRecord &r = in[i];
        const size_t before = out.size();
        const uint64_t folder = (r.mask & IN_ISDIR) ? FAN_ONDIR : 0;
        const std::string key = FakeTree::key(r.wd);
        if (r.mask & IN_Q_OVERFLOW) {
            appendFanotifyRecord(out, FAN_Q_OVERFLOW, {}, {});
        } else if (r.mask & IN_MOVED_FROM) {
            size_t j = i + 1;
            while (j < in.size()
                   && (used[j] || !(in[j].mask & IN_MOVED_TO) || r.cookie == 0
                       || in[j].cookie != r.cookie))
                ++j;
            if (j < in.size()) {
                used[j] = true;
                appendFanotifyRecord(out, FAN_RENAME | folder, key, r.name, FakeTree::key(in[j].wd),
                                     in[j].name);
            } else {
                appendFanotifyRecord(out, FAN_RENAME | folder, key, r.name);
            }
        } else if (r.mask & IN_MOVED_TO) {
            appendFanotifyRecord(out, FAN_RENAME | folder, {}, {}, key, r.name);
        } else if (r.name.empty()) {
            uint64_t bits = 0;
            if (r.mask & IN_MOVE_SELF)
                bits |= FAN_MOVE_SELF;
            if (r.mask & IN_DELETE_SELF)
                bits |= FAN_DELETE_SELF;
            if (r.mask & IN_ATTRIB)
                bits |= FAN_ATTRIB;
            if (bits)
                appendFanotifyRecord(out, bits | FAN_ONDIR, key, ".");
        } else {
            uint64_t bits = 0;
            for (const auto &[from, to] : {std::pair<uint32_t, uint64_t> {IN_CREATE, FAN_CREATE},
                                           {IN_DELETE, FAN_DELETE},
                                           {IN_MODIFY, FAN_MODIFY},
                                           {IN_ATTRIB, FAN_ATTRIB},
                                           {IN_CLOSE_WRITE, FAN_CLOSE_WRITE}})
                if (r.mask & from)
                    bits |= to;
            if (bits)
                appendFanotifyRecord(out, bits | folder, key, r.name);
        }
        if (ends && out.size() != before)
            ends->push_back(inEnds[i]);
    }
    return out;
}

// Where the hand-made inotify records of the tables and the fuzz corpus go: to the translator
// as they are, or, in the fanotify run, first as fanotify records through the fanotify record
// reader, which turns them back one by one.
struct RecordRoute
{
    static inline bool viaFanotify = false;
    // Rows that tell what only inotify can say, with the reason, skipped on that route.
    static inline std::map<std::string, std::string> inotifyOnly;
    // Moves out of a read that the kernel's records of a later read took in with the same
    // cookie, seen on the fanotify route since the count was last reset. fanotify tells such a
    // rename in one record at once, so a replay that splits one is not what that route can be
    // sent.
    static inline int splitRenames = 0;
    static const std::string *skipReason(const std::string &name)
    {
        const auto it = inotifyOnly.find(name);
        return viaFanotify && it != inotifyOnly.end() ? &it->second : nullptr;
    }
};

inline void feedRecords(TreeTranslator &translator, FakeTree &fs, const char *buffer,
                        size_t length, int64_t now)
{
    if (!RecordRoute::viaFanotify) {
        translator.feed(buffer, length, now);
        return;
    }
    // A move in whose move out came in an earlier read.
    std::set<uint32_t> outHere;
    forEachRecord(buffer, length, [&](const InotifyRecord &r) {
        if ((r.mask & IN_MOVED_FROM) && r.cookie)
            outHere.insert(r.cookie);
        else if ((r.mask & IN_MOVED_TO) && r.cookie && !outHere.count(r.cookie)
                 && fs.movedOut.count(r.cookie))
            ++RecordRoute::splitRenames;
    });
    fs.movedOut.insert(outHere.begin(), outHere.end());
    std::vector<size_t> ends;
    const std::string records = asFanotifyRecords(buffer, length, &ends);
    TranslatorPicture picture(translator, fs);
    std::string converted;
    // What the kernel still holds behind each record, for the rescan after an overflow, is the
    // rest of the read as well as what the test queued behind it.
    const size_t queued = fs.queued;
    size_t at = 0;
    fs.records.lookAhead(records.data(), records.size());
    forEachFanotifyRecord(records.data(), records.size(), [&](const FanotifyRecord &record) {
        fs.records.turning(at);
        converted.clear();
        fs.records.appendRecords(record, picture, converted);
        fs.queued = queued + (length - ends[at++]);
        if (!converted.empty())
            translator.feed(converted.data(), converted.size(), now);
    });
    fs.queued = queued;
    fs.records.lookAhead(nullptr, 0);
}

} // namespace dirvane::watch::inotify::test
