/*
 * Matches two pictures of one folder tree and turns the differences into a list of notifications
 * that can be replayed. Matching fills the index vectors and flags of Comparison: it compares
 * names folder by folder, then pairs what is left over by inode, and a pair of folders queues
 * their contents for the same comparison. Telling reads those marks and appends to the result. Its
 * steps must keep the order run() gives, because the path of an old item depends on the renames
 * told before it.
 */
#include "watch/CatchUp.h"

#include "base/Paths.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace dirvane::watch {

namespace {
constexpr uint32_t None = UINT32_MAX;

QByteArrayView view(std::string_view s)
{
    return QByteArrayView(s.data(), qsizetype(s.size()));
}

// Where every item of a picture lies: its folder, and the item naming that folder.
struct Layout
{
    std::vector<uint32_t> folderOf;
    std::vector<uint32_t> parentItem; // per item, the item of its folder, or None at the top

    // Each folder owns a contiguous range of items. If folder 1 has first 3, count 2 and
    // parentItem 1, items 3 and 4 get folder 1 and parent item 1. Folder 0 is the watched folder
    // itself, which no item names, hence None.
    explicit Layout(const TreePicture &p)
        : folderOf(p.items.size())
        , parentItem(p.items.size())
    {
        for (uint32_t f = 0; f < p.folders.size(); ++f)
            for (uint32_t i = p.folders[f].first; i < p.folders[f].first + p.folders[f].count;
                 ++i) {
                folderOf[i] = f;
                parentItem[i] = f == 0 ? None : p.folders[f].parentItem;
            }
    }
};

// Good for one run, as run() moves the result out. In this class i is an index into the old items
// and j one into the new items; the two must not be mixed.
class Comparison
{
public:
    Comparison(const TreePicture &before, const TreePicture &now, const BirthTime &born)
        : m_born(born)
        , m_b(before)
        , m_n(now)
        , m_bl(before)
        , m_nl(now)
        , m_bMatch(before.items.size(), None)
        , m_nMatch(now.items.size(), None)
        , m_bGone(before.items.size(), 0)
        , m_nAdded(now.items.size(), 0)
        , m_renamed(before.items.size(), 0)
        , m_renameTold(before.items.size(), 0)
        , m_changed(now.items.size(), 0)
        , m_createTold(now.items.size(), 0)
        , m_occupant(now.items.size(), None)
        , m_folderPath(now.folders.size())
    {
        // A folder's path is built from that of the folder above it, so a picture must list a
        // folder after the one that holds it. With root /w, item a gives its folder /w/a, and item
        // b inside it /w/a/b.
        for (uint32_t f = 0; f < now.folders.size(); ++f)
            m_folderPath[f] = f == 0
                ? now.root
                : base::joinPath(m_folderPath[m_nl.folderOf[now.folders[f].parentItem]],
                                 view(now.name(now.items[now.folders[f].parentItem])));
    }

    CaughtUp run()
    {
        if (m_b.rootGone) {
            // Its deletion was told: that it is there again is all there is to say, as when it
            // comes back while monitoring.
            m_out.changes.push_back(ChangeNotification {SHCNE_MKDIR, m_n.root});
            return std::move(m_out);
        }
        if (m_b.folders.empty() || m_n.folders.empty())
            return std::move(m_out);
        walk(0, 0);
        drainWalks();
        // Folders are paired before files: once a is known to have moved to b, a/x is found as b/x
        // by name and one rename covers both. With files first, each file inside would be told as
        // a move.
        pairFolders();
        pairFiles();
        tellDeletions();
        tellRenames();
        tellHeldDeletions();
        tellCreations();
        tellChanges();
        return std::move(m_out);
    }

private:
    const PictureItem &b(uint32_t i) const { return m_b.items[i]; }
    const PictureItem &n(uint32_t i) const { return m_n.items[i]; }

    QByteArray nowPath(uint32_t j) const
    {
        return base::joinPath(m_folderPath[m_nl.folderOf[j]], view(m_n.name(n(j))));
    }
    QByteArray nowPathOfFolder(uint32_t folder) const { return m_folderPath[folder]; }

