#pragma once

#include "base/Paths.h"

#include <QByteArray>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dirvane::watch::inotify {

enum class EntryKind : uint8_t { File, Folder, Symlink, Other };

// Set on a file whose creation was just reported: the writes of the program that creates it
// belong to that creation and are not reported as changes of their own.
inline constexpr uint16_t EntryFresh = 1;
// Set on a file known from an IN_CREATE record only: its inode, size and time are read once, when
// its creator closes it (or a little later), not at every record.
inline constexpr uint16_t EntryUnstated = 2;
// Set on an entry that a listing found without reporting it (the first listing of the scope, the
// content of a folder moved in). The folder's watch was placed before that listing, so a creation
// record that names such an entry means it was made after watching began: it is reported then.
inline constexpr uint16_t EntryUnannounced = 4;
// Set on a fresh file once a record after its creation was looked at: a file that then has more
// than one name was linked, not made, and no creator's writes follow.
inline constexpr uint16_t EntryCreatorChecked = 8;

// What a folder listing says about one entry.
struct EntryStat
{
    EntryKind kind = EntryKind::File;
    uint64_t ino = 0;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    // Names of the file (hard links); read by lstat, not by listings.
    uint32_t links = 1;
    // The permission bits (with set-id and sticky), 07777 at most; unknown for a folder found
    // by a listing, which does not look at folders.
    uint16_t mode = 0;
};

// One entry of a folder, 32 bytes plus its name in the folder's name pool. Folders do not keep a
// size (a folder's size says nothing a user cares about); the field holds the index + 1 of the
// entry's own folder node instead, 0 while it has none.
struct Entry
{
    uint64_t ino = 0;
    int64_t mtimeNs = 0;
    uint64_t size = 0;
    uint32_t nameOffset = 0;
    uint8_t nameLength = 0; // Linux names are at most 255 bytes
    EntryKind kind = EntryKind::File;
    uint16_t flags : 4 = 0; // EntryFresh, EntryUnstated, EntryUnannounced, EntryCreatorChecked
    // The permission bits as EntryStat::mode (a file's, for the picture a restart compares).
    uint16_t mode : 12 = 0;

    bool isFolder() const { return kind == EntryKind::Folder; }
};
static_assert(sizeof(Entry) == 32);

// A folder listing: entries and a pool holding their names. Scans fill one and a snapshot
// folder adopts it without copying names one by one.
struct Listing
{
    std::vector<Entry> entries;
    std::string names;
    // The listed folder's own permission bits, read as it was opened (0: not known); a snapshot
    // folder that adopts the listing keeps them in its entry in its parent.
    uint16_t selfMode = 0;

    void clear()
    {
        entries.clear();
        names.clear();
        selfMode = 0;
    }
    void add(std::string_view name, const EntryStat &stat);
    std::string_view name(const Entry &e) const
    {
        return {names.data() + e.nameOffset, e.nameLength};
    }
};

inline constexpr uint32_t NoFolder = UINT32_MAX;

// The folder node of an entry, or NoFolder.
inline uint32_t nodeOf(const Entry &e)
{
    return e.isFolder() && e.size != 0 ? uint32_t(e.size - 1) : NoFolder;
}

// A watched folder: its path, its inotify watch and its entries with a name index for the large
// ones (small folders are searched linearly, which is faster and costs no memory).
struct Folder
{
    QByteArray path;
    uint32_t parent = NoFolder;
    int wd = -1;
    bool inUse = false;
    bool detached = false; // moved away, waiting to learn where to
    bool listed = false; // its entries were read from the disk at least once
    // Where its entry in the parent was when the node was made: looked at first (entries move
    // when others are removed), so that adopting a listing finds the entry without a search.
    uint32_t entryHint = 0;
    Listing listing;
    uint32_t deadNameBytes = 0;
    std::vector<uint32_t> index; // open addressing, entry index + 1, 0 = empty slot

