#pragma once

#include "watch/TreePicture.h"
#include "watch/linux/Snapshot.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace dirvane::watch::inotify {

// Where an item of a picture came from in the snapshot: its folder node and entry index.
using SnapshotPlace = std::pair<uint32_t, int>;

// The picture of the tree below a snapshot node, as far as it was listed: folders in the order
// of a breadth-first walk. The settings (root path, recursive flag, filters, time) are the
// caller's to fill in. With places, each item's snapshot place is appended there in item order.
// mountedOver maps the node of a folder covered by a file system mounted while watching to the
// node of that mounted tree, which is what the folder's path shows.
TreePicture pictureOf(const Snapshot &snapshot, uint32_t root,
                      std::vector<SnapshotPlace> *places = nullptr,
                      const std::unordered_map<uint32_t, uint32_t> *mountedOver = nullptr);

} // namespace dirvane::watch::inotify
