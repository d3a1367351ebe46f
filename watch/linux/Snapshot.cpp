/*
 * Keeps a tree of listed folders in one vector of slots and addresses them by number, since the
 * vector may move when it grows. A folder entry points down to its own node through its size
 * field, and the node points up through its parent number. Entry numbers hold only until the next
 * removal from that folder or the next adopted listing, because a removal puts the last entry in
 * the freed place. A change to the entries has to keep the entry vector, the name pool and the
 * hash index of larger folders in step.
 */
#include "watch/linux/Snapshot.h"

#include <functional>

namespace dirvane::watch::inotify {

namespace {
// Below this many entries a linear search beats hashing and the index is not built.
constexpr size_t IndexThreshold = 16;

size_t hashName(std::string_view name)
{
    return std::hash<std::string_view> {}(name);
}
} // namespace

void Listing::add(std::string_view name, const EntryStat &stat)
{
    Entry e;
    e.ino = stat.ino;
    e.mtimeNs = stat.mtimeNs;
    // A folder starts with 0 here, which nodeOf() reads as having no node; a size from the disk
    // would be taken for a node number.
    e.size = stat.kind == EntryKind::Folder ? 0 : stat.size;
    e.kind = stat.kind;
    e.mode = stat.mode & 07777;
    e.nameOffset = uint32_t(names.size());
    e.nameLength = uint8_t(name.size());
    names.append(name);
    entries.push_back(e);
}

// Takes the slot freed last before growing the vector, so a number kept too long may come to name
// another folder. Growing can move every Folder: references must be taken again after this call.
uint32_t Snapshot::newNode()
{
    if (!m_free.empty()) {
        const uint32_t id = m_free.back();
        m_free.pop_back();
        return id;
    }
    m_folders.emplace_back();
    return uint32_t(m_folders.size() - 1);
}

uint32_t Snapshot::addRoot(const QByteArray &path)
{
    const uint32_t id = newNode();
    Folder &f = m_folders[id];
    f.path = path;
    f.parent = NoFolder;
    f.inUse = true;
    return id;
}

void Snapshot::clear()
{
    m_folders.clear();
    m_free.clear();
}

void Snapshot::freeNode(uint32_t node)
{
    // Assigning an empty Folder gives up its listing and index and clears inUse, which is how a
    // holder of an old number can tell. The entry that links here is left to the caller.
    m_folders[node] = Folder();
    m_free.push_back(node);
}

int Snapshot::find(uint32_t folderId, std::string_view name) const
{
    const Folder &f = m_folders[folderId];
    const auto &entries = f.listing.entries;
    if (f.index.empty()) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (f.listing.name(entries[i]) == name)
                return int(i);
        return -1;
    }
    const size_t mask = f.index.size() - 1;
    // Slots hold the entry number + 1, so a 0 ends the search. At least half of the slots are
    // empty, so a miss reaches one.
    for (size_t slot = hashName(name) & mask;; slot = (slot + 1) & mask) {
        const uint32_t v = f.index[slot];
        if (v == 0)
            return -1;
        if (f.listing.name(entries[v - 1]) == name)
            return int(v - 1);
    }
}

void Snapshot::rebuildIndex(Folder &f)
{
    const size_t n = f.listing.entries.size();
    if (n < IndexThreshold) {
        std::vector<uint32_t>().swap(f.index);
        return;
    }
    // A power of two lets hash & mask pick a slot: 16 entries get 32 slots, 17 get 64.
    size_t capacity = 32;
    while (capacity < n * 2)
        capacity *= 2;
    f.index.assign(capacity, 0);
    for (size_t i = 0; i < n; ++i)
        indexInsert(f, uint32_t(i));
}

void Snapshot::indexInsert(Folder &f, uint32_t entryIndex)
{
    const size_t mask = f.index.size() - 1;
    size_t slot = hashName(f.listing.name(f.listing.entries[entryIndex])) & mask;
    while (f.index[slot] != 0)
        slot = (slot + 1) & mask;
    f.index[slot] = entryIndex + 1;
}

