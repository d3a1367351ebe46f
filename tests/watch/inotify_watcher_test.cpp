/*
 * Makes real changes in a temporary folder and checks which typed events reach the watcher's
 * handlers through InotifyService. The handlers append one string for each event to a shared list,
 * so a test can compare kind, paths and order at once. start() has to come before the first
 * change, because it returns after the service reports that it is watching; the tests then wait
 * for the list to grow before the next step.
 */
#include "TestUtil.h"
#include "watch/InotifyService.h"
#include "watch/ShellNotification.h"

#include <QTemporaryDir>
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

    void start(bool subFolders)
    {
        watcher.setWatchFolder(tmp.path());
        watcher.setWatchSubFolders(subFolders);
        watcher.setActive(true);
        ASSERT_TRUE(watcher.Registered());
        // Registration alone does not mean the folder is being watched yet; a file made before
        // this wait ends could go unreported.
        ASSERT_TRUE(service.waitUntilWatching(watcher.RegistrationId(), 10000));
    }
    std::string at(const std::string &rel) const { return (root / rel).string(); }

    QTemporaryDir tmp;
    fs::path root;
    InotifyService service;
    // Declared after service, so the service exists when the watcher gets its pointer and is
    // destroyed after the watcher.
    TShellNotification watcher;
    std::vector<std::string> lines;
};

TEST_F(WatcherOnInotify, TypedEventsCarryTheChangedPaths)
{
    start(true);
    fs::create_directories(root / "a/b");
    std::ofstream(root / "a/b/f").flush();
    // The file's creation must be recorded before the rename below, or f could be gone from a/b
    // before it was seen.
    ASSERT_TRUE(waitUntil([&] { return lines.size() == 3; }));
    fs::rename(root / "a/b/f", root / "a/g");
    // With >= rather than ==, a surplus event reaches the comparison below and shows up in its
    // message.
    ASSERT_TRUE(waitUntil([&] { return lines.size() >= 4; }));
    EXPECT_EQ(lines,
              (std::vector<std::string> {"mkdir " + at("a"), "mkdir " + at("a/b"),
                                         "create " + at("a/b/f"),
                                         "rename " + at("a/b/f") + " " + at("a/g")}));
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
    std::ofstream(root / "three").flush();
    ASSERT_TRUE(waitUntil([&] { return !other.empty(); }));
    // Neither "two" nor "three" may appear here; both were made after the watcher was switched
    // off.
    EXPECT_EQ(lines, std::vector<std::string> {"create " + at("one")});
}

} // namespace
