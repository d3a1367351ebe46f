// Exclusions on real folders: the program's inotify watches are counted where the kernel lists
// them (/proc/self/fdinfo), so "never watched" means what it says.

#include "watch/linux/InotifyService.h"

#include "TestUtil.h"

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>

using namespace dirvane::watch;
using dirvane::test::waitUntil;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t TreeKinds = SHCNE_CREATE | SHCNE_DELETE | SHCNE_RENAMEITEM | SHCNE_MKDIR
    | SHCNE_RMDIR | SHCNE_RENAMEFOLDER | SHCNE_UPDATEITEM | SHCNE_UPDATEDIR;

// Every inotify watch this process holds, on all its inotify descriptors.
size_t inotifyWatches()
{
    size_t count = 0;
    for (const auto &fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(fd.path(), error).string() != "anon_inode:inotify")
            continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        for (std::string line; std::getline(info, line);)
            count += line.rfind("inotify wd:", 0) == 0;
    }
    return count;
}

void touch(const fs::path &p)
{
    std::ofstream(p).flush();
}

class FilterWatch : public testing::Test
{
protected:
    FilterWatch()
    {
        root = fs::path(tmp.path().toStdString()) / "project";
        for (int i = 0; i < 20; ++i)
            fs::create_directories(root / "src" / ("m" + std::to_string(i)));
        // 2,000 folders of packages, as a front-end project holds.
        for (int i = 0; i < 200; ++i)
            for (int j = 0; j < 9; ++j)
                fs::create_directories(root / "node_modules" / ("p" + std::to_string(i))
                                       / ("d" + std::to_string(j)));
        fs::create_directories(root / ".git" / "objects");
        // The watches are what is counted here: as root the default would be fanotify, which
        // places none.
        service.forceBackend(Backend::Inotify);
        service.setDelivery([this](NotifyReceiver *, uint32_t, std::vector<ChangeNotification> b) {
            std::lock_guard lock(m_lock);
            for (auto &n : b)
                if (!n.notice)
                    m_seen.push_back(n);
        });
    }

    uint32_t watch(QList<QByteArray> excludes, QList<QByteArray> includes = {})
    {
        RegistrationOptions options;
        if (!excludes.isEmpty() || !includes.isEmpty())
            options.filters = std::make_shared<const FilterRules>(excludes, includes);
        const uint32_t id = service.registerNotification(
            nullptr, TreeKinds, QByteArray::fromStdString(root.string()), true, options);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(service.waitUntilWatching(id, 20000));
        return id;
    }

    std::vector<std::string> seen()
    {
        std::lock_guard lock(m_lock);
        std::vector<std::string> lines;
        const std::string prefix = root.string() + '/';
        for (const ChangeNotification &n : m_seen) {
            std::string line = std::to_string(n.eventCode) + ' '
                + n.list1->toStdString().substr(prefix.size());
            if (n.list2)
                line += " -> " + n.list2->toStdString().substr(prefix.size());
            lines.push_back(line);
        }
        return lines;
    }
    // What was reported before a marker made after the actions (the kernel keeps the order).
    std::vector<std::string> seenUntilMarker()
    {
        // Named so that the include patterns of the tests take it in; one of its own each time,
        // and what came before the last one is left out.
        const std::string name = "marker" + std::to_string(++m_markers) + ".c";
        touch(root / name);
        const std::string marker = std::to_string(SHCNE_CREATE) + ' ' + name;
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto lines = seen();
                return std::find(lines.begin(), lines.end(), marker) != lines.end();
            },
            10000));
        auto lines = seen();
        const auto at = std::find(lines.begin(), lines.end(), marker);
        std::vector<std::string> since(lines.begin() + qsizetype(m_consumed), at);
        m_consumed = size_t(at - lines.begin()) + 1;
        return since;
    }

    static std::string line(uint32_t code, const std::string &path)
    {
        return std::to_string(code) + ' ' + path;
    }

    QTemporaryDir tmp;
    fs::path root;

private:
    std::mutex m_lock;
    std::vector<ChangeNotification> m_seen;
    int m_markers = 0;
    size_t m_consumed = 0;

protected:
    InotifyService service;
};