// Linear probing with backward-shift deletion keeps lookups correct without tombstones.
void Snapshot::indexErase(Folder &f, uint32_t entryIndex)
{
    // The entry and its name must still be in place, as the search starts from the hash of that
    // name.
    const size_t mask = f.index.size() - 1;
    size_t slot = hashName(f.listing.name(f.listing.entries[entryIndex])) & mask;
    while (f.index[slot] != entryIndex + 1)
        slot = (slot + 1) & mask;
    size_t hole = slot;
    for (size_t next = (hole + 1) & mask; f.index[next] != 0; next = (next + 1) & mask) {
        // With 32 slots, a hole at 30 and next at 1, an entry whose home is 31 stays, while one
        // whose home is 30 moves into the hole; left at 1, it would be cut off by the empty slot.
        const size_t home = hashName(f.listing.name(f.listing.entries[f.index[next] - 1])) & mask;
        // Move the entry back into the hole unless its home lies cyclically in (hole, next].
        const bool stays
            = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!stays) {
            f.index[hole] = f.index[next];
            hole = next;
        }
    }
    f.index[hole] = 0;
}

void Snapshot::indexMove(Folder &f, uint32_t from, uint32_t to)
{
    const size_t mask = f.index.size() - 1;
    size_t slot = hashName(f.listing.name(f.listing.entries[from])) & mask;
    while (f.index[slot] != from + 1)
        slot = (slot + 1) & mask;
    f.index[slot] = to + 1;
}

void Snapshot::compactNames(Folder &f)
{
    std::string names;
    names.reserve(f.listing.names.size() - f.deadNameBytes);
    for (Entry &e : f.listing.entries) {
        const uint32_t offset = uint32_t(names.size());
        // Read through the old offset before that is replaced; the old pool stays whole until the
        // swap. The index needs no update, since it holds entry numbers, not offsets.
        names.append(f.listing.name(e));
        e.nameOffset = offset;
    }
    f.listing.names.swap(names);
    f.deadNameBytes = 0;
}

int Snapshot::put(uint32_t folderId, std::string_view name, const EntryStat &stat)
{
    Folder &f = m_folders[folderId];
    const int existing = find(folderId, name);
    if (existing >= 0) {
        Entry &e = f.listing.entries[existing];
        // The raw link (node number + 1), kept only when a folder stays a folder.
        const uint64_t node = e.isFolder() && stat.kind == EntryKind::Folder ? e.size : 0;
        e.ino = stat.ino;
        e.mtimeNs = stat.mtimeNs;
        e.kind = stat.kind;
        e.mode = stat.mode & 07777;
        e.flags = 0;
        e.size = stat.kind == EntryKind::Folder ? node : stat.size;
        return existing;
    }
    f.listing.add(name, stat);
    const uint32_t index = uint32_t(f.listing.entries.size() - 1);
    // The new entry is already counted: the 17th gives 34 > 32 and a rebuild to 64 slots, which
    // takes in the new entry too. It is inserted on its own only while the table has room.
    if (!f.index.empty() && f.listing.entries.size() * 2 > f.index.size())
        rebuildIndex(f);
    else if (!f.index.empty())
        indexInsert(f, index);
    else if (f.listing.entries.size() >= IndexThreshold)
        rebuildIndex(f);
    return int(index);
}

void Snapshot::eraseEntry(uint32_t folderId, int index)
{
    Folder &f = m_folders[folderId];
    auto &entries = f.listing.entries;
    const uint32_t last = uint32_t(entries.size() - 1);
    // The index goes first, while both entries still sit under their old numbers and their names
    // can be hashed.
    if (!f.index.empty()) {
        indexErase(f, uint32_t(index));
        if (uint32_t(index) != last)
            indexMove(f, last, uint32_t(index));
    }
    f.deadNameBytes += entries[index].nameLength;
    // The last entry fills the gap with its node link intact, but its node's entryHint is now out
    // of date; adopt() checks the hint for that reason.
    if (uint32_t(index) != last)
        entries[index] = entries[last];
    entries.pop_back();
    if (f.deadNameBytes > 256 && f.deadNameBytes * 2 > f.listing.names.size())
        compactNames(f);
    // Shrinking waits until few are left, so that adding and removing around a limit does not
    // rebuild each time: 64 slots last until 7 entries remain (56 < 64), and then the index is
    // dropped.
    if (!f.index.empty() && entries.size() * 8 < f.index.size())
        rebuildIndex(f);
}