    // Where an old item is after the renames told so far.
    QByteArray currentPath(uint32_t i) const
    {
        // Climbs from the item to the nearest one whose rename has been told and builds on that
        // one's present path. For a/b/x with a renamed to c, the chain is x, b and the result
        // c/b/x; before that rename is told it is a/b/x.
        std::vector<uint32_t> chain;
        uint32_t at = i;
        QByteArray base = m_n.root;
        while (at != None) {
            if (m_renameTold[at]) {
                base = nowPath(m_bMatch[at]);
                break;
            }
            chain.push_back(at);
            at = m_bl.parentItem[at];
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            base = base::joinPath(base, view(m_b.name(b(*it))));
        return base;
    }

    // With an inode of 0 on either side, name and kind decide. The same name with inode 12 then
    // and 15 now is another item: the old one gone, a new one in its place.
    static bool sameItem(const PictureItem &o, const PictureItem &c)
    {
        return o.kind == c.kind && (o.ino == c.ino || o.ino == 0 || c.ino == 0);
    }

    // Joins the pair in both directions and takes back the gone and new marks an earlier walk may
    // have set. The contents of a folder pair are only queued here, so the caller has to drain the
    // queue.
    void match(uint32_t i, uint32_t j)
    {
        m_bMatch[i] = j;
        m_nMatch[j] = i;
        m_bGone[i] = 0;
        m_nAdded[j] = 0;
        const PictureItem &o = b(i);
        const PictureItem &c = n(j);
        const bool modeDiffers = o.mode != 0 && c.mode != 0 && o.mode != c.mode;
        if (o.isFolder())
            m_changed[j] = modeDiffers || (o.flags & PictureDirty);
        else
            m_changed[j] = (o.flags & PictureDirty) || o.ino == 0 || c.ino == 0 || o.size != c.size
                || o.mtimeNs != c.mtimeNs || modeDiffers;
        if (!o.isFolder() || c.folder == NoPictureFolder)
            return;
        if (o.folder != NoPictureFolder) {
            m_walks.push_back({o.folder, c.folder});
        } else if (m_b.recursive) {
            // It was not listed then (unreadable, or made as monitoring stopped): nothing of what
            // it holds now was told.
            const PictureFolder &f = m_n.folders[c.folder];
            for (uint32_t k = f.first; k < f.first + f.count; ++k)
                markTree(m_n, m_nAdded, k, m_nMatch);
        }
    }

    // Marks an item and everything below it: gone (old side) or new (new side), unless a walk or
    // a rename finds it again.
    template<typename Flag>
    static void markTree(const TreePicture &p, std::vector<Flag> &flags, uint32_t item,
                         const std::vector<uint32_t> &matched)
    {
        // An explicit stack keeps deep trees off the call stack. An item already matched ends the
        // descent, as its contents are handled with its partner.
        std::vector<uint32_t> stack {item};
        while (!stack.empty()) {
            const uint32_t at = stack.back();
            stack.pop_back();
            if (matched[at] != None)
                continue;
            flags[at] = 1;
            const PictureItem &it = p.items[at];
            if (it.folder == NoPictureFolder)
                continue;
            const PictureFolder &f = p.folders[it.folder];
            for (uint32_t c = f.first; c < f.first + f.count; ++c)
                stack.push_back(c);
        }
    }

    void walk(uint32_t bf, uint32_t nf)
    {
        const PictureFolder &of = m_b.folders[bf];
        const PictureFolder &cf = m_n.folders[nf];
        // One buffer serves all walks. That works because match() queues deeper folders instead of
        // walking them at once, so nothing refills it during the search below.
        m_byName.clear();
        for (uint32_t i = of.first; i < of.first + of.count; ++i)
            m_byName.push_back(i);
        std::sort(m_byName.begin(), m_byName.end(),
                  [&](uint32_t x, uint32_t y) { return m_b.name(b(x)) < m_b.name(b(y)); });
        for (uint32_t j = cf.first; j < cf.first + cf.count; ++j) {
            const std::string_view name = m_n.name(n(j));
            const auto it = std::lower_bound(
                m_byName.begin(), m_byName.end(), name,
                [&](uint32_t x, std::string_view key) { return m_b.name(b(x)) < key; });
            const bool named = it != m_byName.end() && m_b.name(b(*it)) == name;
            // An earlier rename may have paired the old item of this name elsewhere; taking it
            // again would give it two partners.
            if (named && m_bMatch[*it] == None && sameItem(b(*it), n(j))) {
                match(*it, j);
                continue;
            }
            // Remembered for tellRenames(): a move to this name can be replayed only after the old
            // holder has left it.
            if (named)
                m_occupant[j] = *it;
            markTree(m_n, m_nAdded, j, m_nMatch);
        }
        for (uint32_t i = of.first; i < of.first + of.count; ++i)
            if (m_bMatch[i] == None)
                markTree(m_b, m_bGone, i, m_bMatch);
    }

    void drainWalks()
    {
        while (!m_walks.empty()) {
            const auto [bf, nf] = m_walks.front();
            m_walks.pop_front();
            walk(bf, nf);
        }
    }

    // Made after the old picture was taken: not the old entry, whatever its inode.
    bool bornSince(uint32_t j) const
    {
        // Without a birth time the inode alone decides. With takenNs 1000, a birth at 1200 makes
        // the item new, while 1000 or -1 does not.
        if (!m_born)
            return false;
        const int64_t born = m_born(nowPath(j));
        return born >= 0 && born > m_b.takenNs;
    }

    // Draining at once matches the contents of a moved folder by name before the next candidate is
    // looked at. A subfolder that moved along loses its marks that way and needs no rename of its
    // own.
    void rename(uint32_t i, uint32_t j)
    {
        m_renamed[i] = 1;
        m_renames.push_back({i, j});
        match(i, j);
        drainWalks();
    }

    void pairFolders()
    {
        // Folders have one name each: an inode found gone and new is a folder that moved.
        std::unordered_map<uint64_t, uint32_t> gone;
        for (uint32_t i = 0; i < m_b.items.size(); ++i)
            if (m_bGone[i] && b(i).isFolder() && b(i).ino != 0)
                gone.emplace(b(i).ino, i);
        if (gone.empty())
            return;
        for (uint32_t j = 0; j < m_n.items.size(); ++j) {
            if (!m_nAdded[j] || !n(j).isFolder() || n(j).ino == 0)
                continue;
            const auto it = gone.find(n(j).ino);
            // An earlier rename in this loop may have matched the old folder after the map was
            // filled, so its mark is checked again. The birth time comes last, to be asked for
            // only when the inode was found.
            if (it == gone.end() || !m_bGone[it->second] || bornSince(j))
                continue;
            const uint32_t i = it->second;
            gone.erase(it);
            rename(i, j);
        }
    }

    void pairFiles()
    {
        // Hard links give several names one inode, hence the multimap. If a and b shared inode 7
        // and only c has it now, one becomes a rename to c and the other stays a deletion.
        std::unordered_multimap<uint64_t, uint32_t> gone;
        for (uint32_t i = 0; i < m_b.items.size(); ++i)
            if (m_bGone[i] && !b(i).isFolder() && b(i).ino != 0)
                gone.emplace(b(i).ino, i);
        if (gone.empty())
            return;
        for (uint32_t j = 0; j < m_n.items.size(); ++j) {
            if (!m_nAdded[j] || n(j).isFolder() || n(j).ino == 0 || !gone.count(n(j).ino)
                || bornSince(j))
                continue;
            auto [from, to] = gone.equal_range(n(j).ino);
            for (auto it = from; it != to; ++it) {
                const uint32_t i = it->second;
                if (!m_bGone[i] || b(i).kind != n(j).kind)
                    continue;
                gone.erase(it);
                rename(i, j);
                break;
            }
        }
    }

    void tell(uint32_t code, QByteArray path, IdList second = std::nullopt)
    {
        m_out.changes.push_back(ChangeNotification {code, std::move(path), std::move(second)});
    }

    void tellDeletions()
    {
        // A folder something was moved out of goes after the moves: until then it holds them.
        m_holdsMoved.assign(m_b.items.size(), 0);
        // Runs backwards so that the mark climbs from folder to folder, which relies on a folder's
        // item coming before its contents. With a, a/b and a/b/f as items 0, 1 and 2, both folders
        // gone and f moved away, item 2 marks 1 and item 1 marks 0. Folders that stay can be
        // marked too, so readers also test m_bGone.
        for (uint32_t i = uint32_t(m_b.items.size()); i-- > 0;) {
            const uint32_t parent = m_bl.parentItem[i];
            if (parent != None && (m_holdsMoved[i] || (m_bGone[parent] && m_bMatch[i] != None)))
                m_holdsMoved[parent] = 1;
        }
        const auto deletedNow = [&](uint32_t i) { return m_bGone[i] && !m_holdsMoved[i]; };
        for (uint32_t top = 0; top < m_b.items.size(); ++top) {
            if (!deletedNow(top))
                continue;
            // Only the highest item of a deleted tree starts a round; the loop below tells the
            // rest with it.
            const uint32_t parent = m_bl.parentItem[top];
            if (parent != None && deletedNow(parent))
                continue;
            // Its content first, the deepest last listed first, as a recursive removal goes.
            std::vector<uint32_t> order {top};
            for (size_t k = 0; k < order.size(); ++k) {
                const PictureItem &it = b(order[k]);
                if (it.folder == NoPictureFolder)
                    continue;
                const PictureFolder &f = m_b.folders[it.folder];
                for (uint32_t c = f.first; c < f.first + f.count; ++c)
                    if (deletedNow(c))
                        order.push_back(c);
            }
            for (auto it = order.rbegin(); it != order.rend(); ++it)
                tell(deleteCode(b(*it).isFolder()), currentPath(*it));
        }
    }

    void tellCreation(uint32_t j)
    {
        // Keeps tellCreations() from telling again a folder already made for a rename.
        m_createTold[j] = 1;
        m_out.reportedNew.push_back(j);
        tell(createCode(n(j).isFolder()), nowPath(j));
    }

    // The new folders a rename's target lies in, made before it.
    void makeWayTo(uint32_t j)
    {
        // Collected from the inside out and told in reverse: for a file moved to new/sub/f with
        // both folders new, the list is sub, new and the reports are new, then sub.
        std::vector<uint32_t> missing;
        for (uint32_t p = m_nl.parentItem[j]; p != None; p = m_nl.parentItem[p])
            if (m_nAdded[p] && !m_createTold[p])
                missing.push_back(p);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it)
            tellCreation(*it);
    }

