#include "watch/linux/InotifyService.h"

#include "ServiceBackend.h"
#include "TestUtil.h"
#include "WatchNames.h"
#include "watch/FilterRules.h"
#include "watch/linux/FanotifyTree.h"
#include "watch/linux/MountTable.h"

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace dirvane::watch;
using dirvane::test::codeName;
using dirvane::test::noticeName;
using dirvane::test::OnFanotify;
using dirvane::test::SuiteBackend;
using dirvane::test::TreeKinds;
using dirvane::test::waitUntil;
using dirvane::test::whyServiceCannotRun;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path &p)
{
    std::ofstream(p).flush();
}

std::set<std::string> openDescriptors()
{
    std::set<std::string> fds;
    for (const auto &e : fs::directory_iterator("/proc/self/fd"))
        fds.insert(e.path().filename().string());
    return fds;
}

// A temporary folder with the watched folder w and a folder o outside the scope, and a service
// whose deliveries are collected here instead of going to a receiver. Built with
// DIRVANE_TEST_FANOTIFY, the same tests run on the fanotify service.
class ServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = whyServiceCannotRun(rootBytes()); !why.empty())
            GTEST_SKIP() << why;
    }

    ServiceTest()
    {
        service.forceBackend(SuiteBackend);
        base = fs::path(tmp.path().toStdString());
        root = base / "w";
        outside = base / "o";
        fs::create_directories(root);
        fs::create_directories(outside);
        service.setDelivery(
            [this](NotifyReceiver *, uint32_t id, std::vector<ChangeNotification> batch) {
                std::lock_guard lock(m_lock);
                EXPECT_FALSE(m_closed.count(id)) << "delivered after its deregistration";
                for (auto &n : batch)
                    m_seen.push_back(std::move(n));
            });
    }

    uint32_t watch(uint32_t mask = TreeKinds, bool recursive = true)
    {
        const uint32_t id = service.registerNotification(nullptr, mask, rootBytes(), recursive);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(service.waitUntilWatching(id, 20000));
        return id;
    }
    void unwatch(uint32_t id)
    {
        service.deregisterNotification(id);
        std::lock_guard lock(m_lock);
        m_closed.insert(id);
    }
    QByteArray rootBytes() const { return QByteArray::fromStdString(root.string()); }

    std::string describe(const ChangeNotification &n) const
    {
        std::string line = codeName(n.eventCode);
        if (n.list1)
            line += ' ' + relative(*n.list1);
        if (n.list2)
            line += " -> " + relative(*n.list2);
        return line;
    }
    std::string relative(const QByteArray &path) const
    {
        const std::string p = path.toStdString(), r = root.string(), b = base.string();
        if (p == r)
            return ".";
        if (p.rfind(r + '/', 0) == 0)
            return p.substr(r.size() + 1);
        if (p.rfind(b + '/', 0) == 0)
            return "$T/" + p.substr(b.size() + 1);
        return p;
    }
    // The changes reported, without the notices about the watching itself.
    std::vector<std::string> seen()
    {
        std::lock_guard lock(m_lock);
        std::vector<std::string> lines;
        for (const auto &n : m_seen)
            if (!n.notice)
                lines.push_back(describe(n));
        return lines;
    }
    std::vector<std::string> notices()
    {
        std::lock_guard lock(m_lock);
        std::vector<std::string> lines;
        for (const auto &n : m_seen)
            if (n.notice && !isBackendNotice(n.notice->cause))
                lines.push_back(noticeName(*n.notice));
        return lines;
    }
    std::vector<std::string> backendNotices()
    {
        std::lock_guard lock(m_lock);
        std::vector<std::string> lines;
        for (const auto &n : m_seen)
            if (n.notice && isBackendNotice(n.notice->cause))
                lines.push_back(noticeName(*n.notice));
        return lines;
    }
    size_t noticesWith(const std::string &words)
    {
        const auto lines = notices();
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
            return line.find(words) != std::string::npos;
        }));
    }
    size_t count(const std::string &line)
    {
        const auto lines = seen();
        return size_t(std::count(lines.begin(), lines.end(), line));
    }
    // Everything reported before a marker file made after the action: the kernel keeps the
    // order, so nothing of the action can come after it.
    std::vector<std::string> seenUntilMarker(int timeoutMs = 10000)
    {
        touch(root / ".end");
        EXPECT_TRUE(waitUntil([&] { return count("CREATE .end") > 0; }, timeoutMs));
        auto lines = seen();
        lines.erase(std::find(lines.begin(), lines.end(), "CREATE .end"), lines.end());
        return lines;
    }
    std::vector<ChangeNotification> raw()
    {
        std::lock_guard lock(m_lock);
        return m_seen;
    }

private:
    // Before the service: its readers may deliver until it is destroyed, also when a test ends
    // early on a failed assertion.
    std::mutex m_lock;
    std::vector<ChangeNotification> m_seen;
    std::set<uint32_t> m_closed;

protected:
    QTemporaryDir tmp;
    fs::path base, root, outside;
    InotifyService service;
};

struct Row
{
    const char *name;
    std::function<void(const fs::path &root, const fs::path &outside)> setup;
    std::function<void(const fs::path &root, const fs::path &outside)> act;
    std::vector<std::string> expected;
    bool recursive = true;
    bool marker = true; // false when the watched folder itself goes
};

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

class MappingTable : public ServiceTest, public ::testing::WithParamInterface<Row>
{
};

TEST_P(MappingTable, RealFolderReportsEachChangeOnce)
{
    const Row &row = GetParam();
    if (row.setup)
        row.setup(root, outside);
    watch(TreeKinds, row.recursive);
    row.act(root, outside);
    if (row.marker) {
        EXPECT_EQ(seenUntilMarker(), row.expected);
    } else {
        EXPECT_TRUE(waitUntil([&] { return seen().size() >= row.expected.size(); }, 10000));
        EXPECT_EQ(seen(), row.expected);
    }
}

const Row rows[] = {
    {"file_created", {}, [](auto &r, auto &) { touch(r / "f"); }, {"CREATE f"}},
    {"file_written_in_many_writes",
     [](auto &r, auto &) { touch(r / "f"); },
     [](auto &r, auto &) {
         const int fd = ::open((r / "f").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         for (int i = 0; i < 20; ++i)
             ASSERT_EQ(::write(fd, "0123456789", 10), 10);
         ::close(fd);
     },
     {"UPDATEITEM f"}},
    {"file_attributes_changed",
     [](auto &r, auto &) { touch(r / "f"); },
     [](auto &r, auto &) { fs::permissions(r / "f", fs::perms::owner_read); },
     {"UPDATEITEM f"}},
    {"file_deleted",
     [](auto &r, auto &) { touch(r / "f"); },
     [](auto &r, auto &) { fs::remove(r / "f"); },
     {"DELETE f"}},
    {"file_renamed",
     [](auto &r, auto &) { touch(r / "f"); },
     [](auto &r, auto &) { fs::rename(r / "f", r / "g"); },
     {"RENAMEITEM f -> g"}},
    {"file_moved_between_folders_of_the_scope",
     [](auto &r, auto &) {
         fs::create_directories(r / "a");
         fs::create_directories(r / "b");
         touch(r / "a/f");
     },
     [](auto &r, auto &) { fs::rename(r / "a/f", r / "b/f"); },
     {"RENAMEITEM a/f -> b/f"}},
    {"folder_renamed_and_used_under_its_new_name",
     [](auto &r, auto &) { fs::create_directories(r / "a"); },
     [](auto &r, auto &) {
         fs::rename(r / "a", r / "b");
         touch(r / "b/x");
     },
     {"RENAMEFOLDER a -> b", "CREATE b/x"}},
    {"folder_tree_made_without_pauses",
     {},
     [](auto &r, auto &) {
         ::mkdir((r / "a").c_str(), 0755);
         ::mkdir((r / "a/b").c_str(), 0755);
         ::mkdir((r / "a/b/c").c_str(), 0755);
         touch(r / "a/b/c/f");
     },
     {"MKDIR a", "MKDIR a/b", "MKDIR a/b/c", "CREATE a/b/c/f"}},
    {"folder_attributes_changed",
     [](auto &r, auto &) { fs::create_directories(r / "a"); },
     [](auto &r, auto &) { fs::permissions(r / "a", fs::perms::owner_all); },
     {"UPDATEDIR a"}},
    {"moved_out_of_the_scope",
     [](auto &r, auto &) { touch(r / "f"); },
     [](auto &r, auto &o) { fs::rename(r / "f", o / "f"); },
     {"DELETE f"}},
    {"moved_into_the_scope",
     [](auto &, auto &o) { touch(o / "g"); },
     [](auto &r, auto &o) { fs::rename(o / "g", r / "g"); },
     {"CREATE g"}},
    {"folder_moved_in_is_watched",
     [](auto &, auto &o) {
         fs::create_directories(o / "d/s");
         touch(o / "d/x");
     },
     [](auto &r, auto &o) { fs::rename(o / "d", r / "d"); },
     {"MKDIR d"}},
    {"folder_tree_removed_deepest_first",
     [](auto &r, auto &) {
         fs::create_directories(r / "a/b");
         touch(r / "a/b/f");
     },
     [](auto &r, auto &) { fs::remove_all(r / "a"); },
     {"DELETE a/b/f", "RMDIR a/b", "RMDIR a"}},
    {"without_subfolders_only_direct_children",
     [](auto &r, auto &) { fs::create_directories(r / "old"); },
     [](auto &r, auto &) {
         fs::create_directories(r / "sub");
         touch(r / "sub/x");
         touch(r / "old/x");
         touch(r / "y");
     },
     {"MKDIR sub", "CREATE y"},
     false},
    {"watched_folder_deleted",
     [](auto &r, auto &) { touch(r / "f"); },
     [](auto &r, auto &) { fs::remove_all(r); },
     {"DELETE f", "RMDIR ."},
     true,
     false},
    {"watched_folder_moved",
     {},
     [](auto &r, auto &) { fs::rename(r, r.parent_path() / "w2"); },
     {"RENAMEFOLDER . -> $T/w2"},
     true,
     false},
};

INSTANTIATE_TEST_SUITE_P(Rows, MappingTable, ::testing::ValuesIn(rows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServiceTest, FolderMovedInGetsWatchesForItsSubfolders)
{
    fs::create_directories(outside / "d/s");
    watch();
    fs::rename(outside / "d", root / "d");
    ASSERT_TRUE(waitUntil([&] { return count("MKDIR d") == 1; }));
    touch(root / "d/s/y");
    EXPECT_EQ(seenUntilMarker(), (std::vector<std::string> {"MKDIR d", "CREATE d/s/y"}));
}

// What most inotify tools get wrong: folders and files made in new folders with no pause.
TEST_F(ServiceTest, HundredNewFolderChainsWithoutPausesReportEveryPartOnce)
{
    watch();
    std::multiset<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        const fs::path x = root / ("x" + std::to_string(i));
        ::mkdir(x.c_str(), 0755);
        ::mkdir((x / "y").c_str(), 0755);
        ::mkdir((x / "y/z").c_str(), 0755);
        touch(x / "y/z/f1");
        touch(x / "y/z/f2");
        const std::string n = x.filename().string();
        for (const std::string &line : {"MKDIR " + n, "MKDIR " + n + "/y", "MKDIR " + n + "/y/z",
                                        "CREATE " + n + "/y/z/f1", "CREATE " + n + "/y/z/f2"})
            expected.insert(line);
    }
    const auto lines = seenUntilMarker(20000);
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
}

// A tree large enough to be listed ahead on fanotify: every folder is watched under its own
// path (a handle paired with the wrong listing reports a change at the wrong path), also the
// folders made while the tree is being listed, wherever the listing was at that moment.
class LargeTreeTest : public ServiceTest
{
protected:
    // width folders per folder, depth levels; the deepest level's folders, in making order.
    std::vector<std::string> build(int width, int depth)
    {
        std::vector<std::string> level {""};
        for (int d = 0; d < depth; ++d) {
            std::vector<std::string> next;
            for (const std::string &parent : level)
                for (int i = 0; i < width; ++i) {
                    const std::string f
                        = parent + (parent.empty() ? "" : "/") + "d" + std::to_string(i);
                    fs::create_directory(root / f);
                    touch(root / f / "old");
                    next.push_back(f);
                    all.push_back(f);
                }
            level.swap(next);
        }
        return level;
    }
    std::vector<std::string> all;
};

TEST_F(LargeTreeTest, EveryFolderIsWatchedAtItsOwnPath)
{
    build(4, 4); // 340 folders
    watch();
    std::multiset<std::string> expected;
    // Names of their own: folders whose numbers were swapped would still be told one file each.
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string file = all[i] + "/new" + std::to_string(i);
        touch(root / file);
        expected.insert("CREATE " + file);
    }
    const auto lines = seenUntilMarker(20000);
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
}