void Snapshot::adopt(uint32_t folderId, Listing &&listing)
{
    if (const uint32_t parent = m_folders[folderId].parent;
        listing.selfMode != 0 && parent != NoFolder) {
        const uint32_t hint = m_folders[folderId].entryHint;
        auto &entries = m_folders[parent].listing.entries;
        // The hint is trusted only if the entry there links to this very node; otherwise the name
        // is searched for.
        if (hint < entries.size() && nodeOf(entries[hint]) == folderId) {
            entries[hint].mode = listing.selfMode & 07777;
        } else {
            const std::string_view name = m_folders[folderId].name();
            if (const int index = find(parent, name); index >= 0 && entry(parent, index).isFolder())
                entry(parent, index).mode = listing.selfMode & 07777;
        }
    }
    Folder &f = m_folders[folderId];
    // Links to child nodes vanish with the old entries, and the nodes are not freed here, so the
    // caller must have dropped them before.
    f.listing = std::move(listing);
    f.listing.entries.shrink_to_fit();
    f.listing.names.shrink_to_fit();
    f.deadNameBytes = 0;
    rebuildIndex(f);
}

uint32_t Snapshot::childOf(uint32_t folderId, int index) const
{
    return nodeOf(m_folders[folderId].listing.entries[index]);
}

uint32_t Snapshot::makeChild(uint32_t folderId, int index)
{
    if (const uint32_t existing = childOf(folderId, index); existing != NoFolder)
        return existing;
    const uint32_t id = newNode(); // may move m_folders: no references held across it
    Folder &child = m_folders[id];
    child.path = pathOf(folderId, name(folderId, index));
    child.parent = folderId;
    child.inUse = true;
    child.entryHint = uint32_t(index);
    // Stored + 1, so that node 0 differs from no node. The entry must be a folder's, or this would
    // overwrite a file's size.
    m_folders[folderId].listing.entries[index].size = uint64_t(id) + 1;
    return id;
}

// The node keeps its slot and its old paths until attach() or dropSubtree() takes it; the entry
// numbers of the folder shift as in any removal.
uint32_t Snapshot::detach(uint32_t folderId, int index)
{
    const uint32_t node = childOf(folderId, index);
    if (node != NoFolder) {
        m_folders[folderId].listing.entries[index].size = 0;
        m_folders[node].parent = NoFolder;
        m_folders[node].detached = true;
    }
    eraseEntry(folderId, index);
    return node;
}

void Snapshot::attach(uint32_t node, uint32_t folderId, int index)
{
    Entry &e = m_folders[folderId].listing.entries[index];
    e.size = uint64_t(node) + 1;
    Folder &f = m_folders[node];
    f.parent = folderId;
    f.entryHint = uint32_t(index);
    f.detached = false;
    // Set before fixPaths(), which rewrites only what lies below the node and builds on this path.
    f.path = pathOf(folderId, name(folderId, index));
    fixPaths(node);
}

void Snapshot::setPath(uint32_t node, const QByteArray &path)
{
    m_folders[node].path = path;
    fixPaths(node);
}

void Snapshot::fixPaths(uint32_t node)
{
    // A child is pushed after its own path is set, so each level builds on a finished one: after
    // /a becomes /b, c gets /b/c and then x gets /b/c/x.
    std::vector<uint32_t> stack {node};
    while (!stack.empty()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        const Folder &f = m_folders[id];
        for (const Entry &e : f.listing.entries) {
            const uint32_t child = nodeOf(e);
            if (child == NoFolder)
                continue;
            m_folders[child].path = joinPath(f.path, f.listing.name(e));
            stack.push_back(child);
        }
    }
}

QByteArray Snapshot::pathOf(uint32_t folderId, std::string_view name) const
{
    return joinPath(m_folders[folderId].path, name);
}

size_t Snapshot::entryCount() const
{
    size_t n = 0;
    for (const Folder &f : m_folders)
        n += f.listing.entries.size();
    return n;
}

size_t Snapshot::memoryBytes() const
{
    // Capacities are counted, not sizes, because reserved room is held as well.
    size_t bytes = m_folders.capacity() * sizeof(Folder) + m_free.capacity() * sizeof(uint32_t);
    for (const Folder &f : m_folders) {
        bytes += f.listing.entries.capacity() * sizeof(Entry) + f.listing.names.capacity()
            + f.index.capacity() * sizeof(uint32_t);
        if (!f.path.isEmpty())
            bytes += size_t(f.path.capacity()) + 24; // QByteArray's shared header
    }
    return bytes;
}

} // namespace dirvane::watch::inotify
