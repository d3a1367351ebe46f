#pragma once

#include <QByteArray>
#include <cstdint>
#include <functional>

namespace dirvane::watch {

enum : uint32_t {
    FILE_ATTRIBUTE_READONLY = 0x00000001,
    FILE_ATTRIBUTE_HIDDEN = 0x00000002,
    FILE_ATTRIBUTE_SYSTEM = 0x00000004,
    FILE_ATTRIBUTE_DIRECTORY = 0x00000010,
    FILE_ATTRIBUTE_ARCHIVE = 0x00000020,
    FILE_ATTRIBUTE_NORMAL = 0x00000080,
    FILE_ATTRIBUTE_COMPRESSED = 0x00000800,
    INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
};

// The attribute bits of a path, in the layout FAT and NTFS store them, computed from Linux facts:
// hidden for dot names, read-only without any write permission bit or with the immutable flag,
// compressed with the compression flag, directory for folders; the stored bits themselves where
// the file system keeps them (vfat/exfat, NTFS, Samba). INVALID_FILE_ATTRIBUTES when the path
// cannot be read (gone).
uint32_t fileAttributes(const QByteArray &path);

// Tests replace the reader to hand out any bits; an empty function restores the real one.
using FileAttributeReader = std::function<uint32_t(const QByteArray &path)>;
void setFileAttributeReader(FileAttributeReader reader);

} // namespace dirvane::watch