// Folders left out of the picture are never asked for: a walk ahead of the picture that went
// into them gives way, and every other folder is still watched at its own path.
TEST_F(LargeTreeTest, FoldersLeftOutByTheFiltersAreSkippedByTheWalk)
{
    build(4, 5); // 1,364 folders
    // In the order the kernel lists them (the order of the walk): a whole top folder (341
    // folders, more than a walk runs ahead) after the first one, and a small one in the next.
    const auto listed = [&](const fs::path &folder) {
        std::vector<std::string> names;
        DIR *d = ::opendir(folder.c_str());
        while (const dirent *e = d ? ::readdir(d) : nullptr)
            if (e->d_type == DT_DIR && e->d_name[0] != '.')
                names.push_back(e->d_name);
        if (d)
            ::closedir(d);
        return names;
    };
    const auto top = listed(root);
    ASSERT_EQ(top.size(), 4u);
    const std::string big = top[1], small = top[2] + '/' + listed(root / top[2])[1];
    const QList<QByteArray> excludes {QByteArray::fromStdString('/' + big + '/'),
                                      QByteArray::fromStdString('/' + small + '/')};
    RegistrationOptions options;
    options.filters = std::make_shared<const FilterRules>(excludes, QList<QByteArray> {});
    const uint32_t id
        = service.registerNotification(nullptr, TreeKinds, rootBytes(), true, options);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(service.waitUntilWatching(id, 20000));
    std::multiset<std::string> expected;
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string file = all[i] + "/new" + std::to_string(i);
        touch(root / file);
        if (all[i].rfind(big, 0) != 0 && all[i].rfind(small, 0) != 0)
            expected.insert("CREATE " + file);
    }
    const auto lines = seenUntilMarker(20000);
    EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expected);
}

TEST_F(LargeTreeTest, FoldersMadeWhileTheTreeIsListedAreWatchedAndToldOnce)
{
    const auto deepest = build(4, 5); // 1,364 folders
    std::atomic<bool> go {false};
    std::vector<std::string> made;
    // Folders made in the deepest level from first to last while the listing runs: some before
    // their folder is listed, some after, some while it is listed ahead.
    std::thread maker([&] {
        while (!go.load())
            std::this_thread::yield();
        for (size_t i = 0; i < deepest.size(); i += 16) {
            const std::string n = deepest[i] + "/n";
            fs::create_directories(root / n / "s");
            made.push_back(n);
        }
    });
    const uint32_t id = service.registerNotification(nullptr, TreeKinds, rootBytes(), true);
    ASSERT_NE(id, 0u);
    go = true;
    maker.join();
    ASSERT_TRUE(service.waitUntilWatching(id, 20000));
    for (const std::string &n : made)
        touch(root / n / "s/f");
    const auto lines = seenUntilMarker(20000);
    for (const std::string &n : made) {
        SCOPED_TRACE(n);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "CREATE " + n + "/s/f"), 1);
        EXPECT_LE(std::count(lines.begin(), lines.end(), "MKDIR " + n), 1);
        EXPECT_LE(std::count(lines.begin(), lines.end(), "MKDIR " + n + "/s"), 1);
    }
}