    size_t depth(uint32_t j) const
    {
        size_t d = 0;
        for (uint32_t p = m_nl.parentItem[j]; p != None; p = m_nl.parentItem[p])
            ++d;
        return d;
    }

    void tellRenames()
    {
        std::vector<std::pair<uint32_t, uint32_t>> pending = m_renames;
        std::vector<size_t> depths(m_n.items.size(), 0);
        for (const auto &[i, j] : pending)
            depths[j] = depth(j);
        // Two files compare as equal, so the stable sort keeps them in the order they were paired.
        std::stable_sort(pending.begin(), pending.end(), [&](const auto &x, const auto &y) {
            const bool xf = b(x.first).isFolder();
            const bool yf = b(y.first).isFolder();
            if (xf != yf)
                return xf;
            return xf && depths[x.second] < depths[y.second];
        });
        // A rename whose target another rename's source still holds waits for that one and is
        // told right after it; in a ring of them (two names swapped) the first waiting goes
        // anyway, which frees the next.
        std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> waitingFor;
        std::vector<std::pair<uint32_t, uint32_t>> waited;
        std::vector<std::pair<uint32_t, uint32_t>> ready;
        const auto tellFrom = [&](std::pair<uint32_t, uint32_t> first) {
            ready.assign(1, first);
            while (!ready.empty()) {
                const auto [i, j] = ready.back();
                ready.pop_back();
                if (m_renameTold[i])
                    continue;
                makeWayTo(j);
                // Taken before the flag is set: afterwards currentPath() would return the new
                // path.
                QByteArray from = currentPath(i);
                m_renameTold[i] = 1;
                m_out.reportedNew.push_back(j);
                tell(renameCode(b(i).isFolder()), std::move(from), nowPath(j));
                if (const auto it = waitingFor.find(i); it != waitingFor.end()) {
                    for (auto w = it->second.rbegin(); w != it->second.rend(); ++w)
                        ready.push_back(*w);
                    waitingFor.erase(it);
                }
            }
        };
        for (const auto &rename : pending) {
            // With a renamed to b and b to c, the first waits because old b still holds its
            // target, and telling the second releases it. With a and b swapped both wait; the loop
            // over waited then tells one, which releases the other.
            const uint32_t holder = m_occupant[rename.second];
            if (holder != None && m_renamed[holder] && !m_renameTold[holder]) {
                waitingFor[holder].push_back(rename);
                waited.push_back(rename);
                continue;
            }
            tellFrom(rename);
        }
        for (const auto &rename : waited)
            tellFrom(rename);
    }

