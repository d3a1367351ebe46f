#pragma once

#include "watch/ShellTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dirvane::watch {

// What a picture knows of an entry's kind; a link is reported like a file.
enum class PictureKind : uint8_t { File, Folder, Symlink, Other };

inline constexpr uint32_t NoPictureFolder = UINT32_MAX;

// Set on an entry whose change was still waiting to be reported (a write burst) when the picture
// was taken: it is reported as changed next time, whatever its stat says.
inline constexpr uint8_t PictureDirty = 1;

struct PictureItem
{
    uint64_t ino = 0; // 0: never looked at (compared by name only)
    int64_t mtimeNs = 0;
    uint64_t size = 0;
    uint32_t mode = 0; // st_mode with its type bits; 0: not known
    uint32_t nameOffset = 0;
    // The folder of the picture holding this folder's own entries, or NoPictureFolder when they
    // were not listed (subfolders off, or a folder that could not be read).
    uint32_t folder = NoPictureFolder;
    uint8_t nameLength = 0;
    PictureKind kind = PictureKind::File;
    uint8_t flags = 0;

    bool isFolder() const { return kind == PictureKind::Folder; }
};

// One listed folder: its entries are items[first, first + count).
struct PictureFolder
{
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t parentItem = UINT32_MAX; // the item that names it; none for the watched folder
};

// A picture of the watched tree as far as it was watched: per entry its name, kind, inode, size,
// modification time and mode. Folder 0 is the watched folder itself; folders come in the order
// of a breadth-first walk, so every folder comes after the one that holds it and every item
// after the item of its folder.
struct TreePicture
{
    QByteArray root; // the watched folder's path when it was taken
    bool recursive = false;
    // The exclude and include patterns in force, one per line: a picture taken under other
    // patterns saw another tree.
    QByteArray filters;
    int64_t takenNs = 0; // the wall clock, for the notice of the next start
    // The watched folder was gone (its deletion was reported): no entries.
    bool rootGone = false;
    // The watched folder's own st_mode as last reported; 0: not known (a picture of the first
    // version), and then not compared.
    uint32_t rootMode = 0;

    // Notifications already made and handed over, whose changes this picture holds, that the
    // receiver had not shown yet: the next start reports them first, in this order. run tells
    // the registration that made them, so that a later acknowledgement of the same run may
    // strike the ones shown after all.
    uint64_t journalRun = 0;
    std::vector<ChangeNotification> journal;

    std::vector<PictureFolder> folders;
    std::vector<PictureItem> items;
    std::string names;

    std::string_view name(const PictureItem &item) const
    {
        return {names.data() + item.nameOffset, item.nameLength};
    }
    // The folder an item lies in (its index in folders).
    uint32_t folderOf(uint32_t item) const;
    // Starts a folder with no entries yet; returns its index. Items added next belong to it.
    uint32_t beginFolder(uint32_t parentItem);
    uint32_t addItem(std::string_view name, const PictureItem &facts);
};

// The file format, version PictureVersion: a header (magic, version, payload length), the
// payload (settings, then every folder's entries in the picture's order, numbers as
// variable-length integers; then the watched folder's mode and the notifications not shown yet)
// and a BLAKE2b-256 checksum of all that precedes it. A picture of version 1 (without the
// watched folder's mode and the notifications) is still read: it is the same payload cut before
// them.
inline constexpr uint32_t PictureVersion = 2;

QByteArray encodePicture(const TreePicture &picture);

enum class PictureRead { Whole, NotWhole };
// Reads a picture back; anything but a whole file of this version (or of version 1) with a
// matching checksum is refused with the reason in *why (for the user's notice), and *picture is
// left empty.
PictureRead decodePicture(QByteArrayView bytes, TreePicture *picture, QByteArray *why);

} // namespace dirvane::watch