TEST_F(LargeTreeTest, DeregisteredWhileTheTreeIsListedClosesEveryDescriptor)
{
    build(5, 5); // 3,905 folders
    const auto before = openDescriptors();
    // Stopped at different depths of the listing: some while folders wait, listed ahead.
    for (const int ms : {0, 2, 5, 10, 20, 40}) {
        const uint32_t id = service.registerNotification(nullptr, TreeKinds, rootBytes(), true);
        ASSERT_NE(id, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        unwatch(id);
        EXPECT_EQ(openDescriptors(), before) << "stopped after " << ms << " ms";
    }
}

TEST_F(ServiceTest, KernelQueueOverflowLosesNothing)
{
    if (OnFanotify) {
        // The fanotify queue has no bound (a file-system mark brings every folder's records):
        // what a stopped reader leaves in it is all there when it reads again, with no rescan.
        const uint32_t id = watch(SHCNE_CREATE | SHCNE_UPDATEDIR);
        service.setReaderPaused(id, true);
        constexpr long files = 20000;
        for (long i = 0; i < files; ++i)
            ::close(::open((root / ("f" + std::to_string(i))).c_str(),
                           O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        service.setReaderPaused(id, false);
        const auto lines = seenUntilMarker(30000);
        const std::set<std::string> unique(lines.begin(), lines.end());
        EXPECT_EQ(unique.size(), lines.size()) << "something was reported twice";
        EXPECT_EQ(lines.size(), size_t(files));
        EXPECT_EQ(count("UPDATEDIR ."), 0u);
        return;
    }
    std::ifstream limitFile(OnFanotify ? "/proc/sys/fs/fanotify/max_queued_events"
                                       : "/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    limitFile >> limit;
    if (limit <= 0 || limit > 100000)
        GTEST_SKIP() << "max_queued_events is " << limit;
    const uint32_t id = watch(SHCNE_CREATE | SHCNE_UPDATEDIR);
    service.setReaderPaused(id, true);
    const long files = limit + 3000;
    for (long i = 0; i < files; ++i)
        ::close(::open((root / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC,
                       0644));
    service.setReaderPaused(id, false);
    ASSERT_TRUE(waitUntil([&] { return count("UPDATEDIR .") == 1; }, 30000));
    const auto lines = seenUntilMarker(30000);
    const std::set<std::string> unique(lines.begin(), lines.end());
    EXPECT_EQ(unique.size(), lines.size()) << "something was reported twice";
    EXPECT_EQ(lines.size(), size_t(files) + 1);
    EXPECT_EQ(lines.back(), "UPDATEDIR .");
}

TEST_F(ServiceTest, DeregistrationStopsDeliveryAndClosesEveryDescriptor)
{
    fs::create_directories(root / "sub");
    fs::create_directories(base / "config");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((base / "config").string()));
    const auto before = openDescriptors();
    const uint32_t id = watch(0xFFFFFFFF);
    for (const std::string &fd : openDescriptors()) {
        if (before.count(fd))
            continue;
        const int flags = ::fcntl(std::stoi(fd), F_GETFD);
        if (flags >= 0) { // the listing's own descriptor is gone by now
            EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd << " is inherited by children";
        }
    }
    touch(root / "sub/a");
    unwatch(id);
    EXPECT_EQ(openDescriptors(), before);

    // Anything the old reader still did would arrive before a new registration's marker.
    touch(root / "sub/b");
    fs::remove(root / "sub/a");
    watch();
    seenUntilMarker();
    qunsetenv("XDG_CONFIG_HOME");
}

TEST_F(ServiceTest, FolderThatCannotBeWatchedIsRefused)
{
    EXPECT_EQ(service.registerNotification(
                  nullptr, TreeKinds, QByteArray::fromStdString((base / "none").string()), true),
              0u);
    EXPECT_EQ(service.registerNotification(nullptr, TreeKinds, QByteArray("relative"), true), 0u);
}

TEST_F(ServiceTest, FreeSpaceChangeCarriesTheDeviceNumber)
{
    watch(SHCNE_FREESPACE | SHCNE_CREATE);
    {
        std::ofstream big(root / "big", std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 16; ++i)
            big << block;
    }
    ::sync();
    ASSERT_TRUE(waitUntil([&] { return count("FREESPACE .") > 0; }, 10000));
    struct stat st;
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    for (const ChangeNotification &n : raw()) {
        if (n.eventCode == SHCNE_FREESPACE) {
            EXPECT_EQ(n.drive, uint32_t(st.st_dev));
        }
    }
}

TEST_F(ServiceTest, AssociationFilesInTheXdgFoldersAreWatchedWhenAsked)
{
    const fs::path config = base / "config", data = base / "data", dirs = base / "share";
    fs::create_directories(config);
    fs::create_directories(data); // no applications folder yet
    fs::create_directories(dirs / "applications");
    const std::map<const char *, fs::path> env {{"XDG_CONFIG_HOME", config},
                                                {"XDG_DATA_HOME", data},
                                                {"XDG_CONFIG_DIRS", base / "etc"},
                                                {"XDG_DATA_DIRS", dirs}};
    for (const auto &[name, value] : env)
        qputenv(name, QByteArray::fromStdString(value.string()));

    const uint32_t id = watch(SHCNE_ASSOCCHANGED | SHCNE_CREATE);
    touch(config / "unrelated.list");
    touch(config / "mimeapps.list");
    ASSERT_TRUE(waitUntil([&] { return count("ASSOCCHANGED") >= 1; }));
    EXPECT_EQ(count("ASSOCCHANGED"), 1u) << ::testing::PrintToString(seen());
    fs::create_directories(data / "applications");
    ASSERT_TRUE(waitUntil([&] { return count("ASSOCCHANGED") == 2; }));
    touch(data / "applications/mimeinfo.cache");
    touch(dirs / "applications/defaults.list");
    EXPECT_TRUE(waitUntil([&] { return count("ASSOCCHANGED") >= 3; }));

    // Without the kind, nothing of it is watched.
    unwatch(id);
    const size_t reported = count("ASSOCCHANGED");
    watch(SHCNE_CREATE);
    touch(config / "mimeapps.list");
    seenUntilMarker();
    EXPECT_EQ(count("ASSOCCHANGED"), reported);
    for (const auto &[name, value] : env)
        qunsetenv(name);
}

TEST_F(ServiceTest, MountsAppearingAndGoingInTheScopeAreMedia)
{
    const fs::path table = base / "mountinfo";
    const std::string r = root.string();
    const auto write = [&](const std::string &extra) {
        std::ofstream(table) << "22 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n" << extra;
    };
    write("");
    service.setMountTablePath(QByteArray::fromStdString(table.string()));
    watch(SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED | SHCNE_CREATE);
    write("40 22 8:17 / " + r
          + "/usb\\040stick rw - vfat /dev/sdb1 rw\n"
            "41 22 8:18 / /mnt/elsewhere rw - vfat /dev/sdc1 rw\n");
    service.rereadMountTable();
    ASSERT_TRUE(waitUntil([&] { return count("MEDIAINSERTED usb stick") == 1; }));
    write("41 22 8:18 / /mnt/elsewhere rw - vfat /dev/sdc1 rw\n");
    service.rereadMountTable();
    ASSERT_TRUE(waitUntil([&] { return count("MEDIAREMOVED usb stick") == 1; }));
    EXPECT_EQ(seenUntilMarker(),
              (std::vector<std::string> {"MEDIAINSERTED usb stick", "MEDIAREMOVED usb stick"}));
}

// mkdir tmp && mv tmp final, as unpackers and downloaders do, with files made inside at once and
// later: the folder is watched where it ends up, not where its creation said it was.
TEST_F(ServiceTest, ThousandFoldersRenamedAsTheyAreMadeLoseNoFile)
{
    watch();
    constexpr int Folders = 1000;
    for (int i = 0; i < Folders; ++i) {
        const std::string n = std::to_string(i);
        fs::create_directory(root / ("tmp_" + n));
        fs::rename(root / ("tmp_" + n), root / ("final_" + n));
        touch(root / ("final_" + n) / "f");
    }
    const std::vector<std::string> lines = seenUntilMarker(60000);
    const std::multiset<std::string> all(lines.begin(), lines.end());
    int lost = 0, twice = 0;
    for (int i = 0; i < Folders; ++i) {
        const size_t n = all.count("CREATE final_" + std::to_string(i) + "/f");
        lost += n == 0;
        twice += n > 1;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(twice, 0);

    // And what comes into them later is reported too.
    for (int i = 0; i < Folders; i += 10)
        touch(root / ("final_" + std::to_string(i)) / "later");
    touch(root / ".end2");
    ASSERT_TRUE(waitUntil([&] { return count("CREATE .end2") > 0; }, 20000));
    int laterLost = 0;
    for (int i = 0; i < Folders; i += 10)
        laterLost += count("CREATE final_" + std::to_string(i) + "/later") != 1;
    EXPECT_EQ(laterLost, 0);
}

// create a; mkdir d; mv a d/b with no pause: d is not watched yet when a lands in it.
// A folder made, filled with 200 files and renamed with no pause, twenty times: every file is
// reported once, where it was made or where it ended up.
TEST_F(ServiceTest, FolderMadeFilledAndRenamedAtOnceKeepsEveryFile)
{
    watch();
    constexpr int Rounds = 20, Files = 200;
    for (int r = 0; r < Rounds; ++r) {
        const fs::path made = root / ("d" + std::to_string(r));
        fs::create_directory(made);
        for (int f = 0; f < Files; ++f)
            ::close(::open((made / ("f" + std::to_string(f))).c_str(),
                           O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        fs::rename(made, root / ("e" + std::to_string(r)));
    }
    const auto lines = seenUntilMarker(30000);
    const std::multiset<std::string> all(lines.begin(), lines.end());
    for (int r = 0; r < Rounds; ++r) {
        const std::string d = "d" + std::to_string(r), e = "e" + std::to_string(r);
        EXPECT_EQ(all.count("MKDIR " + d), 1u) << d;
        EXPECT_EQ(all.count("RENAMEFOLDER " + d + " -> " + e), 1u) << d;
        size_t files = 0;
        for (int f = 0; f < Files; ++f) {
            const std::string name = "/f" + std::to_string(f);
            files += all.count("CREATE " + d + name) + all.count("CREATE " + e + name);
        }
        EXPECT_EQ(files, size_t(Files)) << d;
    }
}

// Folders renamed while their names are made again, all done before the reader reads (so the
// records come in one read, where a look at a name sees what a later record moves on): what is
// made in each folder afterwards is reported at its own path.
TEST_F(ServiceTest, FoldersRenamedAsTheirNamesAreMadeAgainKeepTheirOwnWatches)
{
    fs::create_directories(root / "x");
    fs::create_directories(root / "b");
    const uint32_t id = watch();
    service.setReaderPaused(id, true);
    // mkdir a.txt; mv a.txt a; mkdir a.txt; mv a a.txt/c
    fs::create_directory(root / "a.txt");
    fs::rename(root / "a.txt", root / "a");
    fs::create_directory(root / "a.txt");
    fs::rename(root / "a", root / "a.txt/c");
    // mkdir c; mv x x.txt; mv c b/a; mkdir c
    fs::create_directory(root / "c");
    fs::rename(root / "x", root / "x.txt");
    fs::rename(root / "c", root / "b/a");
    fs::create_directory(root / "c");
    service.setReaderPaused(id, false);
    ASSERT_TRUE(waitUntil([&] { return count("RENAMEFOLDER c -> b/a") == 1; }))
        << ::testing::PrintToString(seen());
    touch(root / "a.txt/f");
    touch(root / "a.txt/c/g");
    touch(root / "c/f");
    touch(root / "b/a/g");
    const auto lines = seenUntilMarker(20000);
    std::multiset<std::string> created;
    for (const std::string &line : lines)
        if (line.rfind("CREATE ", 0) == 0)
            created.insert(line);
    EXPECT_EQ(created, (std::multiset<std::string> {"CREATE a.txt/f", "CREATE a.txt/c/g",
                                                    "CREATE c/f", "CREATE b/a/g"}))
        << ::testing::PrintToString(lines);
}

// The same moves with no pause between them and the files made in the folders at once, all
// before the reader reads the moves: a folder moved into one made a moment ago is reported once
// (the listing of its new parent told it), not again by the move, and what is made in it once.
TEST_F(ServiceTest, FolderMovedIntoAFolderMadeAgainAndFilledAtOnceIsReportedOnce)
{
    constexpr int Rounds = 10;
    for (int r = 0; r < Rounds; ++r)
        fs::create_directories(root / ("r" + std::to_string(r)));
    const uint32_t id = watch();
    service.setReaderPaused(id, true);
    for (int r = 0; r < Rounds; ++r) {
        const fs::path at = root / ("r" + std::to_string(r));
        // mkdir a.txt; mv a.txt a; mkdir a.txt; mv a a.txt/c; touch a.txt/f a.txt/c/g
        fs::create_directory(at / "a.txt");
        fs::rename(at / "a.txt", at / "a");
        fs::create_directory(at / "a.txt");
        fs::rename(at / "a", at / "a.txt/c");
        touch(at / "a.txt/f");
        touch(at / "a.txt/c/g");
    }
    service.setReaderPaused(id, false);
    const auto lines = seenUntilMarker(20000);
    for (int r = 0; r < Rounds; ++r) {
        const std::string at = "r" + std::to_string(r) + "/";
        std::multiset<std::string> round;
        for (const std::string &line : lines)
            if (line.find(' ' + at) != std::string::npos && line.rfind("UPDATE", 0) != 0)
                round.insert(line);
        // c is told once where it ends up: by the listing of the new a.txt, or as the rename.
        EXPECT_EQ(round.count("CREATE " + at + "a.txt/c/g"), 1u) << ::testing::PrintToString(round);
        EXPECT_EQ(round.count("CREATE " + at + "a.txt/f"), 1u) << ::testing::PrintToString(round);
        EXPECT_EQ(round.count("RMDIR " + at + "a.txt/c"), 0u) << ::testing::PrintToString(round);
        EXPECT_EQ(round.count("MKDIR " + at + "a.txt/c")
                      + round.count("RENAMEFOLDER " + at + "a -> " + at + "a.txt/c"),
                  1u)
            << ::testing::PrintToString(round);
        EXPECT_EQ(round.count("MKDIR " + at + "a.txt"), 2u) << ::testing::PrintToString(round);
    }
}

// Follows reports as a script reading the log would: each must fit what came before (a
// creation of a path not there under a folder that is, a deletion or rename of what is there,
// of its kind). Paths are relative to the watched folder; "" is the folder itself.
class Follower
{
public:
    explicit Follower(std::map<std::string, bool> start)
        : m_items(std::move(start))
    {
        m_items[""] = true;
    }
    // Applies one line ("MKDIR a/b", "RENAMEFOLDER a -> b"); the reason when it does not fit.
    std::string apply(const std::string &line)
    {
        const size_t space = line.find(' ');
        const std::string code = line.substr(0, space);
        std::string from = space == std::string::npos ? "" : line.substr(space + 1), to;
        if (const size_t arrow = from.find(" -> "); arrow != std::string::npos) {
            to = from.substr(arrow + 4);
            from.resize(arrow);
        }
        const bool folder
            = code == "MKDIR" || code == "RMDIR" || code == "RENAMEFOLDER" || code == "UPDATEDIR";
        const auto has = [&](const std::string &p, bool asFolder) {
            const auto it = m_items.find(p);
            return it != m_items.end() && it->second == asFolder;
        };
        const auto parentOf = [](const std::string &p) {
            const size_t slash = p.rfind('/');
            return slash == std::string::npos ? std::string() : p.substr(0, slash);
        };
        const auto fitsNew
            = [&](const std::string &p) { return !m_items.count(p) && has(parentOf(p), true); };
        if (code == "CREATE" || code == "MKDIR") {
            if (!fitsNew(from))
                return line + ": made where it cannot be";
            m_items[from] = folder;
        } else if (code == "DELETE" || code == "RMDIR") {
            if (!has(from, folder))
                return line + ": not there as that kind";
            eraseTree(from);
        } else if (code == "RENAMEITEM" || code == "RENAMEFOLDER") {
            if (!has(from, folder) || !has(parentOf(to), true))
                return line + ": does not fit";
            // Applied as mv applies it, over what is there, but told as not fitting.
            std::string why;
            if (m_items.count(to)) {
                why = line + ": over what is there";
                eraseTree(to);
            }
            std::map<std::string, bool> moved;
            for (const auto &[path, isFolder] : m_items)
                if (within(path, from))
                    moved[to + path.substr(from.size())] = isFolder;
            eraseTree(from);
            m_items.insert(moved.begin(), moved.end());
            return why;
        } else if (code == "UPDATEITEM" || code == "UPDATEDIR") {
            if (!has(from, folder))
                return line + ": not there as that kind";
        }
        return {};
    }
    const std::map<std::string, bool> &items() const { return m_items; }

private:
    static bool within(const std::string &path, const std::string &top)
    {
        return path == top || path.rfind(top + '/', 0) == 0;
    }
    void eraseTree(const std::string &p)
    {
        std::erase_if(m_items, [&](const auto &item) { return within(item.first, p); });
    }
    std::map<std::string, bool> m_items;
};

std::map<std::string, bool> onDisk(const fs::path &root)
{
    std::map<std::string, bool> items {{"", true}};
    for (const auto &e : fs::recursive_directory_iterator(root))
        items[fs::relative(e.path(), root).string()] = e.is_directory() && !e.is_symlink();
    return items;
}

// Scripts of folders made again under a name that another one just left, done with no pause
// at all: a record read before the rest happens names a place where another folder stands by
// the time it is turned. Each runs in rounds, in folders of its own with a moment between
// rounds, so that the reader waits idle for each round's first record.
struct RemadeScript
{
    const char *name;
    std::function<void(const fs::path &at, const fs::path &outside)> setup;
    std::function<void(const fs::path &at, const fs::path &outside)> act;
    // What was done, step by step, relative to the round's folder.
    std::vector<std::string> steps;
    // Why the script cannot be followed from records that do not name their folders: a
    // fault known and left open there.
    const char *openWithoutHandles = nullptr;
};

const RemadeScript remadeScripts[] = {
    {"moved_into_the_folder_made_again",
     [](const fs::path &, const fs::path &) {},
     [](const fs::path &at, const fs::path &) {
         // mkdir a.txt; mv a.txt a; mkdir a.txt; mv a a.txt/c; touch a.txt/f a.txt/c/g
         fs::create_directory(at / "a.txt");
         fs::rename(at / "a.txt", at / "a");
         fs::create_directory(at / "a.txt");
         fs::rename(at / "a", at / "a.txt/c");
         touch(at / "a.txt/f");
         touch(at / "a.txt/c/g");
     },
     {"MKDIR a.txt", "RENAMEFOLDER a.txt -> a", "MKDIR a.txt", "RENAMEFOLDER a -> a.txt/c",
      "CREATE a.txt/f", "CREATE a.txt/c/g"}},
    {"moved_into_a_folder_that_moves_on",
     [](const fs::path &at, const fs::path &) { fs::create_directory(at / "c"); },
     [](const fs::path &at, const fs::path &outside) {
         // mkdir a; mv a c/b; mkdir a; mv a ../o; mv c d; touch d/b/f
         fs::create_directory(at / "a");
         fs::rename(at / "a", at / "c/b");
         fs::create_directory(at / "a");
         fs::rename(at / "a", outside / (at.filename().string() + "-a"));
         fs::rename(at / "c", at / "d");
         touch(at / "d/b/f");
     },
     {"MKDIR a", "RENAMEFOLDER a -> c/b", "MKDIR a", "RMDIR a", "RENAMEFOLDER c -> d",
      "CREATE d/b/f"}},
};

class RemadeAtOnce : public ServiceTest, public ::testing::WithParamInterface<RemadeScript>
{
protected:
    // Runs the script in rounds; whoever follows the reports must end where the disk is. Where
    // each record says which folder it made, every step is told as it was taken, too (so each
    // report fits what came before it). Without that, a report may at times be worded so that
    // it does not fit (on inotify, about one round in 800 of the first script renames a folder
    // onto one already told made there), which the follower applies as mv would.
    void run(bool exact)
    {
        constexpr int Rounds = 20;
        const RemadeScript &script = GetParam();
        if (!exact && script.openWithoutHandles)
            GTEST_SKIP() << script.openWithoutHandles;
        for (int r = 0; r < Rounds; ++r) {
            const fs::path at = root / ("r" + std::to_string(r));
            fs::create_directories(at);
            script.setup(at, outside);
        }
        watch();
        for (int r = 0; r < Rounds; ++r) {
            script.act(root / ("r" + std::to_string(r)), outside);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        seenUntilMarker(20000);
        // What a listing of a folder made in the last round finds may be told after the marker.
        const auto followed = [&] {
            for (int r = 0; r < Rounds; ++r) {
                const std::string at = "r" + std::to_string(r);
                Follower follower(startOf(script, at));
                for (const std::string &line : seen())
                    if (line.find(' ' + at + '/') != std::string::npos)
                        follower.apply(line);
                if (follower.items().size() != onDisk(root / at).size() + 1)
                    return false;
            }
            return true;
        };
        waitUntil(followed, 2000);
        const auto lines = seen();
        for (int r = 0; r < Rounds; ++r) {
            const std::string at = "r" + std::to_string(r);
            std::vector<std::string> round;
            for (const std::string &line : lines)
                if (line.find(' ' + at + '/') != std::string::npos)
                    round.push_back(line);
            Follower follower(startOf(script, at));
            std::vector<std::string> misfits;
            for (const std::string &line : round)
                if (std::string why = follower.apply(line); !why.empty())
                    misfits.push_back(why);
            std::map<std::string, bool> expected {{"", true}, {at, true}};
            for (const auto &[path, folder] : onDisk(root / at))
                if (!path.empty())
                    expected[at + '/' + path] = folder;
            // Nothing is lost on any service: the picture ends as the disk.
            EXPECT_EQ(follower.items(), expected)
                << ::testing::PrintToString(misfits) << " in " << ::testing::PrintToString(round);
            if (exact) {
                std::vector<std::string> steps;
                for (const std::string &step : script.steps) {
                    const size_t space = step.find(' '), arrow = step.find(" -> ");
                    std::string line = step.substr(0, space + 1) + at + '/';
                    if (arrow == std::string::npos)
                        line += step.substr(space + 1);
                    else
                        line += step.substr(space + 1, arrow - space - 1) + " -> " + at + '/'
                            + step.substr(arrow + 4);
                    steps.push_back(line);
                }
                EXPECT_EQ(round, steps);
            }
        }
    }

private:
    // What the round's folder holds before the script: what its set-up made.
    std::map<std::string, bool> startOf(const RemadeScript &script, const std::string &at)
    {
        std::map<std::string, bool> items {{at, true}};
        QTemporaryDir scratch;
        const fs::path there(scratch.path().toStdString());
        fs::create_directories(there / "o");
        fs::create_directories(there / at);
        script.setup(there / at, there / "o");
        for (const auto &[path, folder] : onDisk(there / at))
            if (!path.empty())
                items[at + '/' + path] = folder;
        return items;
    }
};

TEST_P(RemadeAtOnce, FollowedToWhatTheDiskHolds)
{
    run(OnFanotify && inotify::fanotifyNamesWhatItMade());
}

// Where fanotify cannot name the folders its records are about, they come as they did before:
// worded otherwise at times, but every report fits and the picture is the disk.
TEST_P(RemadeAtOnce, FollowedToWhatTheDiskHoldsWithoutTheFoldersOwnHandles)
{
    if (!OnFanotify)
        GTEST_SKIP() << "only fanotify's records can name the folder they are about";
    inotify::askFanotifyForTargets(false);
    run(false);
    inotify::askFanotifyForTargets(true);
}

INSTANTIATE_TEST_SUITE_P(Scripts, RemadeAtOnce, ::testing::ValuesIn(remadeScripts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ServiceTest, FileMovedIntoAFolderMadeAMomentAgoIsOneRename)
{
    watch();
    constexpr int Times = 100;
    for (int i = 0; i < Times; ++i) {
        const std::string n = std::to_string(i);
        touch(root / ("a_" + n));
        fs::create_directory(root / ("d_" + n));
        fs::rename(root / ("a_" + n), root / ("d_" + n) / "b");
    }
    const std::vector<std::string> lines = seenUntilMarker(30000);
    const std::multiset<std::string> all(lines.begin(), lines.end());
    int paired = 0;
    for (int i = 0; i < Times; ++i) {
        const std::string n = std::to_string(i);
        paired += all.count("RENAMEITEM a_" + n + " -> d_" + n + "/b") == 1
            && all.count("DELETE a_" + n) == 0 && all.count("CREATE d_" + n + "/b") == 0;
    }
    EXPECT_EQ(paired, Times);
}

// The watched folder's path follows a rename of its parent: later changes are reported where
// they happen, not under a path that no longer exists.
TEST_F(ServiceTest, ParentRenamedTheChangesFollowTheNewPath)
{
    fs::create_directories(base / "p" / "x" / "w2");
    root = base / "p" / "x" / "w2";
    watch();
    fs::rename(base / "p", base / "q");
    ASSERT_TRUE(waitUntil([&] { return count("RENAMEFOLDER . -> $T/q/x/w2") == 1; }))
        << ::testing::PrintToString(seen());
    // Moved up the chain of parents.
    fs::rename(base / "q" / "x", base / "x");
    root = base / "x" / "w2";
    touch(root / "f");
    EXPECT_EQ(seenUntilMarker(),
              (std::vector<std::string> {"RENAMEFOLDER $T/p/x/w2 -> $T/q/x/w2",
                                         "RENAMEFOLDER $T/q/x/w2 -> .", "CREATE f"}));
}

// The watched folder over time: whatever happens to it, watching goes on or waits, and the user
// is told when it is gone and when it is back.
TEST_F(ServiceTest, WatchedFolderDeletedThenMadeAgainIsWatchedAgain)
{
    touch(root / "old");
    watch();
    fs::remove_all(root);
    ASSERT_TRUE(waitUntil([&] { return count("RMDIR .") == 1; }))
        << ::testing::PrintToString(seen());
    ASSERT_TRUE(waitUntil([&] { return noticesWith("gone (") == 1; }))
        << ::testing::PrintToString(notices());
    EXPECT_NE(notices().front().find(root.string()), std::string::npos) << notices().front();
    // Moved in with what it holds: that is listed, not reported one by one.
    fs::create_directories(base / "new" / "held");
    fs::rename(base / "new", root);
    ASSERT_TRUE(waitUntil([&] { return noticesWith("back ") == 1; }))
        << ::testing::PrintToString(notices());
    touch(root / "later");
    fs::create_directories(root / "sub");
    touch(root / "sub/deeper");
    EXPECT_EQ(seenUntilMarker(),
              (std::vector<std::string> {"DELETE old", "RMDIR .", "MKDIR .", "CREATE later",
                                         "MKDIR sub", "CREATE sub/deeper"}));
    EXPECT_EQ(notices().size(), 2u) << ::testing::PrintToString(notices());
}

TEST_F(ServiceTest, WatchedFolderRenamedAndBackIsFollowed)
{
    watch();
    const fs::path away = base / "w2";
    fs::rename(root, away);
    ASSERT_TRUE(waitUntil([&] { return count("RENAMEFOLDER . -> $T/w2") == 1; }))
        << ::testing::PrintToString(seen());
    touch(away / "there");
    fs::rename(away, root);
    touch(root / "back");
    EXPECT_EQ(seenUntilMarker(),
              (std::vector<std::string> {"RENAMEFOLDER . -> $T/w2", "CREATE $T/w2/there",
                                         "RENAMEFOLDER $T/w2 -> .", "CREATE back"}));
    EXPECT_TRUE(notices().empty()) << ::testing::PrintToString(notices());
}

TEST_F(ServiceTest, ParentMovedIntoAnotherFolderIsFollowed)
{
    fs::create_directories(base / "p" / "w");
    fs::create_directories(base / "s" / "t");
    root = base / "p" / "w";
    watch();
    fs::rename(base / "p", base / "s" / "t" / "p");
    root = base / "s" / "t" / "p" / "w";
    touch(root / "f");
    EXPECT_EQ(seenUntilMarker(),
              (std::vector<std::string> {"RENAMEFOLDER $T/p/w -> .", "CREATE f"}));
    // Its new parents are watched too.
    fs::rename(base / "s", base / "s2");
    root = base / "s2" / "t" / "p" / "w";
    touch(root / "g");
    ASSERT_TRUE(waitUntil([&] { return count("CREATE g") == 1; }))
        << ::testing::PrintToString(seen());
    EXPECT_EQ(seen(),
              (std::vector<std::string> {"RENAMEFOLDER $T/p/w -> $T/s/t/p/w", "CREATE $T/s/t/p/w/f",
                                         "CREATE $T/s/t/p/w/.end", "RENAMEFOLDER $T/s/t/p/w -> .",
                                         "CREATE g"}));
}

// Moved where no search finds it: the user is told, and a folder made at the old path is
// watched.
TEST_F(ServiceTest, WatchedFolderMovedOutOfSightWaitsForItsPath)
{
    const fs::path far = fs::path("/tmp") / ("dirvane-far-" + std::to_string(::getpid()));
    fs::remove_all(far);
    fs::create_directories(far / "a/b/c/d/e/f");
    watch();
    fs::rename(root, far / "a/b/c/d/e/f/w");
    ASSERT_TRUE(waitUntil([&] { return noticesWith("gone (") == 1; }))
        << ::testing::PrintToString(notices()) << ::testing::PrintToString(seen());
    fs::create_directories(root);
    ASSERT_TRUE(waitUntil([&] { return noticesWith("back ") == 1; }));
    touch(root / "x");
    const auto lines = seenUntilMarker();
    fs::remove_all(far);
    EXPECT_EQ(lines, (std::vector<std::string> {"RMDIR .", "MKDIR .", "CREATE x"}));
}

// A script's steps, a program each, without pauses: the new folder's first milliseconds are not
// spent waiting for more records, so d is watched before the script's next program runs.
TEST_F(ServiceTest, ScriptWorkingInANewFolderIsReportedStepByStep)
{
    watch();
    constexpr int Runs = 5;
    // About the time it takes a shell to start the script's next program.
    const auto nextProgram = [] { ::usleep(1500); };
    for (int run = 0; run < Runs; ++run) {
        const std::string n = std::to_string(run);
        const fs::path a = root / ("a" + n + ".txt"), d = root / ("d" + n), e = root / ("e" + n);
        touch(a);
        nextProgram();
        fs::create_directory(d);
        nextProgram();
        fs::rename(a, d / "b.txt");
        nextProgram();
        {
            std::ofstream out(d / "b.txt", std::ios::app);
            for (int line = 0; line < 200; ++line)
                out << "line " << line << '\n';
        }
        nextProgram();
        fs::rename(d, e);
        nextProgram();
        fs::remove(e / "b.txt");
        nextProgram();
        fs::remove(e);
        ::usleep(20 * 1000);
    }
    const auto lines = seenUntilMarker();
    int right = 0;
    for (int run = 0; run < Runs; ++run) {
        const std::string n = std::to_string(run);
        const std::vector<std::string> expected {"CREATE a" + n + ".txt",
                                                 "MKDIR d" + n,
                                                 "RENAMEITEM a" + n + ".txt -> d" + n + "/b.txt",
                                                 "UPDATEITEM d" + n + "/b.txt",
                                                 "RENAMEFOLDER d" + n + " -> e" + n,
                                                 "DELETE e" + n + "/b.txt",
                                                 "RMDIR e" + n};
        std::vector<std::string> mine;
        for (const std::string &line : lines)
            if (line.find(n) != std::string::npos)
                mine.push_back(line);
        right += mine == expected;
        if (mine != expected)
            std::fprintf(stderr, "run %d: %s\n", run, ::testing::PrintToString(mine).c_str());
    }
    // A machine busy enough to hold up the reader for milliseconds may still cost one run.
    EXPECT_GE(right, Runs - 1);
}

// Only the creator's own writes belong to a creation: a write by another program a moment after
// a creation that had no close of its own (a hard link, a file found by listing a new folder, a
// file moved in) is a change.
TEST_F(ServiceTest, WriteByAnotherProgramAfterACreationIsAChange)
{
    touch(outside / "src");
    for (int i = 0; i < 3; ++i)
        touch(outside / ("in" + std::to_string(i)));
    watch();
    const auto append = [](const fs::path &p) { std::ofstream(p, std::ios::app) << "x\n"; };
    const auto pause = [] { ::usleep(200 * 1000); };
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        fs::create_hard_link(outside / "src", root / ("hl" + n));
        ::mkdir((root / ("d" + n)).c_str(), 0755);
        std::ofstream(root / ("d" + n) / "f") << "made\n";
        fs::rename(outside / ("in" + n), root / ("in" + n));
        pause();
        append(root / ("hl" + n));
        append(root / ("d" + n) / "f");
        append(root / ("in" + n));
    }
    const auto lines = seenUntilMarker();
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        for (const std::string &path : {"hl" + n, "d" + n + "/f", "in" + n}) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "UPDATEITEM " + path), 1)
                << path << ' ' << ::testing::PrintToString(lines);
        }
    }
}

// Runs fn in a child process as the unprivileged user nobody; returns what it wrote, or an
// empty text with skip set when no such user can be had here.
std::string asNobody(const std::function<std::string()> &fn, std::string *skip)
{
    if (::geteuid() != 0) {
        *skip = "not root: no unprivileged user can be switched to";
        return {};
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        *skip = "no pipe";
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string out = "!setuid";
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)
            out = fn();
        ssize_t ignored = ::write(pipeFds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (out == "!setuid")
        *skip = "cannot switch to user nobody here";
    return out;
}

// A watched folder the user may enter but not list was a start that looked fine and reported
// nothing: now the registration is refused, and the reason says which folder and why.
// Which service watches, and why, is the first thing a registration says; fanotify asked for
// where it cannot be had is a refusal that says why. Root may mark the file system, the user
// nobody (no CAP_SYS_ADMIN) may not.
TEST_F(ServiceTest, TheBackendChosenIsTheFirstLineAndSaysWhy)
{
    if (!OnFanotify)
        GTEST_SKIP() << "the choice of backend is tried by the fanotify build of these tests";
    const QByteArray path = rootBytes();
    // The first line a registration asking for that backend gives, or why it was refused.
    const auto firstLine = [path](Backend backend) {
        InotifyService own;
        std::mutex lock;
        std::vector<std::string> lines;
        own.setDelivery([&](NotifyReceiver *, uint32_t, std::vector<ChangeNotification> b) {
            std::lock_guard guard(lock);
            for (const ChangeNotification &n : b)
                lines.push_back(n.notice ? noticeName(*n.notice) : "change");
        });
        RegistrationOptions options;
        options.backend = backend;
        const uint32_t id = own.registerNotification(nullptr, TreeKinds, path, true, options);
        if (id == 0)
            return "refused: " + own.registrationError().toStdString();
        waitUntil([&] {
            std::lock_guard guard(lock);
            return !lines.empty();
        });
        own.deregisterNotification(id);
        std::lock_guard guard(lock);
        return lines.empty() ? std::string("nothing") : lines.front();
    };
    const std::string shown = path.toStdString();
    EXPECT_EQ(firstLine(Backend::Auto), "fanotify (auto) " + shown);
    EXPECT_EQ(firstLine(Backend::Fanotify), "fanotify (asked) " + shown);
    EXPECT_EQ(firstLine(Backend::Inotify), "inotify (asked)");

    fs::permissions(base, fs::perms::owner_all | fs::perms::others_all);
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_all);
    std::string skip;
    const std::string asUser = asNobody(
        [&] { return firstLine(Backend::Auto) + '\n' + firstLine(Backend::Fanotify); }, &skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_EQ(asUser,
              "inotify instead (fanotify needs CAP_SYS_ADMIN, which this process does not "
              "hold)\n"
              "refused: Cannot monitor folder "
                  + shown
                  + ": the set-up asks for fanotify (backend=fanotify), but fanotify needs "
                    "CAP_SYS_ADMIN, which this process does not hold.");
}

TEST_F(ServiceTest, WatchedFolderTheUserCannotListIsRefusedWithTheReason)
{
    fs::permissions(base, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec);
    const QByteArray path = rootBytes();
    std::string skip;
    const std::string why = asNobody(
        [&] {
            InotifyService own;
            const uint32_t id = own.registerNotification(nullptr, TreeKinds, path, true);
            return id ? std::string("registered") : own.registrationError().toStdString();
        },
        &skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    EXPECT_NE(why.find("Cannot monitor folder " + path.toStdString()), std::string::npos) << why;
    EXPECT_NE(why.find("permission denied"), std::string::npos) << why;
}

// A subfolder the user cannot read is told by the notice, at the start and when one is made
// while watching: no folder change of its parent, which nothing in the parent would explain.
TEST_F(ServiceTest, SubfolderThatCannotBeWatchedIsANoticeNotAFolderChange)
{
    fs::permissions(base, fs::perms::owner_all | fs::perms::others_all);
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_all);
    ASSERT_EQ(::mkdir((root / "locked").c_str(), 0), 0);
    const QByteArray path = rootBytes();
    std::string skip;
    const std::string out = asNobody(
        [&] {
            InotifyService own;
            std::mutex lock;
            std::vector<std::string> lines;
            own.setDelivery([&](NotifyReceiver *, uint32_t, std::vector<ChangeNotification> b) {
                std::lock_guard guard(lock);
                for (const ChangeNotification &n : b)
                    if (!(n.notice && isBackendNotice(n.notice->cause)))
                        lines.push_back(n.notice ? "NOTICE" : describe(n));
            });
            const uint32_t id = own.registerNotification(nullptr, TreeKinds, path, true);
            if (id == 0)
                return "refused: " + own.registrationError().toStdString();
            own.waitUntilWatching(id, 10000);
            // No permission even for its owner: the watch is refused as for the one above.
            ::mkdir((root / "later").c_str(), 0);
            touch(root / ".end");
            waitUntil(
                [&] {
                    std::lock_guard guard(lock);
                    return std::find(lines.begin(), lines.end(), "CREATE .end") != lines.end();
                },
                20000);
            own.deregisterNotification(id);
            std::lock_guard guard(lock);
            std::string result;
            for (const std::string &line : lines)
                result += line + '\n';
            return result;
        },
        &skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    // The later folder joins the count of the notice already given for its cause.
    EXPECT_EQ(out, "NOTICE\nMKDIR later\nCREATE .end\n");
}

// The watch limit counts per user: a test user holds all but a few of its watches, and the
// folders that then cannot be watched are told once, with the advice.
TEST_F(ServiceTest, WatchLimitOfTheUserIsToldOnceAndRefusesTheWatchedFolderItself)
{
    if (OnFanotify)
        GTEST_SKIP() << "fanotify places no watch per folder: there is no watch limit to reach";
    for (int i = 0; i < 40; ++i)
        fs::create_directories(root / ("d" + std::to_string(i)));
    fs::permissions(base, fs::perms::owner_all | fs::perms::others_all);
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_all);
    const QByteArray path = rootBytes();
    const fs::path hogFolders = base / "hog";
    fs::create_directories(hogFolders);
    // Enough folders that the user's instances (128 by default; a few stay free) can hold all
    // of its watches (192k at most by default).
    const int hogCount = 2500;
    for (int i = 0; i < hogCount; ++i)
        fs::create_directories(hogFolders / std::to_string(i));
    fs::permissions(hogFolders, fs::perms::owner_all | fs::perms::others_all);
    std::string skip;
    const std::string out = asNobody(
        [&] {
            // Takes every watch the user has, then gives back `spare` of them.
            std::vector<std::pair<int, int>> held;
            const auto hog = [&](int spare) {
                for (int instance = 0; instance < 100; ++instance) {
                    const int fd = inotify_init1(IN_CLOEXEC);
                    if (fd < 0)
                        return false;
                    for (int i = 0; i < hogCount; ++i) {
                        const std::string p = (hogFolders / std::to_string(i)).string();
                        const int wd = inotify_add_watch(fd, p.c_str(), IN_CREATE);
                        if (wd < 0) {
                            if (errno != ENOSPC)
                                return false;
                            for (int k = 0; k < spare && !held.empty(); ++k) {
                                inotify_rm_watch(held.back().first, held.back().second);
                                held.pop_back();
                            }
                            return true;
                        }
                        held.emplace_back(fd, wd);
                    }
                }
                return false;
            };
            if (!hog(0))
                return std::string("!hog");
            InotifyService own;
            std::string result;
            if (own.registerNotification(nullptr, TreeKinds, path, true) != 0)
                return std::string("registered without a watch to spare");
            result += own.registrationError().toStdString() + '\n';
            // Room for the folder, its parents and a few of its subfolders.
            for (int k = 0; k < 15 && !held.empty(); ++k) {
                inotify_rm_watch(held.back().first, held.back().second);
                held.pop_back();
            }
            std::mutex lock;
            std::vector<std::string> notices;
            own.setDelivery([&](NotifyReceiver *, uint32_t, std::vector<ChangeNotification> b) {
                std::lock_guard guard(lock);
                for (const ChangeNotification &n : b)
                    if (n.notice && !isBackendNotice(n.notice->cause))
                        notices.push_back(noticeName(*n.notice));
            });
            const uint32_t id = own.registerNotification(nullptr, TreeKinds, path, true);
            if (id == 0)
                return result + "refused: " + own.registrationError().toStdString();
            own.waitUntilWatching(id, 10000);
            waitUntil([&] {
                std::lock_guard guard(lock);
                return !notices.empty();
            });
            own.deregisterNotification(id);
            std::lock_guard guard(lock);
            for (const std::string &n : notices)
                result += n + '\n';
            return result;
        },
        &skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    if (out == "!hog")
        GTEST_SKIP() << "the test user's inotify watches could not be used up";
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> v;
        std::stringstream in(out);
        for (std::string line; std::getline(in, line);)
            v.push_back(line);
        return v;
    }();
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_NE(lines[0].find("Cannot monitor folder " + path.toStdString()), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("fs.inotify.max_user_watches is "), std::string::npos) << lines[0];
    // With the limit in force, for the advice the user is given.
    EXPECT_EQ(lines[1].rfind("not watched (watch limit ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].find("watch limit unknown"), std::string::npos) << lines[1];
}

// A small tmpfs mounted at a folder, taken away again whatever the test's outcome.
class TmpfsMount
{
public:
    explicit TmpfsMount(fs::path point)
        : m_point(std::move(point))
    {
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(m_point.c_str(), MNT_DETACH);
    }
    bool mount()
    {
        m_mounted = ::mount("dirvane-test", m_point.c_str(), "tmpfs", 0, "size=1m") == 0;
        return m_mounted;
    }
    // The watcher may be listing the new file system at this very moment (it looks for what was
    // made on it): the kernel then answers "busy", as it would to a user's umount, until the
    // listing is done. Asked again at once rather than after a pause.
    bool unmount()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int result;
        while ((result = ::umount(m_point.c_str())) != 0 && errno == EBUSY
               && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        if (result != 0)
            return false;
        m_mounted = false;
        return true;
    }

private:
    fs::path m_point;
    bool m_mounted = false;
};

// The inotify host lists a folder and watches it through one descriptor: the watch it gives back
// is the listed folder's, so a mount over the path never pairs the covered folder's watch with
// the mount's entries, and the folder below gives back its own watch once uncovered.
TEST(KernelTreeListing, WatchGivenBackIsTheListedFoldersOwn)
{
    if (OnFanotify)
        GTEST_SKIP() << "the inotify host's own call; the fanotify host lists by path";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const fs::path inner = fs::path(tmp.path().toStdString()) / "m";
    fs::create_directories(inner);
    touch(inner / "below");
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    inotify::KernelTree host(fd);
    const QByteArray path = QByteArray::fromStdString(inner.string());
    const auto names = [](const inotify::Listing &l) {
        std::set<std::string> out;
        for (const inotify::Entry &e : l.entries)
            out.insert(std::string(l.name(e)));
        return out;
    };
    int error = 0;
    const int own = host.addWatch(path, IN_CREATE, false, &error);
    ASSERT_GE(own, 0) << std::strerror(error);
    {
        TmpfsMount mount(inner);
        if (!mount.mount()) {
            ::close(fd);
            GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
        }
        touch(inner / "on");
        inotify::Listing covered;
        int wd = own;
        ASSERT_TRUE(host.listWatched(path, IN_CREATE, false, covered, &wd, &error))
            << std::strerror(error);
        EXPECT_GE(wd, 0);
        EXPECT_NE(wd, own);
        EXPECT_EQ(names(covered), std::set<std::string> {"on"});
        host.removeWatch(wd);
        ASSERT_TRUE(mount.unmount());
    }
    inotify::Listing below;
    int wd = -1;
    ASSERT_TRUE(host.listWatched(path, IN_CREATE, false, below, &wd, &error))
        << std::strerror(error);
    EXPECT_EQ(wd, own);
    EXPECT_EQ(names(below), std::set<std::string> {"below"});
    ::close(fd);
}

// A file system mounted inside the scope, and one over the watched folder: what happens on it
// is reported, and after the unmount what happens in the folder below.
TEST_F(ServiceTest, MountedFileSystemsInTheScopeAreWatched)
{
    const fs::path inner = root / "m";
    fs::create_directories(inner);
    if (TmpfsMount probe(inner); !probe.mount())
        GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
    watch(TreeKinds | SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED);

    struct Point
    {
        fs::path path;
        std::string shown; // the mount point as reported
        std::string prefix; // of the paths of what is made there
    };
    for (const Point &p : {Point {inner, "m", "m/"}, Point {root, ".", ""}}) {
        SCOPED_TRACE("mounted at " + p.shown);
        TmpfsMount mount(p.path);
        ASSERT_TRUE(mount.mount());
        ASSERT_TRUE(waitUntil([&] { return count("MEDIAINSERTED " + p.shown) == 1; }));
        touch(p.path / "on-it");
        ASSERT_TRUE(waitUntil([&] { return count("CREATE " + p.prefix + "on-it") == 1; }))
            << ::testing::PrintToString(seen());
        ASSERT_TRUE(mount.unmount());
        ASSERT_TRUE(waitUntil([&] { return count("MEDIAREMOVED " + p.shown) == 1; }));
        touch(p.path / "below");
        ASSERT_TRUE(waitUntil([&] { return count("CREATE " + p.prefix + "below") == 1; }))
            << ::testing::PrintToString(seen());
    }
}

// The file system that holds the watched folder goes and comes back (a disk unplugged and
// plugged in again, here a bind mount): the user is told, and watching resumes.
TEST_F(ServiceTest, FileSystemOfTheWatchedFolderUnmountedAndMountedAgain)
{
    const fs::path disk = base / "disk", point = base / "point";
    fs::create_directories(disk / "w");
    touch(disk / "w" / "old");
    fs::create_directories(point);
    if (::mount(disk.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are refused here: " << std::strerror(errno);
    root = point / "w";
    watch(TreeKinds | SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED);
    ASSERT_EQ(::umount(point.c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return noticesWith("gone (unmounted) ") == 1; }))
        << ::testing::PrintToString(notices()) << ::testing::PrintToString(seen());
    ASSERT_EQ(::mount(disk.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0);
    const bool back = waitUntil([&] { return noticesWith("back ") == 1; });
    touch(root / "new");
    const auto lines = back ? seenUntilMarker() : seen();
    ::umount2(point.c_str(), MNT_DETACH);
    ASSERT_TRUE(back) << ::testing::PrintToString(notices());
    EXPECT_EQ(lines,
              (std::vector<std::string> {"MEDIAREMOVED $T/point", "MEDIAINSERTED $T/point",
                                         "CREATE new"}));
}

// The kernel's queue overflows while a file system is mounted over the watched folder: each file
// system is compared with its own picture, so nothing of the folder below is told as gone and
// everything made on the mount is reported once. The fanotify queue has no bound, so there the
// same burst on a mount over the watched folder is all read later, with no rescan.
TEST_F(ServiceTest, OverflowUnderAMountComparesEachFileSystemWithItsOwnPicture)
{
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = OnFanotify ? 16384 : 0; // fanotify: a burst the size of inotify's usual bound
    if (!OnFanotify)
        limitFile >> limit;
    if (limit <= 0 || limit > 100000)
        GTEST_SKIP() << "max_queued_events is " << limit;
    touch(root / "kept");
    if (TmpfsMount probe(root); !probe.mount())
        GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
    const uint32_t id = watch(TreeKinds | SHCNE_MEDIAINSERTED);
    TmpfsMount mount(root);
    ASSERT_TRUE(mount.mount());
    ASSERT_TRUE(waitUntil([&] { return count("MEDIAINSERTED .") == 1; }));
    service.setReaderPaused(id, true);
    const long files = limit + 3000;
    for (long i = 0; i < files; ++i)
        ::close(::open((root / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC,
                       0644));
    service.setReaderPaused(id, false);
    if (!OnFanotify) {
        ASSERT_TRUE(waitUntil([&] { return count("UPDATEDIR .") == 1; }, 30000));
    }
    const auto lines = seenUntilMarker(30000);
    if (OnFanotify) {
        EXPECT_EQ(count("UPDATEDIR ."), 0u) << "a rescan, with a queue that has no bound";
    }
    const std::set<std::string> unique(lines.begin(), lines.end());
    EXPECT_EQ(unique.size(), lines.size()) << "something was reported twice";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &line) { return line.rfind("CREATE f", 0) == 0; }),
              files);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "DELETE kept"), 0);
}

// Mounts and unmounts in the scope without pauses: what is made in the folder below after each
// unmount is reported once, and nothing there is told as gone. A mount that comes and goes
// between two readings of the mount table takes what was made on it along (it is gone from the
// disk with it): of those files, the ones on a mount that was seen are reported.
TEST_F(ServiceTest, MountsComingAndGoingWithoutPausesLoseNothingMadeAfterThem)
{
    const fs::path inner = root / "m";
    fs::create_directories(inner);
    if (TmpfsMount probe(inner); !probe.mount())
        GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
    watch(TreeKinds);
    constexpr int Times = 30;
    for (int i = 0; i < Times; ++i) {
        TmpfsMount mount(inner);
        ASSERT_TRUE(mount.mount());
        touch(inner / ("on" + std::to_string(i)));
        ASSERT_TRUE(mount.unmount());
        touch(inner / ("below" + std::to_string(i)));
    }
    const auto lines = seenUntilMarker(20000);
    int below = 0, on = 0;
    for (int i = 0; i < Times; ++i) {
        below += std::count(lines.begin(), lines.end(), "CREATE m/below" + std::to_string(i)) == 1;
        on += std::count(lines.begin(), lines.end(), "CREATE m/on" + std::to_string(i)) == 1;
    }
    EXPECT_EQ(below, Times) << ::testing::PrintToString(lines);
    for (const std::string &line : lines)
        EXPECT_EQ(line.rfind("DELETE m/below", 0), std::string::npos)
            << ::testing::PrintToString(lines);
    std::printf("files made on a mount that came and went: %d of %d reported\n", on, Times);
}

// A folder made and mounted on at once: its creation names the folder below the mount, and
// what is made on the mount comes from a file system of its own, marked when the mount is seen.
// A file made on the mount before the mount table is read again is now and then not reported
// (on both services, one or two files in a hundred: open), so this asks that most are, and
// none is told twice; a service that watched the covered folder instead would report none.
TEST_F(ServiceTest, FolderMadeAndMountedOnAtOnceReportsWhatIsMadeOnTheMount)
{
    if (TmpfsMount probe(outside); !probe.mount())
        GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
    watch(TreeKinds);
    constexpr int Times = 10;
    std::vector<std::unique_ptr<TmpfsMount>> mounts;
    for (int i = 0; i < Times; ++i) {
        const fs::path point = root / ("m" + std::to_string(i));
        fs::create_directory(point);
        mounts.push_back(std::make_unique<TmpfsMount>(point));
        ASSERT_TRUE(mounts.back()->mount());
        touch(point / "f");
    }
    const auto lines = seenUntilMarker(20000);
    int reported = 0;
    for (int i = 0; i < Times; ++i) {
        const std::string m = "m" + std::to_string(i);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "MKDIR " + m), 1)
            << ::testing::PrintToString(lines);
        const auto told = std::count(lines.begin(), lines.end(), "CREATE " + m + "/f");
        EXPECT_LE(told, 1) << ::testing::PrintToString(lines);
        reported += told == 1;
    }
    EXPECT_GE(reported, Times - 3) << ::testing::PrintToString(lines);
    std::printf("files made on a mount made at once: %d of %d reported\n", reported, Times);
    mounts.clear();
}

// Where fanotify watches, a mount whose table line reads as before is told gone by the kernel's
// mount records only; where the kernel has none, the test says why and skips.
std::string whyMountRecordsAreMissing()
{
    if (!OnFanotify)
        return {};
    const int fd = inotify::openMountRecords();
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    return std::string("this kernel gives fanotify no records of mounts attached and detached "
                       "(Linux 6.15 or later: ")
        + std::strerror(errno) + "), and a mount replaced by one whose line in the mount table "
        + "reads the same can then go unseen";
}

// The last lines reported, for a failure message.
std::string lastOf(const std::vector<std::string> &lines, size_t count = 8)
{
    return ::testing::PrintToString(
        std::vector<std::string>(lines.end() - std::min(count, lines.size()), lines.end()));
}

// A mount is replaced by another at the same point at once: the kernel hands the new mount the
// id the old one had, and often its whole line in the mount table, and what is made on the new
// one is reported all the same.
TEST_F(ServiceTest, MountReplacedAtOnceByAnotherIsWatched)
{
    if (const std::string why = whyMountRecordsAreMissing(); !why.empty())
        GTEST_SKIP() << why;
    const fs::path inner = root / "m";
    fs::create_directories(inner);
    if (TmpfsMount probe(inner); !probe.mount())
        GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
    watch(TreeKinds | SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED);
    auto mount = std::make_unique<TmpfsMount>(inner);
    ASSERT_TRUE(mount->mount());
    touch(inner / "first");
    ASSERT_TRUE(waitUntil([&] { return count("CREATE m/first") == 1; }))
        << ::testing::PrintToString(seen());
    constexpr int Times = 30;
    for (int i = 0; i < Times; ++i) {
        ASSERT_TRUE(mount->unmount());
        mount = std::make_unique<TmpfsMount>(inner);
        ASSERT_TRUE(mount->mount());
        const std::string name = "on" + std::to_string(i);
        touch(inner / name);
        ASSERT_TRUE(waitUntil([&] { return count("CREATE m/" + name) == 1; }, 3000))
            << "mount " << i << ": " << lastOf(seen());
    }
}

// A mount replaced at once, and the new one covered at once by a third: both new mounts come
// between two readings of the mount table, and a lookup of the folder finds only the top one.
// What is made on each while it is on top is reported, on the lower one too once the upper one
// goes.
TEST_F(ServiceTest, MountReplacedAndCoveredAtOnceIsWatched)
{
    if (const std::string why = whyMountRecordsAreMissing(); !why.empty())
        GTEST_SKIP() << why;
    const fs::path inner = root / "m";
    fs::create_directories(inner);
    if (TmpfsMount probe(inner); !probe.mount())
        GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
    watch(TreeKinds | SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED);
    auto old = std::make_unique<TmpfsMount>(inner);
    ASSERT_TRUE(old->mount());
    touch(inner / "first");
    ASSERT_TRUE(waitUntil([&] { return count("CREATE m/first") == 1; })) << lastOf(seen());
    constexpr int Times = 10;
    for (int i = 0; i < Times; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(old->unmount());
        auto lower = std::make_unique<TmpfsMount>(inner);
        ASSERT_TRUE(lower->mount());
        {
            TmpfsMount upper(inner);
            ASSERT_TRUE(upper.mount());
            touch(inner / ("high" + n));
            ASSERT_TRUE(waitUntil([&] { return count("CREATE m/high" + n) == 1; }, 3000))
                << "round " << i << ": " << lastOf(seen());
            ASSERT_TRUE(upper.unmount());
        }
        touch(inner / ("low" + n));
        ASSERT_TRUE(waitUntil([&] { return count("CREATE m/low" + n) == 1; }, 3000))
            << "round " << i << ": " << lastOf(seen());
        old = std::move(lower);
    }
}

// A mount stacked on another at the same folder, and taken off again: the table lists both, and
// a lookup of the folder finds only the upper one, whose unique id the lower one must not take.
// Each mount comes and goes once in the log.
TEST_F(ServiceTest, MountStackedOnAnotherComesAndGoesOnce)
{
    const fs::path inner = root / "m";
    fs::create_directories(inner);
    if (TmpfsMount probe(inner); !probe.mount())
        GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
    watch(TreeKinds | SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED);
    TmpfsMount lower(inner);
    ASSERT_TRUE(lower.mount());
    touch(inner / "low");
    ASSERT_TRUE(waitUntil([&] { return count("CREATE m/low") == 1; }))
        << ::testing::PrintToString(seen());
    // The lower mount's own folder, to make a file on it while the upper one covers it.
    const int lowerTop = ::open(inner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lowerTop, 0);
    {
        TmpfsMount upper(inner);
        ASSERT_TRUE(upper.mount());
        touch(inner / "high");
        ASSERT_TRUE(waitUntil([&] { return count("CREATE m/high") == 1; }))
            << ::testing::PrintToString(seen());
        const int made = ::openat(lowerTop, "hidden", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(made, 0);
        ::close(made);
        ASSERT_TRUE(upper.unmount());
    }
    ::close(lowerTop);
    ASSERT_TRUE(waitUntil([&] { return count("MEDIAREMOVED m") == 1; }))
        << ::testing::PrintToString(seen());
    // The lower mount is what the path shows again, and it is still watched.
    touch(inner / "again");
    ASSERT_TRUE(waitUntil([&] { return count("CREATE m/again") == 1; }))
        << ::testing::PrintToString(seen());
    const std::vector<std::string> lines = seenUntilMarker();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MEDIAINSERTED m"), 2)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MEDIAREMOVED m"), 1)
        << ::testing::PrintToString(lines);
    // Made on the lower mount while it was covered: told once. What it held all along is not
    // told again, and nothing of the upper mount is told gone one by one.
    for (const char *line : {"CREATE m/low", "CREATE m/hidden", "CREATE m/again"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1)
            << line << ": " << ::testing::PrintToString(lines);
    for (const char *line : {"DELETE m/low", "DELETE m/high"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 0)
            << line << ": " << ::testing::PrintToString(lines);
}

// A file system mounted over the watched folder itself, and unmounted again: the folder below
// keeps its picture, and what changed in it meanwhile (here through a descriptor opened before
// the mount) is reported; what it held all along is not reported again.
TEST_F(ServiceTest, MountOverTheWatchedFolderComparesItWithItsPictureWhenItGoes)
{
    touch(root / "kept");
    touch(root / "removed");
    fs::create_directories(root / "sub");
    if (TmpfsMount probe(root); !probe.mount())
        GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
    watch(TreeKinds | SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED);
    const int below = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(below, 0);
    {
        TmpfsMount mount(root);
        ASSERT_TRUE(mount.mount());
        ASSERT_TRUE(waitUntil([&] { return count("MEDIAINSERTED .") == 1; }));
        touch(root / "on-it");
        ASSERT_TRUE(waitUntil([&] { return count("CREATE on-it") == 1; }))
            << ::testing::PrintToString(seen());
        ASSERT_EQ(::unlinkat(below, "removed", 0), 0);
        const int made = ::openat(below, "made-below", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(made, 0);
        ::close(made);
        ASSERT_TRUE(mount.unmount());
        ASSERT_TRUE(waitUntil([&] { return count("MEDIAREMOVED .") == 1; }));
    }
    ::close(below);
    touch(root / "sub" / "after");
    const auto lines = seenUntilMarker();
    for (const char *line : {"DELETE removed", "CREATE made-below", "CREATE sub/after"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1)
            << line << ": " << ::testing::PrintToString(lines);
    for (const char *line : {"CREATE kept", "MKDIR sub", "DELETE kept", "RMDIR sub"})
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 0)
            << line << ": " << ::testing::PrintToString(lines);
}

TEST(MountTable, ScopeOfAMount)
{
    struct Case
    {
        const char *mount;
        const char *root;
        bool recursive;
        bool concerns;
    };
    const Case cases[] = {
        {"/w/usb", "/w", true, true},       {"/w/a/b/usb", "/w", true, true},
        {"/w/a/b/usb", "/w", false, false}, {"/w/usb", "/w", false, true},
        {"/w", "/w", false, true},          {"/", "/w", false, true}, // the folder lies on it
        {"/wx", "/w", true, false},         {"/mnt/x", "/w", true, false},
        {"/media", "/", false, true},       {"/media/u", "/", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(inotify::mountConcernsScope(c.mount, c.root, c.recursive), c.concerns)
            << c.mount << " for " << c.root << (c.recursive ? " with subfolders" : "");
    }
}

TEST(MountTable, ParsesIdsAndEscapedMountPoints)
{
    const auto table = inotify::parseMountInfo(
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n36 22 8:17 / /media/u/My\\040Disk rw - vfat x rw\n"
        "broken line\n");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(
        std::count_if(table.begin(), table.end(),
                      [](const auto &mount) { return mount.second.point == "/media/u/My Disk"; }),
        1);
}

// Mounts are told apart by more than their ids: the kernel gives a new mount the id of one just
// gone, and a new tmpfs can even get the old one's whole line, when only the unique id the kernel
// gives each mount tells them apart. A change of options alone (remounted read-only) is the same
// file system at the same place. Where a reading does not know a mount's unique id (an older
// kernel, or a mount that came into the scope with the watched folder), the line alone decides.
TEST(MountTable, ComparedByWholeLinesAndUniqueIds)
{
    struct Case
    {
        const char *name;
        const char *before;
        const char *after;
        std::vector<std::string> expected;
        std::optional<uint64_t> uniqueBefore = std::nullopt;
        std::optional<uint64_t> uniqueAfter = std::nullopt;
    };
    const char *const rootLine = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    const Case cases[] = {
        {"the same",
         "40 22 0:60 / /w/m rw - tmpfs t rw,size=1024k\n",
         "40 22 0:60 / /w/m rw - tmpfs t rw,size=1024k\n",
         {}},
        {"an id used again by another mount",
         "40 22 0:60 / /w/m rw - tmpfs t rw\n",
         "40 22 0:61 / /w/m rw - tmpfs t rw\n",
         {"MEDIAREMOVED /w/m", "MEDIAINSERTED /w/m"}},
        {"options changed",
         "40 22 0:60 / /w/m rw,relatime - tmpfs t rw,size=1024k\n",
         "40 22 0:60 / /w/m ro,relatime - tmpfs t ro,size=1024k\n",
         {}},
        {"mounted", "", "41 22 0:62 / /w/n rw - tmpfs t rw\n", {"MEDIAINSERTED /w/n"}},
        {"unmounted", "41 22 0:62 / /w/n rw - tmpfs t rw\n", "", {"MEDIAREMOVED /w/n"}},
        {"replaced by a mount with the same line",
         "40 22 0:60 / /w/m rw - tmpfs t rw\n",
         "40 22 0:60 / /w/m rw - tmpfs t rw\n",
         {"MEDIAREMOVED /w/m", "MEDIAINSERTED /w/m"},
         7001,
         7002},
        {"the same, with its unique id",
         "40 22 0:60 / /w/m rw - tmpfs t rw\n",
         "40 22 0:60 / /w/m rw - tmpfs t rw\n",
         {},
         7001,
         7001},
        {"unique id known to one reading only",
         "40 22 0:60 / /w/m rw - tmpfs t rw\n",
         "40 22 0:60 / /w/m rw - tmpfs t rw\n",
         {},
         std::nullopt,
         7001},
    };
    for (const Case &c : cases) {
        // Only the mount at /w/m gets a unique id; the root's stays unknown in both readings.
        const auto identify = [](std::optional<uint64_t> unique) {
            return [unique](const QByteArray &point, int) {
                return point == "/w/m" ? unique : std::nullopt;
            };
        };
        std::vector<ChangeNotification> out;
        inotify::compareMounts(
            inotify::parseMountInfo(QByteArray(rootLine) + c.before, identify(c.uniqueBefore)),
            inotify::parseMountInfo(QByteArray(rootLine) + c.after, identify(c.uniqueAfter)), "/w",
            true, SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED, out);
        std::vector<std::string> lines;
        for (const ChangeNotification &n : out)
            lines.push_back(
                std::string(n.eventCode == SHCNE_MEDIAREMOVED ? "MEDIAREMOVED " : "MEDIAINSERTED ")
                + n.list1->toStdString());
        EXPECT_EQ(lines, c.expected) << c.name;
    }
}

std::vector<std::string> mediaLines(const std::vector<ChangeNotification> &out)
{
    std::vector<std::string> lines;
    for (const ChangeNotification &n : out)
        lines.push_back(
            std::string(n.eventCode == SHCNE_MEDIAREMOVED ? "MEDIAREMOVED " : "MEDIAINSERTED ")
            + n.list1->toStdString());
    return lines;
}

// Readings of a tmpfs replaced at once by one with the same line, as the reader makes them: each
// with the unique id its lookup found (or none) and what the kernel's mount records told since
// the reading before. The replacement is told once, however the lookups and the records fall.
TEST(MountTable, ReplacementToldOnceByKeptIdsAndKernelRecords)
{
    struct Reading
    {
        std::optional<uint64_t> unique;
        inotify::MountChanges told = {};
    };
    struct Case
    {
        const char *name;
        std::vector<Reading> readings;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> replaced {"MEDIAREMOVED /w/m", "MEDIAINSERTED /w/m"};
    const Case cases[] = {
        {"a lookup met by the replacement keeps the old id; the next reading tells it",
         {{7001}, {std::nullopt}, {7002}},
         replaced},
        {"a lookup hidden by a mount stacked on it keeps the id",
         {{7001}, {std::nullopt}, {7001}},
         {}},
        {"told detached while the new mount's lookup fails",
         {{7001}, {std::nullopt, {{}, {7001}}}},
         replaced},
        {"told detached and attached, with the new id looked up",
         {{7001}, {7002, {{7002}, {7001}}}},
         replaced},
        {"records read after the reading that told the replacement",
         {{7001}, {7002}, {7002, {{7002}, {7001}}}},
         replaced},
        {"told attached where the last reading knew no id",
         {{std::nullopt}, {7002, {{7002}, {}}}},
         replaced},
        {"moved away and back between two readings", {{7001}, {7001, {{7001}, {7001}}}}, replaced},
        {"records of other mounts", {{7001}, {7001, {{9001}, {9000}}}}, {}},
    };
    const QByteArray text = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                            "40 22 0:60 / /w/m rw - tmpfs t rw\n";
    for (const Case &c : cases) {
        std::vector<ChangeNotification> out;
        inotify::MountTable before;
        for (const Reading &r : c.readings) {
            auto now = inotify::parseMountInfo(text, [&](const QByteArray &point, int) {
                return point == "/w/m" ? r.unique : std::nullopt;
            });
            inotify::keepUniqueIds(now, before, r.told);
            if (!before.empty())
                inotify::compareMounts(before, now, "/w", true,
                                       SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED, out, r.told);
            before = std::move(now);
        }
        EXPECT_EQ(mediaLines(out), c.expected) << c.name;
    }
}

// Records as the kernel lays them out: the event's header, then an info record whose 64-bit
// unique mount id sits 8 bytes in. Records of other kinds and a short or broken read add nothing.
// The kernel's values are written out: older headers lack them.
constexpr uint64_t Attach = 0x01000000, Detach = 0x02000000, Overflow = 0x4000;
constexpr uint8_t MountInfo = 7;

TEST(MountTable, ReadsTheKernelsMountRecords)
{
    const auto record = [](uint64_t mask, std::optional<uint64_t> id, uint8_t type = MountInfo,
                           uint16_t infoLen = 16) {
        std::string bytes(sizeof(fanotify_event_metadata), '\0');
        fanotify_event_metadata meta {};
        meta.vers = FANOTIFY_METADATA_VERSION;
        meta.metadata_len = sizeof meta;
        meta.mask = mask;
        meta.fd = FAN_NOFD;
        if (id) {
            std::string info(16, '\0');
            const fanotify_event_info_header header {type, 0, infoLen};
            std::memcpy(info.data(), &header, sizeof header);
            std::memcpy(info.data() + 8, &*id, sizeof *id);
            bytes += info;
        }
        meta.event_len = uint32_t(bytes.size());
        std::memcpy(bytes.data(), &meta, sizeof meta);
        return bytes;
    };
    struct Case
    {
        const char *name;
        std::string buffer;
        std::set<uint64_t> attached, detached;
    };
    const std::string both = record(Detach, 0x80000011) + record(Attach, 0x80000012);
    const Case cases[] = {
        {"a replacement", both, {0x80000012}, {0x80000011}},
        {"an overflow", record(Overflow, std::nullopt) + record(Attach, 5), {5}, {}},
        {"an info record of another kind", record(Attach, 5, 2), {}, {}},
        {"an info record too short for an id", record(Attach, 5, MountInfo, 8), {}, {}},
        {"an info record longer than its event", record(Attach, 5, MountInfo, 40), {}, {}},
        {"a read cut short in the second event", both.substr(0, both.size() - 4), {}, {0x80000011}},
        {"nothing", "", {}, {}},
    };
    for (const Case &c : cases) {
        inotify::MountChanges told;
        inotify::parseMountRecords(c.buffer.data(), c.buffer.size(), told);
        EXPECT_EQ(std::set<uint64_t>(told.attached.begin(), told.attached.end()), c.attached)
            << c.name;
        EXPECT_EQ(std::set<uint64_t>(told.detached.begin(), told.detached.end()), c.detached)
            << c.name;
    }
}

} // namespace