    // Its own entry's name in the parent: the last part of its path.
    std::string_view name() const
    {
        const qsizetype slash = path.lastIndexOf('/');
        return {path.constData() + slash + 1, size_t(path.size() - slash - 1)};
    }
};

// The compact picture of the watched tree: per entry name, kind, inode, size and modification
// time. It lets the service tell a kernel report it has already seen from a new one, and find
// what changed when the kernel dropped events.
class Snapshot
{
public:
    uint32_t addRoot(const QByteArray &path);
    void clear();

    Folder &folder(uint32_t id) { return m_folders[id]; }
    const Folder &folder(uint32_t id) const { return m_folders[id]; }

    // Index of the entry with that name in the folder, or -1.
    int find(uint32_t folderId, std::string_view name) const;
    std::string_view name(uint32_t folderId, int index) const
    {
        const Folder &f = m_folders[folderId];
        return f.listing.name(f.listing.entries[index]);
    }
    Entry &entry(uint32_t folderId, int index)
    {
        return m_folders[folderId].listing.entries[index];
    }

    // Adds an entry, or overwrites the stat of the one of that name. A folder keeps its node; a
    // caller that replaces a folder by something else removes it first. Returns its index.
    int put(uint32_t folderId, std::string_view name, const EntryStat &stat);
    // Removes the entry; a folder entry's node goes with its whole subtree. Calls onDropped for
    // every dropped node so that the caller can drop its watch.
    template<typename F> void remove(uint32_t folderId, int index, F &&onDropped);
    // Replaces a folder's entries by a listing (all of them without nodes).
    void adopt(uint32_t folderId, Listing &&listing);

    // The node of a folder entry, created on demand.
    uint32_t childOf(uint32_t folderId, int index) const;
    uint32_t makeChild(uint32_t folderId, int index);

    // Unhooks a folder entry's node (the entry itself is removed) so that it can be hooked in
    // again elsewhere by attach(); its subtree and watches stay.
    uint32_t detach(uint32_t folderId, int index);
    // Hooks a detached node in as the entry of that name (which must exist), fixing the paths of
    // the whole subtree.
    void attach(uint32_t node, uint32_t folderId, int index);
    template<typename F> void dropSubtree(uint32_t node, F &&onDropped);
    // Gives a node (the watched folder's, when a parent of it was renamed) a new path, fixing
    // the paths of its whole subtree.
    void setPath(uint32_t node, const QByteArray &path);

    QByteArray pathOf(uint32_t folderId, std::string_view name) const;

    // Memory held, for the figures of the benchmarks.
    size_t entryCount() const;
    size_t memoryBytes() const;

private:
    void indexInsert(Folder &f, uint32_t entryIndex);
    void indexErase(Folder &f, uint32_t entryIndex);
    void indexMove(Folder &f, uint32_t from, uint32_t to);
    void rebuildIndex(Folder &f);
    void compactNames(Folder &f);
    void eraseEntry(uint32_t folderId, int index);
    void freeNode(uint32_t node);
    void fixPaths(uint32_t node);
    uint32_t newNode();

    std::vector<Folder> m_folders;
    std::vector<uint32_t> m_free;
};

// A name of a listing below a folder.
inline QByteArray joinPath(const QByteArray &folder, std::string_view name)
{
    return base::joinPath(folder, QByteArrayView(name.data(), qsizetype(name.size())));
}

template<typename F> void Snapshot::dropSubtree(uint32_t node, F &&onDropped)
{
    std::vector<uint32_t> stack {node};
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        for (const Entry &e : m_folders[id].listing.entries)
            if (const uint32_t child = nodeOf(e); child != NoFolder)
                stack.push_back(child);
        onDropped(m_folders[id]);
        freeNode(id);
    }
}

template<typename F> void Snapshot::remove(uint32_t folderId, int index, F &&onDropped)
{
    if (const uint32_t child = childOf(folderId, index); child != NoFolder)
        dropSubtree(child, onDropped);
    eraseEntry(folderId, index);
}

} // namespace dirvane::watch::inotify
