/*
 * Keeps one open burst per file in a hash map and hands ended ones to the caller by value.
 * closed(), takeDue() and takeAll() each choose a cut-off order and leave removal and sorting to
 * takeUpTo(). No timer runs here: a quiet burst stays until the caller passes the time to
 * takeDue().
 */
#include "watch/linux/WriteBursts.h"

#include <algorithm>

namespace dirvane::watch::inotify {

std::string WriteBursts::key(uint32_t folder, std::string_view name)
{
    // The folder's bytes have a fixed length, so different folder and name pairs cannot give the
    // same key.
    std::string key(reinterpret_cast<const char *>(&folder), sizeof folder);
    key.append(name);
    return key;
}

void WriteBursts::written(uint32_t folder, std::string_view name, int64_t now)
{
    auto [it, inserted] = m_bursts.try_emplace(key(folder, name));
    // The burst's place among the others is where its first write came.
    if (inserted)
        it->second = WriteBurst {folder, std::string(name), now, now, ++m_order};
    else
        it->second.last = now;
}

std::vector<WriteBurst> WriteBursts::closed(uint32_t folder, std::string_view name)
{
    const auto it = m_bursts.find(key(folder, name));
    if (it == m_bursts.end())
        return {};
    return takeUpTo(it->second.order);
}

void WriteBursts::forget(uint32_t folder, std::string_view name)
{
    if (!m_bursts.empty())
        m_bursts.erase(key(folder, name));
}

std::vector<WriteBurst> WriteBursts::takeAll()
{
    if (m_bursts.empty())
        return {};
    return takeUpTo(UINT64_MAX);
}

std::vector<WriteBurst> WriteBursts::takeDue(int64_t now)
{
    uint64_t due = 0;
    bool any = false;
    for (const auto &[key, burst] : m_bursts) {
        if (now - burst.last >= QuietMs || now - burst.first >= MaxAgeMs) {
            // With A written at 0 and 40 and B at 10, time 60 makes only B due, yet A goes too,
            // having the lower order.
            due = std::max(due, burst.order);
            any = true;
        }
    }
    if (!any)
        return {};
    return takeUpTo(due);
}

int64_t WriteBursts::nextDeadline() const
{
    int64_t next = -1;
    for (const auto &[key, burst] : m_bursts) {
        // Writes at 0 and 980 give min(1030, 1000), so the age limit decides.
        const int64_t due = std::min(burst.last + QuietMs, burst.first + MaxAgeMs);
        if (next < 0 || due < next)
            next = due;
    }
    return next;
}

std::vector<WriteBurst> WriteBursts::takeUpTo(uint64_t order)
{
    std::vector<WriteBurst> going;
    for (auto it = m_bursts.begin(); it != m_bursts.end();) {
        if (it->second.order <= order) {
            going.push_back(std::move(it->second));
            it = m_bursts.erase(it);
        } else {
            ++it;
        }
    }
    // The map iterates in no useful order, so first-write order is restored here.
    std::sort(going.begin(), going.end(),
              [](const WriteBurst &a, const WriteBurst &b) { return a.order < b.order; });
    return going;
}

} // namespace dirvane::watch::inotify
