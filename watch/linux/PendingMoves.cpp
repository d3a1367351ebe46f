#include "watch/linux/PendingMoves.h"

#include <algorithm>

namespace dirvane::watch::inotify {

void PendingMoves::add(PendingMove move, int64_t now)
{
    // Any deadline set by the caller is overwritten. A move added at 100 gets 110, and takeExpired
    // hands it out from 110 on.
    move.deadline = now + WaitMs;
    m_moves.push_back(move);
}

std::optional<PendingMove> PendingMoves::takePartner(uint32_t cookie)
{
    if (cookie == 0)
        return std::nullopt;
    const auto it = std::find_if(m_moves.begin(), m_moves.end(),
                                 [&](const PendingMove &m) { return m.cookie == cookie; });
    if (it == m_moves.end())
        return std::nullopt;
    const PendingMove move = *it;
    m_moves.erase(it);
    return move;
}

bool PendingMoves::awaitsFolder(uint32_t cookie) const
{
    return cookie != 0 && std::any_of(m_moves.begin(), m_moves.end(), [&](const PendingMove &m) {
               return m.cookie == cookie && m.node != NoFolder;
           });
}

std::vector<PendingMove> PendingMoves::takeExpired(int64_t now)
{
    std::vector<PendingMove> expired;
    for (auto it = m_moves.begin(); it != m_moves.end();) {
        if (it->deadline <= now) {
            expired.push_back(*it);
            it = m_moves.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

std::vector<PendingMove> PendingMoves::takeAll()
{
    std::vector<PendingMove> all;
    all.swap(m_moves);
    return all;
}

void PendingMoves::pruneListed(int64_t now)
{
    // Stopping at the first young entry relies on entries being added in time order. Entries
    // outlive their 10 ms of holding back: up to 100 ms they can still be paired, if their
    // creation has not gone out.
    while (!m_listed.empty() && now - m_listed.front().time > ListedWaitMs)
        m_listed.pop_front();
}

std::optional<ListedEntry> PendingMoves::takeListed(uint64_t ino, bool isDir, uint64_t createdAt,
                                                    uint64_t outBase)
{
    const auto sameKind
        = [&](const ListedEntry &e) { return (e.kind == EntryKind::Folder) == isDir; };
    auto match = m_listed.end();
    if (ino != 0) {
        // The latest listing that found it tells where it is now: an earlier one may be of a
        // folder that has been dropped or replaced since (a folder renamed back and forth in
        // one batch is listed at each arrival).
        const auto last
            = std::find_if(m_listed.rbegin(), m_listed.rend(),
                           [&](const ListedEntry &e) { return e.ino == ino && sameKind(e); });
        if (last != m_listed.rend())
            match = std::prev(last.base());
    } else {
        // Moved on before it could be looked at: only an entry that nothing else can be is
        // taken for it, among those found after it was made.
        if (createdAt == NoSequence)
            return std::nullopt;
        for (auto it = m_listed.begin(); it != m_listed.end(); ++it) {
            if (!sameKind(*it) || it->sequence <= createdAt)
                continue;
            if (match != m_listed.end())
                return std::nullopt;
            match = it;
        }
    }
    if (match == m_listed.end() || match->sequence < outBase)
        return std::nullopt; // its creation is out already
    ListedEntry entry = std::move(*match);
    m_listed.erase(match);
    return entry;
}

const ListedEntry *PendingMoves::firstListedWaiting(int64_t now, uint64_t outBase) const
{
    // A listed entry waits as long as a move waits for its partner: the IN_MOVED_FROM of an
    // entry that landed in the new folder may come in the next read.
    for (const ListedEntry &e : m_listed)
        if (e.sequence >= outBase && e.time + WaitMs > now)
            return &e;
    return nullptr;
}

uint64_t PendingMoves::holdBackFrom(int64_t now, uint64_t outBase) const
{
    // Starting from the largest value lets min work without a special case: a move at 12 and a
    // waiting listed entry at 9 give 9, and with nothing waiting NoSequence remains.
    uint64_t limit = NoSequence;
    for (const PendingMove &m : m_moves)
        limit = std::min(limit, m.sequence);
    if (const ListedEntry *e = firstListedWaiting(now, outBase))
        limit = std::min(limit, e->sequence);
    return limit;
}

int64_t PendingMoves::nextDeadline(int64_t now, uint64_t outBase) const
{
    int64_t next = -1;
    const auto consider = [&next](int64_t t) {
        if (next < 0 || t < next)
            next = t;
    };
    for (const PendingMove &m : m_moves)
        consider(m.deadline);
    // The first waiting entry is enough, since later ones were listed no earlier. The same test as
    // in holdBackFrom is used, so the caller is woken when that entry stops holding notifications
    // back. Pruning sets no deadline.
    if (const ListedEntry *e = firstListedWaiting(now, outBase))
        consider(e->time + WaitMs);
    return next;
}

void PendingMoves::clear()
{
    m_moves.clear();
    m_listed.clear();
}

} // namespace dirvane::watch::inotify
