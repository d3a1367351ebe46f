/*
 * Drives a Snapshot directly, with no kernel or disk behind it, and checks that names, inodes and
 * paths stay right while its entries change. Each test builds its own tree from addRoot, adds
 * entries with put and looks them up again with find. The folder test also turns entries into
 * nodes with makeChild and moves one by detach followed by attach.
 */
#include "watch/linux/Snapshot.h"

#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace dirvane::watch::inotify;

namespace {

// The modification time is fixed at 1, so two of these differ only in inode and size.
EntryStat fileStat(uint64_t ino, uint64_t size = 0)
{
    return EntryStat {EntryKind::File, ino, size, 1};
}

// Adds and removes at random in one folder, past the size at which the name index is built and
// back below it, and checks every lookup against a plain map.
TEST(Snapshot, LookupsStayRightThroughAdditionsRemovalsAndIndexRebuilds)
{
    Snapshot s;
    const uint32_t root = s.addRoot("/r");
    std::map<std::string, uint64_t> model;
    // The fixed seed gives the same sequence on every run, so a failing step can be reproduced.
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        // Grow to a few hundred entries, then shrink to a handful, twice.
        const bool growing = (step / 5000) % 2 == 0;
        const std::string name = "n" + std::to_string(random() % 400);
        // While growing, three draws in four add; while shrinking, one in four does. A put may hit
        // a name already present, which must replace its inode and not add a second entry.
        if ((random() % 4 != 0) == growing) {
            // The step serves as inode, so an entry left over from an earlier put shows up as a
            // wrong number.
            s.put(root, name, fileStat(uint64_t(step)));
            model[name] = uint64_t(step);
        } else if (const int i = s.find(root, name); i >= 0) {
            s.remove(root, i, [](Folder &) {});
            model.erase(name);
        }
        if (step % 97 == 0) {
            for (int k = 0; k < 400; ++k) {
                const std::string probe = "n" + std::to_string(k);
                const int i = s.find(root, probe);
                const auto it = model.find(probe);
                ASSERT_EQ(i >= 0, it != model.end()) << probe << " at step " << step;
                if (i >= 0) {
                    ASSERT_EQ(s.entry(root, i).ino, it->second);
                    ASSERT_EQ(s.name(root, i), probe);
                }
            }
        }
    }
    EXPECT_EQ(s.entryCount(), model.size());
}

TEST(Snapshot, MovedFolderTakesItsSubtreeAndFixesEveryPath)
{
    Snapshot s;
    const uint32_t root = s.addRoot("/");
    const int a = s.put(root, "a", EntryStat {EntryKind::Folder, 1, 0, 0});
    const uint32_t na = s.makeChild(root, a);
    EXPECT_EQ(s.folder(na).path, "/a");
    const int b = s.put(na, "b", EntryStat {EntryKind::Folder, 2, 0, 0});
    const uint32_t nb = s.makeChild(na, b);
    s.put(nb, "f", fileStat(3));

    const uint32_t detached = s.detach(root, s.find(root, "a"));
    EXPECT_EQ(detached, na);
    EXPECT_EQ(s.find(root, "a"), -1);
    // The new entry must exist first, because attach takes its index.
    const int z = s.put(root, "z", EntryStat {EntryKind::Folder, 1, 0, 0});
    s.attach(detached, root, z);
    EXPECT_EQ(s.folder(na).path, "/z");
    EXPECT_EQ(s.folder(nb).path, "/z/b");
    EXPECT_EQ(s.pathOf(nb, "f"), "/z/b/f");

    std::vector<QByteArray> dropped;
    // The callback runs for z and for b below it, hence 2; the file f only shows in the entry
    // count.
    s.remove(root, s.find(root, "z"), [&](Folder &f) { dropped.push_back(f.path); });
    EXPECT_EQ(dropped.size(), 2u);
    EXPECT_EQ(s.entryCount(), 0u);
}

TEST(Snapshot, NamePoolIsCompactedAfterManyRemovals)
{
    Snapshot s;
    const uint32_t root = s.addRoot("/r");
    for (int i = 0; i < 1000; ++i)
        s.put(root, "a-rather-long-file-name-" + std::to_string(i), fileStat(uint64_t(i)));
    for (int i = 0; i < 990; ++i)
        s.remove(root, s.find(root, "a-rather-long-file-name-" + std::to_string(i)),
                 [](Folder &) {});
    // The names added come to 26890 characters and the ten left to 270, so the bound holds only if
    // removed text is dropped.
    EXPECT_LT(s.folder(root).listing.names.size(), 1000u);
    // The survivors must still be found after their text has moved.
    for (int i = 990; i < 1000; ++i)
        EXPECT_GE(s.find(root, "a-rather-long-file-name-" + std::to_string(i)), 0);
}

} // namespace
