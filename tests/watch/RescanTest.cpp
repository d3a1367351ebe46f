#include "watch/linux/Rescan.h"

#include "TranslatorFakeTree.h"

#include <functional>
#include <gtest/gtest.h>

using namespace dirvane::watch;
using namespace dirvane::watch::inotify;
using dirvane::watch::inotify::test::codeName;
using dirvane::watch::inotify::test::FakeTree;

namespace {

// A snapshot of the fake tree as a translator holds it after its first listing (every folder
// watched and listed), and the translator's side of a rescan, which writes what it is asked.
class Fixture : public RescanHost
{
public:
    // The setup has to run before the snapshot is loaded, so that what it creates counts as known.
    // Changes made to fs later are what a rescan finds. An empty function, written {} in the
    // table, leaves the tree empty.
    explicit Fixture(const std::function<void(FakeTree &)> &setup)
    {
        if (setup)
            setup(fs);
        root = snapshot.addRoot(fs.abs(""));
        load(root);
    }

    std::vector<std::string> rescan(bool recursive)
    {
        lines.clear();
        Rescan(snapshot, *this, recursive).run({root});
        return lines;
    }

    bool list(uint32_t, const QByteArray &path, Listing &out) override
    {
        int error = 0;
        return fs.list(path, out, &error, false);
    }
    bool stopping() const override { return false; }
    void report(uint32_t code, QByteArray list1, IdList list2) override
    {
        std::string line = codeName(code) + ' ' + relative(list1);
        if (list2)
            line += " -> " + relative(*list2);
        lines.push_back(line);
    }
    void dropWatch(Folder &folder) override { folder.wd = -1; }
    void watchNew(uint32_t node) override
    {
        lines.push_back("watch " + relative(snapshot.folder(node).path));
        load(node);
    }
    bool watchAgain(uint32_t node) override
    {
        snapshot.folder(node).wd = ++m_wd;
        return true;
    }
    bool inScope(uint32_t node) const override
    {
        for (uint32_t id = node; id != NoFolder; id = snapshot.folder(id).parent) {
            if (id == root)
                return true;
            if (snapshot.folder(id).detached)
                return false;
        }
        return false;
    }

    FakeTree fs;
    Snapshot snapshot;
    uint32_t root = NoFolder;
    std::vector<std::string> lines;

private:
    void load(uint32_t id)
    {
        Listing listing;
        int error = 0;
        ASSERT_TRUE(fs.list(snapshot.folder(id).path, listing, &error, false));
        snapshot.adopt(id, std::move(listing));
        snapshot.folder(id).listed = true;
        snapshot.folder(id).wd = ++m_wd;
        const int count = int(snapshot.folder(id).listing.entries.size());
        for (int i = 0; i < count; ++i)
            if (snapshot.entry(id, i).isFolder())
                load(snapshot.makeChild(id, i));
    }
    static std::string relative(const QByteArray &path)
    {
        return path == "/r" ? "." : path.mid(3).toStdString();
    }

