#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dirvane::watch::inotify {

// The writes to one file since its last reported change.
struct WriteBurst
{
    uint32_t folder = 0;
    std::string name;
    int64_t first = 0; // time of its first write
    int64_t last = 0; // time of its latest write
    uint64_t order = 0; // its place among the bursts, by first write
};

// Gathers the writes (and attribute changes) to files into one change per burst. A burst ends
// when its writer closes the file, when the file has been quiet for QuietMs, every MaxAgeMs while
// writes go on, or when the caller reports anything else. Bursts always end in the order of
// their first writes, so that the order of the reports stays the order of the changes: ending
// one ends every burst that started before it.
class WriteBursts
{
public:
    static constexpr int64_t QuietMs = 50;
    static constexpr int64_t MaxAgeMs = 1000;

    // A write to a file: starts its burst or extends it.
    void written(uint32_t folder, std::string_view name, int64_t now);
    // The file's writer closed it: its burst ends, with those started before it. A file closed
    // without a write has no burst, and nothing ends.
    std::vector<WriteBurst> closed(uint32_t folder, std::string_view name);
    // The file is gone: its burst ends without a report.
    void forget(uint32_t folder, std::string_view name);
    // Every burst, in order.
    std::vector<WriteBurst> takeAll();
    // The bursts that are quiet or old enough at that time, with those started before them.
    std::vector<WriteBurst> takeDue(int64_t now);
    // When the next burst becomes due, or -1.
    int64_t nextDeadline() const;
    bool empty() const { return m_bursts.empty(); }
    void clear() { m_bursts.clear(); }

private:
    std::vector<WriteBurst> takeUpTo(uint64_t order);
    static std::string key(uint32_t folder, std::string_view name);

    std::unordered_map<std::string, WriteBurst> m_bursts;
    uint64_t m_order = 0;
};

} // namespace dirvane::watch::inotify