    void tellHeldDeletions()
    {
        // Backwards again, for contents before their folder. The renames are told by now, so a
        // folder deleted from a, itself renamed to c, is reported under c.
        for (uint32_t i = uint32_t(m_b.items.size()); i-- > 0;)
            if (m_bGone[i] && m_holdsMoved[i])
                tell(deleteCode(b(i).isFolder()), currentPath(i));
    }

    void tellCreations()
    {
        // Going up the indices tells a folder before its contents only because the picture lists
        // them in that order.
        for (uint32_t j = 0; j < m_n.items.size(); ++j)
            if (m_nAdded[j] && !m_createTold[j])
                tellCreation(j);
    }

    void tellChanges()
    {
        // The watched folder's own mode, as a live chmod of it is told: a change of the folder,
        // before what it holds.
        if (m_b.rootMode != 0 && m_n.rootMode != 0 && m_b.rootMode != m_n.rootMode)
            tell(SHCNE_UPDATEDIR, m_n.root);
        // Only match() sets these marks, so a created item gets no change on top, while a renamed
        // one can get both.
        for (uint32_t j = 0; j < m_n.items.size(); ++j)
            if (m_changed[j])
                tell(n(j).isFolder() ? SHCNE_UPDATEDIR : SHCNE_UPDATEITEM, nowPath(j));
    }

