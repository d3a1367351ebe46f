#include "watch/linux/SnapshotPicture.h"

#include <sys/stat.h>

namespace dirvane::watch::inotify {

namespace {
PictureKind pictureKind(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Folder:
        return PictureKind::Folder;
    case EntryKind::Symlink:
        return PictureKind::Symlink;
    case EntryKind::Other:
        return PictureKind::Other;
    case EntryKind::File:
        break;
    }
    return PictureKind::File;
}

uint32_t typeBits(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Folder:
        return S_IFDIR;
    case EntryKind::Symlink:
        return S_IFLNK;
    case EntryKind::File:
        return S_IFREG;
    case EntryKind::Other:
        break;
    }
    return 0;
}
} // namespace

TreePicture pictureOf(const Snapshot &snapshot, uint32_t root, std::vector<SnapshotPlace> *places,
                      const std::unordered_map<uint32_t, uint32_t> *mountedOver)
{
    TreePicture picture;
    if (root == NoFolder)
        return picture;
    // Breadth first: a folder's listing is queued as its item is written, so the index it gets
    // is known then.
    std::vector<std::pair<uint32_t, uint32_t>> queue {{root, UINT32_MAX}};
    uint32_t nextFolder = 1;
    for (size_t q = 0; q < queue.size(); ++q) {
        const auto [node, parentItem] = queue[q];
        const Folder &f = snapshot.folder(node);
        picture.beginFolder(parentItem);
        const int count = int(f.listing.entries.size());
        for (int i = 0; i < count; ++i) {
            const Entry &e = f.listing.entries[size_t(i)];
            PictureItem item;
            item.kind = pictureKind(e.kind);
            item.ino = (e.flags & EntryUnstated) ? 0 : e.ino;
            item.mtimeNs = e.mtimeNs;
            item.size = e.isFolder() ? 0 : e.size;
            // A mode of nothing at all is one no listing read (folders are not looked at).
            item.mode = e.mode != 0 ? typeBits(e.kind) | e.mode : 0;
            uint32_t child = nodeOf(e);
            if (child != NoFolder && mountedOver && !mountedOver->empty())
                if (const auto it = mountedOver->find(child); it != mountedOver->end()) {
                    child = it->second;
                    item.mode = 0; // the mounted file system's top folder was not looked at
                }
            if (child != NoFolder && snapshot.folder(child).listed) {
                item.folder = nextFolder++;
                queue.push_back({child, uint32_t(picture.items.size())});
            }
            picture.addItem(f.listing.name(e), item);
            if (places)
                places->push_back({node, i});
        }
    }
    return picture;
}

} // namespace dirvane::watch::inotify
