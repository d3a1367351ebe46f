#pragma once

#include "watch/ShellTypes.h"
#include "watch/TreePicture.h"

#include <functional>
#include <vector>

namespace dirvane::watch {

// What changed between a picture saved when monitoring stopped and the tree as the start has
// just listed it, as ordinary notifications with the paths of now.
struct CaughtUp
{
    std::vector<ChangeNotification> changes;
    // Items of the new picture reported as created or renamed to: their creation is told, so a
    // kernel record about it that comes after is no news.
    std::vector<uint32_t> reportedNew;
};

// The order tells a story whoever follows the reports can replay, step by step, on the old tree
// to reach the new one:
// 1. deletions (a folder's content before the folder), except folders something was moved out of;
// 2. renames, matched by inode and kind across folders (folders first, the shallowest target
//    first; a rename whose target is still held by another rename's source waits for it; a
//    folder the target needs is created just before it), each old path as it is after the
//    renames told before it;
// 3. the deletions of folders something was moved out of;
// 4. creations, a folder before its content;
// 5. changes: the watched folder whose mode differs (told first); a file whose size,
//    modification time or mode differs (or that was never looked at, or whose change was still
//    waiting when the picture was taken); a folder whose mode differs.
// A folder listed in the old picture but not now (it cannot be read) is not compared inside; one
// listed now but not then (with subfolders on) has all it holds reported as created.
//
// The kernel gives a freed inode to the next file made, so an inode alone does not prove a move:
// with bornNs (the birth time of the entry at a path, or -1 when the file system keeps none),
// an entry born after the old picture was taken is new, whatever inode it got.
using BirthTime = std::function<int64_t(const QByteArray &path)>;
CaughtUp compareWithPicture(const TreePicture &before, const TreePicture &now,
                            const BirthTime &bornNs = {});

} // namespace dirvane::watch