    const BirthTime &m_born;
    const TreePicture &m_b;
    const TreePicture &m_n;
    const Layout m_bl;
    const Layout m_nl;
    std::vector<uint32_t> m_bMatch;
    std::vector<uint32_t> m_nMatch;
    std::vector<uint8_t> m_bGone;
    std::vector<uint8_t> m_nAdded;
    // Set when a rename is found, during pairing; m_renameTold follows when it is reported, and
    // currentPath() depends on that one.
    std::vector<uint8_t> m_renamed;
    std::vector<uint8_t> m_renameTold;
    std::vector<uint8_t> m_changed;
    std::vector<uint8_t> m_createTold;
    // Sized and filled by tellDeletions(), so tellHeldDeletions() must come after it.
    std::vector<uint8_t> m_holdsMoved;
    // The old item that had the name of a new item without being it.
    std::vector<uint32_t> m_occupant;
    std::vector<QByteArray> m_folderPath;
    std::vector<std::pair<uint32_t, uint32_t>> m_renames;
    std::deque<std::pair<uint32_t, uint32_t>> m_walks;
    std::vector<uint32_t> m_byName;
    CaughtUp m_out;
};
} // namespace

CaughtUp compareWithPicture(const TreePicture &before, const TreePicture &now,
                            const BirthTime &bornNs)
{
    return Comparison(before, now, bornNs).run();
}

} // namespace dirvane::watch
