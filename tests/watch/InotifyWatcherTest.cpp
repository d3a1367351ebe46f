#include "TestUtil.h"
#include "watch/ShellNotification.h"
#include "watch/linux/InotifyService.h"

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace dirvane::watch;
using dirvane::test::waitUntil;
namespace fs = std::filesystem;

namespace {

// The service behind the watcher's typed events, on a real folder.
class WatcherOnInotify : public ::testing::Test
{
protected:
    WatcherOnInotify()
        : watcher(nullptr, &service)
    {
        // As root the default would be fanotify; the watcher's options say which one to use.
        RegistrationOptions inotify;
        inotify.backend = Backend::Inotify;
        watcher.setRegistrationOptions(inotify);
        root = fs::path(tmp.path().toStdString());
        watcher.OnFileCreate = [this](TCustomShellNotification *, TShellItem *item) {
            lines.push_back("create " + item->Path().toStdString());
        };
        watcher.OnFileRename = [this](TCustomShellNotification *, TShellItem *a, TShellItem *b) {
            lines.push_back("rename " + a->Path().toStdString() + " " + b->Path().toStdString());
        };
        watcher.OnFolderCreate = [this](TCustomShellNotification *, TShellItem *item) {
            lines.push_back("mkdir " + item->Path().toStdString());
        };
        watcher.OnFolderDelete = [this](TCustomShellNotification *, TShellItem *item) {
            lines.push_back("rmdir " + item->Path().toStdString());
        };
    }

    // Folder and depth are set before the watcher goes active. With waitForListing false it
    // returns as soon as the watcher is registered, so the test can change the disk while the
    // first listing may still be running.
    void start(bool subFolders, bool waitForListing = true)
    {
        watcher.setWatchFolder(tmp.path());
        watcher.setWatchSubFolders(subFolders);
        watcher.setActive(true);
        ASSERT_TRUE(watcher.Registered());
        if (waitForListing) {
            ASSERT_TRUE(service.waitUntilWatching(watcher.RegistrationId(), 10000));
        }
    }
    std::string at(const std::string &rel) const { return (root / rel).string(); }

    QTemporaryDir tmp;
    fs::path root;
    // Declared before watcher, which is constructed with its address; members are destroyed in
    // reverse order, so the service also outlives the watcher.
    InotifyService service;
    TShellNotification watcher;
    std::vector<std::string> lines;
};

TEST_F(WatcherOnInotify, TypedEventsCarryTheChangedPaths)
{
    start(true);
    fs::create_directories(root / "a/b");
    std::ofstream(root / "a/b/f").flush();
    // The rename has to wait for these three lines: a listing of the new folder a/b that ran after
    // the move would no longer find f there.
    ASSERT_TRUE(waitUntil([&] { return lines.size() == 3; }));
    fs::rename(root / "a/b/f", root / "a/g");
    ASSERT_TRUE(waitUntil([&] { return lines.size() >= 4; }));
    EXPECT_EQ(lines,
              (std::vector<std::string> {"mkdir " + at("a"), "mkdir " + at("a/b"),
                                         "create " + at("a/b/f"),
                                         "rename " + at("a/b/f") + " " + at("a/g")}));
}

// Regression: the first listing of the folder ran on the reader thread after Start returned, and
// a file made in between was either found by it and then taken for one it already knew, or made
// in a subfolder that had no watch yet.
TEST_F(WatcherOnInotify, FilesMadeRightAfterStartAreReportedOnce)
{
    // 300 folders with a subfolder each give the first listing 600 folders to go through, which
    // widens the window the early files are made in.
    for (int i = 0; i < 300; ++i)
        fs::create_directories(root / ("old" + std::to_string(i)) / "sub");
    start(true, false);
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        std::ofstream(root / ("early" + std::to_string(i))).flush();
        expected.push_back("create " + at("early" + std::to_string(i)));
    }
    // Deep in folders that a listing running behind Start would not have reached yet.
    for (int i : {299, 150, 0}) {
        const std::string rel = "old" + std::to_string(i) + "/sub/early";
        std::ofstream(root / rel).flush();
        expected.push_back("create " + at(rel));
    }
    fs::create_directories(root / "n/m");
    std::ofstream(root / "n/m/f").flush();
    expected.insert(expected.end(),
                    {"mkdir " + at("n"), "mkdir " + at("n/m"), "create " + at("n/m/f")});
    // 20 early files, 3 deep ones and 3 entries under n make 26 lines. The test is >= so that
    // surplus lines end the wait too and show up in the comparison.
    ASSERT_TRUE(waitUntil([&] { return lines.size() >= expected.size(); }, 10000))
        << lines.size() << " of " << expected.size();
    ASSERT_TRUE(service.waitUntilWatching(watcher.RegistrationId(), 10000));
    // One more file after the listing is done shows that reports still arrive, and gives a late
    // duplicate of the earlier ones time to appear.
    std::ofstream(root / "late").flush();
    ASSERT_TRUE(waitUntil([&] { return lines.size() > expected.size(); }));
    expected.push_back("create " + at("late"));
    // The order of the reports is not checked here. Sorting keeps duplicates, so a file reported
    // twice still makes the lists differ.
    std::sort(expected.begin(), expected.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected);
}

TEST_F(WatcherOnInotify, InactiveWatcherGetsNothingMore)
{
    start(false);
    std::ofstream(root / "one").flush();
    ASSERT_TRUE(waitUntil([&] { return lines.size() == 1; }));
    watcher.setActive(false);
    std::ofstream(root / "two").flush();
    // A second watcher on the same folder sees the file, so the first had its chance.
    std::vector<std::string> other;
    TShellNotification second(nullptr, &service);
    second.OnFileCreate = [&](TCustomShellNotification *, TShellItem *item) {
        other.push_back(item->Path().toStdString());
    };
    second.setWatchFolder(tmp.path());
    second.setActive(true);
    ASSERT_TRUE(service.waitUntilWatching(second.RegistrationId(), 10000));
    // Made only once the second watcher is watching, so the wait below does not depend on whether
    // "two" gets reported to it.
    std::ofstream(root / "three").flush();
    ASSERT_TRUE(waitUntil([&] { return !other.empty(); }));
    EXPECT_EQ(lines, std::vector<std::string> {"create " + at("one")});
}

} // namespace
