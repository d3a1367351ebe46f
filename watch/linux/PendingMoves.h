#pragma once

#include "watch/linux/Snapshot.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace dirvane::watch::inotify {

// An IN_MOVED_FROM waiting for the IN_MOVED_TO with its cookie.
struct PendingMove
{
    uint32_t cookie = 0;
    uint64_t sequence = 0; // the place of its notification among the translator's
    int64_t deadline = 0;
    EntryStat stat;
    uint32_t node = NoFolder; // the detached folder node
    uint32_t from = NoFolder; // where the detached node was, and under which name
    std::string fromName;
    bool unknown = false; // not in the snapshot: reported only if it lands in the scope
    bool nameTaken = false; // unknown, and its old name holds something else meanwhile
};

// An entry that the listing of a new folder reported as created: it may turn out to be the far
// end of a move whose IN_MOVED_TO the kernel could not send (the folder was not watched yet).
struct ListedEntry
{
    int64_t time = 0;
    uint32_t folder = 0;
    std::string name;
    uint64_t ino = 0;
    EntryKind kind = EntryKind::File;
    uint64_t sequence = 0; // the place of its creation among the translator's notifications
};

// The moves whose two ends are not paired yet: by cookie (the kernel's two records of one
// rename) and by inode (an entry moved into a folder before its watch was in place, found by the
// folder's listing). While either waits, the notifications from its place on are held back, so
// that a rename is reported as one, in its place.
class PendingMoves
{
public:
    // How long an IN_MOVED_FROM waits for its partner (it may come in the next read).
    static constexpr int64_t WaitMs = 10;
    // How long a listed entry can still be paired with a move.
    static constexpr int64_t ListedWaitMs = 100;
    static constexpr uint64_t NoSequence = UINT64_MAX;

    // Waits for its partner until now + WaitMs.
    void add(PendingMove move, int64_t now);
    // The move with that cookie, taken out; a cookie of 0 pairs with nothing.
    std::optional<PendingMove> takePartner(uint32_t cookie);
    // True when a folder's move waits for that cookie.
    bool awaitsFolder(uint32_t cookie) const;
    // The moves whose wait is over, in the order they came.
    std::vector<PendingMove> takeExpired(int64_t now);
    std::vector<PendingMove> takeAll();
    bool empty() const { return m_moves.empty(); }

    void addListed(ListedEntry entry) { m_listed.push_back(std::move(entry)); }
    bool hasListed() const { return !m_listed.empty(); }
    // Forgets the listed entries that waited long enough.
    void pruneListed(int64_t now);
    // The listed entry that the far end of a move of that inode must be, taken out. A move whose
    // inode is unknown (0) takes only the one entry of its kind listed after its creation
    // (createdAt; NoSequence when that is unknown too); none when two could be it. An entry whose
    // creation is already handed out (before outBase) is not taken.
    std::optional<ListedEntry> takeListed(uint64_t ino, bool isDir, uint64_t createdAt,
                                          uint64_t outBase);

    // The first notification to hold back at that time, or NoSequence.
    uint64_t holdBackFrom(int64_t now, uint64_t outBase) const;
    // The next time something here settles, or -1.
    int64_t nextDeadline(int64_t now, uint64_t outBase) const;
    void clear();

private:
    const ListedEntry *firstListedWaiting(int64_t now, uint64_t outBase) const;

    std::vector<PendingMove> m_moves;
    std::deque<ListedEntry> m_listed;
};

} // namespace dirvane::watch::inotify
