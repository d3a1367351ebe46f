#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/fanotify.h>

namespace dirvane::watch::inotify {

// One place a fanotify record names: a folder by its handle, and an entry of it (or "." for the
// folder itself). The key is the file system's id, the handle's length and type and its bytes,
// in the kernel's own layout: one folder has one key for as long as it exists, whatever its
// name, and keys of two file systems never meet.
struct FanotifyPlace
{
    std::string_view key;
    std::string_view name;
    bool present() const { return !key.empty(); }
};

// One raw fanotify record, its places pointing into the read buffer.
struct FanotifyRecord
{
    uint64_t mask = 0;
    int32_t pid = 0;
    uint32_t length = 0; // bytes of the record in the buffer
    FanotifyPlace place; // FAN_EVENT_INFO_TYPE_DFID_NAME or _DFID
    FanotifyPlace from;  // FAN_RENAME: where the entry was
    FanotifyPlace to;    // FAN_RENAME: where it is now
    // The entry a creation, removal or move is about, by its own key (no name), where the
    // group reports it (FAN_REPORT_TARGET_FID): which folder a creation made, even once
    // another stands at its name.
    FanotifyPlace target;
};

namespace fanotify_detail {
// The bytes of fanotify_event_info_fid after its header: fsid, then struct file_handle.
constexpr size_t FsidBytes = 8;
constexpr size_t HandleHeaderBytes = 8; // handle_bytes and handle_type
} // namespace fanotify_detail

// Calls fn for every whole record in a buffer as read() returned it; a record cut short or
// malformed (which the kernel never produces) ends the walk instead of reading past its end.
// Returns the number of bytes consumed.
template<typename F> size_t forEachFanotifyRecord(const char *buffer, size_t length, F &&fn)
{
    using namespace fanotify_detail;
    size_t at = 0;
    while (length - at >= sizeof(fanotify_event_metadata)) {
        fanotify_event_metadata meta;
        std::memcpy(&meta, buffer + at, sizeof meta);
        if (meta.event_len < sizeof meta || meta.event_len > length - at
            || meta.metadata_len < sizeof meta || meta.metadata_len > meta.event_len)
            break;
        FanotifyRecord record;
        record.mask = meta.mask;
        record.pid = meta.pid;
        record.length = meta.event_len;
        const char *info = buffer + at + meta.metadata_len;
        const char *end = buffer + at + meta.event_len;
        bool whole = true;
        while (end - info >= ptrdiff_t(sizeof(fanotify_event_info_header))) {
            fanotify_event_info_header header;
            std::memcpy(&header, info, sizeof header);
            if (header.len < sizeof header || header.len > size_t(end - info)) {
                whole = false;
                break;
            }
            const char *body = info + sizeof header;
            const size_t bodyLength = header.len - sizeof header;
            FanotifyPlace *place = nullptr;
            bool named = false;
            switch (header.info_type) {
            case FAN_EVENT_INFO_TYPE_DFID_NAME:
                place = &record.place;
                named = true;
                break;
            case FAN_EVENT_INFO_TYPE_DFID:
                place = &record.place;
                break;
            case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME:
                place = &record.from;
                named = true;
                break;
            case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME:
                place = &record.to;
                named = true;
                break;
            case FAN_EVENT_INFO_TYPE_FID:
                place = &record.target;
                break;
            default:
                break; // a kind of information this reader does not ask for
            }
            if (place && bodyLength >= FsidBytes + HandleHeaderBytes) {
                uint32_t handleBytes = 0;
                std::memcpy(&handleBytes, body + FsidBytes, sizeof handleBytes);
                const size_t keyLength = FsidBytes + HandleHeaderBytes + size_t(handleBytes);
                if (keyLength > bodyLength) {
                    whole = false;
                    break;
                }
                place->key = std::string_view(body, keyLength);
                if (named) {
                    const char *name = body + keyLength;
                    place->name = std::string_view(name, strnlen(name, bodyLength - keyLength));
                }
            }
            info += header.len;
        }
        if (!whole)
            break;
        fn(record);
        at += meta.event_len;
    }
    return at;
}

// The longest key: a handle is at most MAX_HANDLE_SZ (128) bytes.
inline constexpr size_t MaxFanotifyKeyBytes
    = fanotify_detail::FsidBytes + fanotify_detail::HandleHeaderBytes + 128;

// A folder's key as the kernel lays it out, written to out (MaxFanotifyKeyBytes at least) for a
// handle read with name_to_handle_at: no allocation per folder of a large tree.
inline std::string_view writeFanotifyKey(char *out, uint64_t fsid, int32_t handleType,
                                         std::string_view handle)
{
    const uint32_t bytes = uint32_t(std::min<size_t>(handle.size(), 128));
    std::memcpy(out, &fsid, sizeof fsid);
    std::memcpy(out + 8, &bytes, sizeof bytes);
    std::memcpy(out + 12, &handleType, sizeof handleType);
    std::memcpy(out + 16, handle.data(), bytes);
    return {out, 16 + size_t(bytes)};
}

// The same as a string, for hand-made records.
inline std::string fanotifyKey(uint64_t fsid, int32_t handleType, std::string_view handle)
{
    char key[MaxFanotifyKeyBytes];
    return std::string(writeFanotifyKey(key, fsid, handleType, handle));
}

// Appends a record laid out as the kernel does, for tests and benchmarks that feed hand-made
// buffers: a place with a name (the name "." for the folder itself), or for FAN_RENAME the old
// and the new place (an empty key leaves that place out).
inline void appendFanotifyRecord(std::string &buffer, uint64_t mask, std::string_view key,
                                 std::string_view name, std::string_view toKey = {},
                                 std::string_view toName = {}, int32_t pid = 1,
                                 std::string_view targetKey = {})
{
    std::string infos;
    const auto addInfo = [&](uint8_t type, std::string_view k, std::string_view n) {
        fanotify_event_info_header header {};
        header.info_type = type;
        // The kernel pads each record to 4 bytes.
        const size_t raw = sizeof header + k.size() + n.size() + 1;
        header.len = uint16_t((raw + 3) / 4 * 4);
        infos.append(reinterpret_cast<const char *>(&header), sizeof header);
        infos.append(k);
        infos.append(n);
        infos.append(header.len - sizeof header - k.size() - n.size(), '\0');
    };
    if (mask & FAN_RENAME) {
        if (!key.empty())
            addInfo(FAN_EVENT_INFO_TYPE_OLD_DFID_NAME, key, name);
        if (!toKey.empty())
            addInfo(FAN_EVENT_INFO_TYPE_NEW_DFID_NAME, toKey, toName);
    } else if (!key.empty()) {
        addInfo(FAN_EVENT_INFO_TYPE_DFID_NAME, key, name);
    }
    if (!targetKey.empty()) {
        // No name: the kernel pads the bare handle as it does a named one.
        fanotify_event_info_header header {};
        header.info_type = FAN_EVENT_INFO_TYPE_FID;
        header.len = uint16_t((sizeof header + targetKey.size() + 3) / 4 * 4);
        infos.append(reinterpret_cast<const char *>(&header), sizeof header);
        infos.append(targetKey);
        infos.append(header.len - sizeof header - targetKey.size(), '\0');
    }
    fanotify_event_metadata meta {};
    meta.event_len = uint32_t(sizeof meta + infos.size());
    meta.vers = FANOTIFY_METADATA_VERSION;
    meta.metadata_len = sizeof meta;
    meta.mask = mask;
    meta.fd = FAN_NOFD;
    meta.pid = pid;
    buffer.append(reinterpret_cast<const char *>(&meta), sizeof meta);
    buffer.append(infos);
}

} // namespace dirvane::watch::inotify