    int m_wd = 0;
};

struct Case
{
    const char *name;
    std::function<void(FakeTree &)> before;
    std::function<void(FakeTree &)> change;
    std::vector<std::string> expected;
    bool recursive = true;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class RescanTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(RescanTable, ReportsTheDifferencesAndEndsWithTheDisk)
{
    const Case &c = GetParam();
    Fixture f(c.before);
    c.change(f.fs);
    EXPECT_EQ(f.rescan(c.recursive), c.expected);
    // The snapshot now matches the disk: a second look finds nothing.
    EXPECT_EQ(f.rescan(c.recursive), std::vector<std::string>());
}

const Case cases[] = {
    {"file_written",
     [](FakeTree &fs) { fs.file("f"); },
     [](FakeTree &fs) { fs.write("f", 10); },
     {"UPDATEITEM f"}},
    {"file_created", {}, [](FakeTree &fs) { fs.file("g"); }, {"CREATE g"}},
    {"file_deleted",
     [](FakeTree &fs) { fs.file("f"); },
     [](FakeTree &fs) { fs.remove("f"); },
     {"DELETE f"}},
    {"file_renamed_keeps_its_inode",
     [](FakeTree &fs) { fs.file("x"); },
     [](FakeTree &fs) { fs.move("x", "y"); },
     {"RENAMEITEM x -> y"}},
    {"name_taken_by_another_file_is_a_delete_then_a_create",
     [](FakeTree &fs) { fs.file("f"); },
     [](FakeTree &fs) {
         fs.remove("f");
         fs.file("f");
     },
     {"DELETE f", "CREATE f"}},
    {"file_renamed_over_another_clears_the_way_first",
     [](FakeTree &fs) {
         // The old b must be reported gone before a takes its name, otherwise a listener would
         // hold two entries called b for a moment.
         fs.file("a");
         fs.file("b");
     },
     [](FakeTree &fs) { fs.move("a", "b"); },
     {"DELETE b", "RENAMEITEM a -> b"}},
    {"folder_renamed_is_one_rename_and_its_content_is_compared_there",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.file("a/f");
     },
     [](FakeTree &fs) {
         // The write happens under the new name. One rename and one update are expected, not a
         // delete of a/f and a create of b/f.
         fs.move("a", "b");
         fs.write("b/f", 5);
     },
     {"RENAMEFOLDER a -> b", "UPDATEITEM b/f"}},
    {"folder_moved_into_a_sibling",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.mkdir("b");
         fs.file("a/f");
     },
     [](FakeTree &fs) { fs.move("a", "b/a"); },
     {"RENAMEFOLDER a -> b/a"}},
    {"folder_deleted_goes_content_first_deepest_first",
     [](FakeTree &fs) {
         // The files a/s/f and a/g go first, then the folders a/s and a, so a folder is not
         // reported gone while something inside it still counts as present.
         fs.mkdir("a");
         fs.file("a/g");
         fs.mkdir("a/s");
         fs.file("a/s/f");
     },
     [](FakeTree &fs) { fs.remove("a"); },
     {"DELETE a/s/f", "DELETE a/g", "RMDIR a/s", "RMDIR a"}},
    {"new_folder_is_created_then_watched_with_its_content",
     {},
     [](FakeTree &fs) {
         fs.mkdir("n");
         fs.file("n/f");
     },
     {"MKDIR n", "watch n"}},
    {"new_folder_of_a_flat_scope_is_not_watched",
     {},
     [](FakeTree &fs) { fs.mkdir("n"); },
     {"MKDIR n"},
     false},
};

INSTANTIATE_TEST_SUITE_P(Changes, RescanTable, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A folder that holds a watch but was never listed (it took the watch over from a node that went)
// is compared with an empty picture: what it holds is news, and from then on it counts as listed,
// so that no later listing tells the same content again.
TEST(Rescan, WatchedFolderNeverListedIsToldWithItsContentAndCountsAsListed)
{
    Fixture f([](FakeTree &fs) { fs.mkdir("a"); });
    const uint32_t a = f.snapshot.childOf(f.root, f.snapshot.find(f.root, "a"));
    f.snapshot.folder(a).listed = false;
    f.fs.file("a/f");
    EXPECT_EQ(f.rescan(true), std::vector<std::string> {"CREATE a/f"});
    EXPECT_TRUE(f.snapshot.folder(a).listed);
}

// A folder whose watch went (the kernel dropped it, or records took it away) and that has moved
// meanwhile is found by its inode at the new place: it is watched again there and compared with
// the disk like one that stayed, or what its picture holds stays stale and what is made in it
// is never told.
TEST(Rescan, MovedFolderThatLostItsWatchIsWatchedAndComparedWhereItWent)
{
    Fixture f([](FakeTree &fs) {
        fs.mkdir("a");
        fs.file("a/f");
        fs.mkdir("b");
    });
    const uint32_t a = f.snapshot.childOf(f.root, f.snapshot.find(f.root, "a"));
    f.snapshot.folder(a).wd = -1;
    f.fs.move("a", "b/a");
    f.fs.remove("b/a/f");
    f.fs.file("b/a/g");
    EXPECT_EQ(f.rescan(true),
              (std::vector<std::string> {"RENAMEFOLDER a -> b/a", "CREATE b/a/g", "DELETE b/a/f"}));
    EXPECT_GE(f.snapshot.folder(a).wd, 0);
    EXPECT_EQ(f.rescan(true), std::vector<std::string>());
}

} // namespace