TEST_F(FilterWatch, AnExcludedTreeCostsNoWatchAtSetUp)
{
    const size_t before = inotifyWatches();
    const uint32_t all = watch({});
    const size_t unfiltered = inotifyWatches() - before;
    service.deregisterNotification(all);
    ASSERT_EQ(inotifyWatches(), before);

    const uint32_t id = watch({"node_modules/", ".git/"});
    const size_t filtered = inotifyWatches() - before;
    // node_modules and its 2,000 folders, .git and its objects: 2,003 watches fewer.
    EXPECT_EQ(unfiltered - filtered, 2003u) << unfiltered << " " << filtered;
    EXPECT_EQ(service.figures(id).watches, 22u); // project, src and its 20 folders

    touch(root / "node_modules" / "p0" / "d0" / "index.js");
    touch(root / ".git" / "objects" / "ab");
    touch(root / "src" / "m0" / "a.c");
    EXPECT_EQ(seenUntilMarker(), std::vector<std::string>({line(SHCNE_CREATE, "src/m0/a.c")}));
    service.deregisterNotification(id);
}

TEST_F(FilterWatch, ExclusionsHoldForNewFoldersAndAcrossRenames)
{
    const size_t before = inotifyWatches();
    const uint32_t id = watch({"node_modules/", "*.swp"});
    const size_t atStart = inotifyWatches() - before;

    // Made at once, with no pause: a new excluded folder and a tree inside it.
    fs::create_directories(root / "src" / "m1" / "node_modules" / "x" / "y");
    touch(root / "src" / "m1" / "node_modules" / "x" / "y" / "f.js");
    touch(root / "src" / "m1" / ".a.swp");
    EXPECT_EQ(seenUntilMarker(), std::vector<std::string>());
    EXPECT_EQ(inotifyWatches() - before, atStart);

    // Renamed to an excluded name: no longer watched, and reported as gone.
    fs::create_directories(root / "src" / "fresh" / "inner");
    EXPECT_EQ(seenUntilMarker(), std::vector<std::string>({line(SHCNE_MKDIR, "src/fresh"),
                                                           line(SHCNE_MKDIR, "src/fresh/inner")}));
    EXPECT_EQ(inotifyWatches() - before, atStart + 2);
    fs::rename(root / "src" / "fresh", root / "src" / "node_modules");
    EXPECT_EQ(seenUntilMarker(), std::vector<std::string>({line(SHCNE_RMDIR, "src/fresh")}));
    EXPECT_TRUE(waitUntil([&] { return inotifyWatches() - before == atStart; }, 5000))
        << inotifyWatches() - before << " watches, " << atStart << " expected";

    // Renamed out of it: watched and listed, reported as made.
    fs::rename(root / "node_modules", root / "vendor");
    EXPECT_EQ(seenUntilMarker(), std::vector<std::string>({line(SHCNE_MKDIR, "vendor")}));
    // node_modules, its 200 packages and their 1,800 folders.
    EXPECT_EQ(inotifyWatches() - before, atStart + 2001);
    touch(root / "vendor" / "p7" / "d3" / "new.js");
    EXPECT_EQ(seenUntilMarker(),
              std::vector<std::string>({line(SHCNE_CREATE, "vendor/p7/d3/new.js")}));

    // A file renamed to an excluded name is its deletion, one renamed from one its creation.
    touch(root / "notes.swp");
    fs::rename(root / "notes.swp", root / "notes.txt");
    fs::rename(root / "notes.txt", root / "notes2.swp");
    EXPECT_EQ(seenUntilMarker(), std::vector<std::string>({line(SHCNE_CREATE, "notes.txt"),
                                                           line(SHCNE_DELETE, "notes.txt")}));
    service.deregisterNotification(id);
}

TEST_F(FilterWatch, IncludesLimitFilesAndStillWatchNewFolders)
{
    const uint32_t id = watch({"node_modules/"}, {"*.c"});
    fs::create_directories(root / "src" / "new");
    touch(root / "src" / "new" / "x.c");
    touch(root / "src" / "new" / "x.h");
    EXPECT_EQ(seenUntilMarker(), std::vector<std::string>({line(SHCNE_MKDIR, "src/new"),
                                                           line(SHCNE_CREATE, "src/new/x.c")}));
    service.deregisterNotification(id);
}

} // namespace
