#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/inotify.h>

namespace dirvane::watch::inotify {

// One raw inotify record, its name pointing into the read buffer.
struct InotifyRecord
{
    int wd = -1;
    uint32_t mask = 0;
    uint32_t cookie = 0;
    std::string_view name;
};

// Calls fn for every whole record in a buffer as read() returned it. The kernel only hands out
// whole records; a buffer cut short (which it never produces) stops the walk instead of reading
// past its end. Returns the number of bytes consumed.
template<typename F> size_t forEachRecord(const char *buffer, size_t length, F &&fn)
{
    size_t at = 0;
    while (length - at >= sizeof(inotify_event)) {
        inotify_event header;
        std::memcpy(&header, buffer + at, sizeof header);
        if (length - at - sizeof header < header.len)
            break;
        const char *name = buffer + at + sizeof header;
        // The name is padded with NULs up to the record's length.
        const size_t nameLength = header.len ? strnlen(name, header.len) : 0;
        fn(InotifyRecord {header.wd, header.mask, header.cookie, {name, nameLength}});
        at += sizeof header + header.len;
    }
    return at;
}

// Appends a record laid out as the kernel does (name padded to a multiple of 16), for tests and
// benchmarks that feed hand-made buffers.
inline void appendRecord(std::string &buffer, int wd, uint32_t mask, std::string_view name = {},
                         uint32_t cookie = 0)
{
    inotify_event header {};
    header.wd = wd;
    header.mask = mask;
    header.cookie = cookie;
    header.len = name.empty() ? 0 : uint32_t((name.size() + 16) / 16 * 16);
    buffer.append(reinterpret_cast<const char *>(&header), sizeof header);
    buffer.append(name);
    buffer.append(header.len - name.size(), '\0');
}

} // namespace dirvane::watch::inotify
