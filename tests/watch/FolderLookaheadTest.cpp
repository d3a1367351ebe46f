#include "watch/linux/FolderLookahead.h"

#include "WatchTestEnv.h"
#include "watch/linux/KernelTree.h"

#include <QTemporaryDir>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace dirvane::watch::inotify;
namespace fs = std::filesystem;

namespace {

size_t openDescriptors()
{
    return size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A tree of `width` folders per folder, `depth` levels down, each with a file and a link to
// its parent (a link is an entry, never a folder to walk into).
class LookaheadTest : public ::testing::Test
{
protected:
    void build(int width, int depth)
    {
        std::vector<fs::path> level {root};
        fs::create_directories(root);
        for (int d = 0; d < depth; ++d) {
            std::vector<fs::path> next;
            for (const fs::path &parent : level) {
                for (int i = 0; i < width; ++i) {
                    const fs::path f = parent / ("d" + std::to_string(i));
                    fs::create_directory(f);
                    std::ofstream(f / "file").put('x');
                    fs::create_directory_symlink("..", f / "up");
                    next.push_back(f);
                }
            }
            level.swap(next);
        }
    }

    // The folders in the order a depth-first walk takes them, each folder's subfolders in the
    // order the kernel lists them, as the picture takes them.
    std::vector<QByteArray> walkOrder() const
    {
        std::vector<QByteArray> order, stack {rootBytes()};
        while (!stack.empty()) {
            const QByteArray path = stack.back();
            stack.pop_back();
            order.push_back(path);
            std::vector<QByteArray> subfolders;
            DIR *d = ::opendir(path.constData());
            while (const dirent *e = d ? ::readdir(d) : nullptr)
                if (e->d_type == DT_DIR && std::string(e->d_name) != "."
                    && std::string(e->d_name) != "..")
                    subfolders.push_back(path + '/' + e->d_name);
            if (d)
                ::closedir(d);
            stack.insert(stack.end(), subfolders.rbegin(), subfolders.rend());
        }
        return order;
    }

    std::vector<QByteArray> subfoldersOfRoot() const
    {
        auto order = walkOrder();
        std::vector<QByteArray> top;
        for (const QByteArray &p : order)
            if (p.count('/') == rootBytes().count('/') + 1)
                top.push_back(p);
        return {top.rbegin(), top.rend()}; // the next one last
    }

    QByteArray rootBytes() const { return QByteArray::fromStdString(root.string()); }

    QTemporaryDir tmp;
    fs::path root = fs::path(tmp.path().toStdString()) / "tree";
};

TEST_F(LookaheadTest, EachFolderComesInWalkOrderOpenOnItselfWithItsOwnListing)
{
    build(3, 3);
    const auto order = walkOrder();
    std::vector<char> buffer(4096);
    for (const size_t window : {size_t(2), size_t(5), size_t(128)}) {
        SCOPED_TRACE(window);
        FolderLookahead lookahead(subfoldersOfRoot(), nullptr, window);
        for (size_t i = 1; i < order.size(); ++i) {
            FolderLookahead::Folder f;
            ASSERT_TRUE(lookahead.take(order[i], f)) << order[i].constData();
            ASSERT_TRUE(f.read);
            EXPECT_EQ(f.path, order[i]);
            // The descriptor is the folder at that path: its handle will be read from it.
            struct stat open, named;
            ASSERT_EQ(::fstat(f.fd, &open), 0);
            ASSERT_EQ(::lstat(order[i].constData(), &named), 0);
            EXPECT_EQ(open.st_ino, named.st_ino);
            EXPECT_EQ(open.st_dev, named.st_dev);
            ::close(f.fd);
            Listing expected;
            int error = 0;
            ASSERT_TRUE(listFolder(::open(order[i].constData(), O_RDONLY | O_DIRECTORY), buffer,
                                   expected, &error));
            ASSERT_EQ(f.listing.entries.size(), expected.entries.size());
            for (size_t e = 0; e < expected.entries.size(); ++e) {
                EXPECT_EQ(f.listing.name(f.listing.entries[e]), expected.name(expected.entries[e]));
                EXPECT_EQ(f.listing.entries[e].kind, expected.entries[e].kind);
                EXPECT_EQ(f.listing.entries[e].ino, expected.entries[e].ino);
            }
            EXPECT_EQ(f.listing.selfMode, expected.selfMode);
        }
        FolderLookahead::Folder after;
        EXPECT_FALSE(lookahead.take(order[1], after)) << "the walk is over";
    }
}

// The picture leaves folders out (filters) or goes another way than the walk: what it skips is
// dropped, and a folder the walk does not come to within its window is refused, not waited for.
TEST_F(LookaheadTest, FoldersSkippedAreDroppedAndOnesNotComingAreRefused)
{
    build(4, 3);
    const auto order = walkOrder(); // 1 + 4 + 16 + 64 folders
    const size_t before = openDescriptors();
    {
        FolderLookahead lookahead(subfoldersOfRoot(), nullptr, 8);
        FolderLookahead::Folder f;
        // The first subtree (a folder and its 20 below) is left out: beyond the window, refused.
        EXPECT_FALSE(lookahead.take(order[22], f));
        // The walk waits with its window full, and holds no more folders open than that.
        EXPECT_LE(openDescriptors(), before + 8);
    }
    {
        FolderLookahead lookahead(subfoldersOfRoot(), nullptr, 8);
        FolderLookahead::Folder f;
        ASSERT_TRUE(lookahead.take(order[1], f));
        ::close(f.fd);
        // Its first subfolder and the four below are left out; the next subfolder is within
        // the window.
        ASSERT_TRUE(lookahead.take(order[7], f));
        EXPECT_EQ(f.path, order[7]);
        EXPECT_EQ(f.path.count('/'), order[1].count('/') + 1);
        ::close(f.fd);
        EXPECT_FALSE(lookahead.take(rootBytes() + "/elsewhere", f));
        // Folders walked and never taken are still open here.
    }
    EXPECT_EQ(openDescriptors(), before) << "every folder held open is closed";
}

TEST_F(LookaheadTest, FolderGoneOrAskedToStopEndsWithoutHanging)
{
    build(2, 2);
    {
        FolderLookahead lookahead({rootBytes() + "/gone"}, nullptr, 4);
        FolderLookahead::Folder f;
        ASSERT_TRUE(lookahead.take(rootBytes() + "/gone", f));
        EXPECT_FALSE(f.read);
        EXPECT_EQ(f.fd, -1);
    }
    {
        std::atomic<bool> stop {true};
        FolderLookahead lookahead(subfoldersOfRoot(), &stop, 4);
        FolderLookahead::Folder f;
        EXPECT_FALSE(lookahead.take(rootBytes() + "/d0", f));
    }
}

} // namespace
