// The patterns where the watches are placed, on the translator's tree in memory: what is
// excluded is never watched, listed or reported, at set-up and whatever happens later.

#include "TranslatorDriver.h"

#include <gtest/gtest.h>

using namespace dirvane::watch;
using namespace dirvane::watch::inotify;
using dirvane::test::TreeKinds;
using dirvane::watch::inotify::test::Driver;
using dirvane::watch::inotify::test::FakeTree;

namespace {

constexpr uint32_t Dir = IN_ISDIR;

// A translator with patterns on a fake tree that holds a small project; each look at what it
// described takes those lines away.
struct Filtered : Driver
{
    Filtered(QList<QByteArray> excludes, QList<QByteArray> includes = {})
        : Driver(project, TreeKinds, true, std::make_shared<const FilterRules>(excludes, includes))
    {
    }
    static void project(FakeTree &fs)
    {
        for (const char *folder : {"src", "src/lib", "node_modules", "node_modules/pkg",
                                   "node_modules/pkg/deep", "web", "web/node_modules", "build"})
            fs.mkdir(folder);
        for (const char *file : {"src/main.c", "src/main.h", "src/.main.c.swp", "readme",
                                 "node_modules/pkg/index.js"})
            fs.file(file);
    }
    std::vector<std::string> described()
    {
        std::vector<std::string> lines = Driver::described();
        out.clear();
        return lines;
    }
};

using Lines = std::vector<std::string>;

TEST(FilterTranslator, ExcludedFoldersAreNeitherWatchedNorKeptAtSetUp)
{
    Filtered t({"node_modules/", "/build/"});
    EXPECT_TRUE(t.fs.watched("src/lib"));
    EXPECT_TRUE(t.fs.watched("web"));
    for (const char *excluded : {"node_modules", "node_modules/pkg", "node_modules/pkg/deep",
                                 "web/node_modules", "build"})
        EXPECT_FALSE(t.fs.watched(excluded)) << excluded;
    // The watched folder and src, src/lib, web: nothing else holds a watch.
    EXPECT_EQ(t.translator.watchCount(), 4u);
    EXPECT_EQ(t.translator.snapshot().find(t.translator.rootNode(), "node_modules"), -1);
}

TEST(FilterTranslator, NewExcludedFoldersAndFilesStayOutOfThePicture)
{
    Filtered t({"node_modules/", "*.swp"});
    t.fs.mkdir("src/node_modules");
    t.fs.mkdir("src/node_modules/x");
    t.fs.file("src/a.swp");
    t.fs.file("src/a.c");
    t.rec("src", IN_CREATE | Dir, "node_modules");
    t.rec("src", IN_CREATE, "a.swp");
    t.rec("src", IN_MODIFY, "a.swp");
    t.rec("src", IN_CLOSE_WRITE, "a.swp");
    t.rec("src", IN_CREATE, "a.c");
    t.read();
    EXPECT_EQ(t.described(), Lines({"CREATE src/a.c"}));
    EXPECT_FALSE(t.fs.watched("src/node_modules"));
    EXPECT_FALSE(t.fs.watched("src/node_modules/x"));
}

// Renamed to an excluded name, a folder leaves the picture as it would leave the scope: its
// deletion, and its watches go. Renamed out of one, it arrives as from outside: its creation,
// then it is watched and listed (without its content reported one by one).
TEST(FilterTranslator, RenamesAcrossAnExclusionAreTheSideTheUserSees)
{
    Filtered t({"node_modules/"});
    t.fs.move("src/lib", "src/node_modules");
    t.rec("src", IN_MOVED_FROM | Dir, "lib", 7);
    t.rec("src", IN_MOVED_TO | Dir, "node_modules", 7);
    t.read();
    EXPECT_EQ(t.described(), Lines({"RMDIR src/lib"}));
    EXPECT_FALSE(t.fs.watched("src/node_modules"));

    t.fs.move("node_modules", "vendor");
    t.rec("", IN_MOVED_FROM | Dir, "node_modules", 8);
    t.rec("", IN_MOVED_TO | Dir, "vendor", 8);
    t.read();
    EXPECT_EQ(t.described(), Lines({"MKDIR vendor"}));
    EXPECT_TRUE(t.fs.watched("vendor/pkg/deep"));
    t.fs.file("vendor/pkg/deep/new.js");
    t.rec("vendor/pkg/deep", IN_CREATE, "new.js");
    t.read();
    EXPECT_EQ(t.described(), Lines({"CREATE vendor/pkg/deep/new.js"}));

    // A file renamed to and from an excluded name.
    Filtered f({"*.tmp"});
    f.fs.file("draft.tmp");
    f.rec("", IN_CREATE, "draft.tmp");
    f.fs.move("draft.tmp", "draft.txt");
    f.rec("", IN_MOVED_FROM, "draft.tmp", 9);
    f.rec("", IN_MOVED_TO, "draft.txt", 9);
    f.fs.move("readme", "readme.tmp");
    f.rec("", IN_MOVED_FROM, "readme", 10);
    f.rec("", IN_MOVED_TO, "readme.tmp", 10);
    f.read();
    EXPECT_EQ(f.described(), Lines({"CREATE draft.txt", "DELETE readme"}));
}

TEST(FilterTranslator, AnOverflowsRescanKeepsExclusions)
{
    Filtered t({"node_modules/", "*.swp"});
    const size_t watches = t.translator.watchCount();
    t.fs.mkdir("src/node_modules");
    t.fs.file("node_modules/pkg/more.js");
    t.fs.file("src/b.swp");
    t.fs.file("src/b.c");
    appendRecord(t.buffer, -1, IN_Q_OVERFLOW);
    t.read();
    const Lines lines = t.described();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CREATE src/b.c"), 1) << lines.size();
    for (const std::string &line : lines)
        EXPECT_TRUE(line.find("node_modules") == std::string::npos
                    && line.find(".swp") == std::string::npos)
            << line;
    EXPECT_FALSE(t.fs.watched("src/node_modules"));
    EXPECT_EQ(t.translator.watchCount(), watches);
}

TEST(FilterTranslator, IncludesLimitFileReportsNotFolders)
{
    Filtered t({}, {"*.c", "docs/"});
    t.fs.file("src/util.c");
    t.fs.file("src/util.h");
    t.fs.mkdir("docs");
    t.fs.mkdir("tools");
    t.rec("src", IN_CREATE, "util.c");
    t.rec("src", IN_CREATE, "util.h");
    t.rec("", IN_CREATE | Dir, "docs");
    t.rec("", IN_CREATE | Dir, "tools");
    t.read();
    t.fs.file("docs/guide.md");
    t.fs.file("tools/run.sh");
    t.rec("docs", IN_CREATE, "guide.md");
    t.rec("tools", IN_CREATE, "run.sh");
    t.read();
    EXPECT_EQ(t.described(),
              Lines({"CREATE src/util.c", "MKDIR docs", "MKDIR tools", "CREATE docs/guide.md"}));
    EXPECT_TRUE(t.fs.watched("tools"));
}

// Anchored patterns are matched on the way down from the watched folder, also for a folder
// that arrives later and deep.
TEST(FilterTranslator, AnchoredPatternsFollowTheWayDown)
{
    Filtered t({"/src/lib/gen/", "web/**/cache/"});
    t.fs.mkdir("src/lib/gen");
    t.fs.mkdir("lib");
    t.fs.mkdir("lib/gen");
    t.fs.mkdir("web/a");
    t.fs.mkdir("web/a/cache");
    t.rec("src/lib", IN_CREATE | Dir, "gen");
    t.rec("", IN_CREATE | Dir, "lib");
    t.rec("web", IN_CREATE | Dir, "a");
    t.read();
    EXPECT_EQ(t.described(), Lines({"MKDIR lib", "MKDIR lib/gen", "MKDIR web/a"}));
    EXPECT_FALSE(t.fs.watched("src/lib/gen"));
    EXPECT_TRUE(t.fs.watched("lib/gen"));
    EXPECT_FALSE(t.fs.watched("web/a/cache"));
}

} // namespace
