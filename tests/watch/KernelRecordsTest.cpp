// The translator on a real inotify descriptor, with the commands of each case done before the
// records are read: the kernel's own records, in the order and with the gaps it gives them.
// Whoever follows the reports in order must end up with the disk, and every folder must stay
// watched (each case ends with a change inside the folder in question).
#include "WatchNames.h"
#include "watch/linux/KernelTree.h"
#include "watch/linux/TreeTranslator.h"

#include <QTemporaryDir>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

using namespace dirvane::watch;
using namespace dirvane::watch::inotify;
using dirvane::test::codeName;
using dirvane::test::TreeKinds;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path &p)
{
    std::ofstream(p).flush();
}

long queueLimit()
{
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    long limit = 0;
    limitFile >> limit;
    return limit;
}

// More files than the kernel queues records for: the queue overflows.
void overflowQueue(const fs::path &folder)
{
    const long files = queueLimit() + 500;
    for (long i = 0; i < files; ++i)
        ::close(::open((folder / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC,
                       0644));
}

// The watched folder w and a folder o outside it, watched by a translator of its own on a
// descriptor of its own; reads happen only when the test says so.
// The kernel's tree, with a step of the script done right after a look at one path: what the
// translator finds when the disk changes between two of its own calls.
class HookedTree final : public KernelTree
{
public:
    HookedTree(int fd, std::function<void(const QByteArray &)> &afterStat)
        : KernelTree(fd)
        , m_afterStat(afterStat)
    {
    }
    bool stat(const QByteArray &path, EntryStat &out) override
    {
        const bool found = KernelTree::stat(path, out);
        if (m_afterStat)
            m_afterStat(path);
        return found;
    }

private:
    std::function<void(const QByteArray &)> &m_afterStat;
};

class KernelRecords : public ::testing::Test
{
protected:
    KernelRecords()
    {
        base = fs::path(tmp.path().toStdString());
        root = base / "w";
        out = base / "o";
        fs::create_directories(root);
        fs::create_directories(out);
    }
    ~KernelRecords() override
    {
        translator.reset();
        host.reset();
        if (fd >= 0)
            ::close(fd);
    }

    void start()
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(fd, 0);
        const QByteArray path = QByteArray::fromStdString(root.string());
        host = std::make_unique<HookedTree>(fd, afterStat);
        translator
            = std::make_unique<TreeTranslator>(*host, TranslatorOptions {path, TreeKinds, true});
        int error = 0;
        ASSERT_TRUE(translator->watchRoot(&error));
        translator->scanScope();
        take();
        // What the follower starts from: the tree as it was when watching began.
        picture.clear();
        for (const auto &e : fs::recursive_directory_iterator(root))
            picture[relative(QByteArray::fromStdString(e.path().string()))] = e.is_directory();
    }
    // One read of at most `bytes`; false when nothing was there.
    bool readOnce(size_t bytes = 256 * 1024)
    {
        std::vector<char> buffer(bytes);
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            return false;
        translator->feed(buffer.data(), size_t(n), now);
        translator->advance(now);
        take();
        return true;
    }
    // Reads until the queue is empty, then lets every wait run out.
    void readAll()
    {
        while (readOnce()) { }
        now += 5000;
        translator->advance(now);
        take();
    }
    void take()
    {
        std::vector<ChangeNotification> batch;
        translator->takeReady(batch);
        for (const ChangeNotification &n : batch) {
            if (!n.list1)
                continue;
            std::string line = codeName(n.eventCode) + ' ' + relative(*n.list1);
            if (n.list2)
                line += " -> " + relative(*n.list2);
            lines.push_back(line);
            follow(n);
        }
    }
    std::string relative(const QByteArray &path) const
    {
        const std::string p = path.toStdString();
        const std::string r = root.string();
        if (p == r)
            return ".";
        return p.rfind(r + '/', 0) == 0 ? p.substr(r.size() + 1) : p;
    }
    // Applies a report to the follower's picture, noting the first one that does not fit.
    void follow(const ChangeNotification &n)
    {
        const std::string p = relative(*n.list1);
        const auto misfit = [&](const char *why) {
            if (misfits.empty())
                misfits = codeName(n.eventCode) + ' ' + p + ": " + why;
        };
        const auto parentIsFolder = [&](const std::string &q) {
            const size_t slash = q.rfind('/');
            if (slash == std::string::npos)
                return true;
            const auto it = picture.find(q.substr(0, slash));
            return it != picture.end() && it->second;
        };
        const auto erase = [&](const std::string &q) {
            picture.erase(q);
            const std::string below = q + '/';
            auto it = picture.lower_bound(below);
            while (it != picture.end() && it->first.rfind(below, 0) == 0)
                it = picture.erase(it);
        };
        switch (n.eventCode) {
        case SHCNE_CREATE:
        case SHCNE_MKDIR:
            if (picture.count(p) || !parentIsFolder(p))
                misfit("created where it cannot be");
            picture[p] = n.eventCode == SHCNE_MKDIR;
            break;
        case SHCNE_DELETE:
        case SHCNE_RMDIR:
            if (!picture.count(p) || picture[p] != (n.eventCode == SHCNE_RMDIR))
                misfit("not there as that");
            erase(p);
            break;
        case SHCNE_RENAMEITEM:
        case SHCNE_RENAMEFOLDER: {
            const std::string to = relative(*n.list2);
            if (!picture.count(p) || picture[p] != (n.eventCode == SHCNE_RENAMEFOLDER)
                || !parentIsFolder(to))
                misfit("renamed from or to where it cannot be");
            std::map<std::string, bool> moved;
            for (const auto &[q, folder] : picture)
                if (q == p || q.rfind(p + '/', 0) == 0)
                    moved[to + q.substr(p.size())] = folder;
            erase(p);
            erase(to);
            picture.merge(moved);
            break;
        }
        case SHCNE_UPDATEITEM:
        case SHCNE_UPDATEDIR:
            if (p != "." && !picture.count(p))
                misfit("changed but not there");
            break;
        }
    }
    std::map<std::string, bool> disk() const
    {
        std::map<std::string, bool> now;
        for (const auto &e : fs::recursive_directory_iterator(root))
            now[relative(QByteArray::fromStdString(e.path().string()))] = e.is_directory();
        return now;
    }
    size_t count(const std::string &line) const
    {
        return size_t(std::count(lines.begin(), lines.end(), line));
    }

    QTemporaryDir tmp;
    fs::path base, root, out;
    int fd = -1;
    // Called after every lstat the translator asks for (see HookedTree).
    std::function<void(const QByteArray &)> afterStat;
    std::unique_ptr<KernelTree> host;
    std::unique_ptr<TreeTranslator> translator;
    int64_t now = 100000;
    std::vector<std::string> lines;
    std::map<std::string, bool> picture;
    std::string misfits;
};

struct Row
{
    const char *name;
    std::function<void(const fs::path &root, const fs::path &out)> setup;
    std::function<void(const fs::path &root, const fs::path &out)> commands;
    std::vector<std::string> expected;
    // Made after the first read, inside the folder that must still be watched.
    const char *madeAfter;
};

void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.name;
}

class OneRead : public KernelRecords, public ::testing::WithParamInterface<Row>
{
};

TEST_P(OneRead, ReportsFitTheDiskAndEveryFolderStaysWatched)
{
    const Row &r = GetParam();
    if (r.setup)
        r.setup(root, out);
    start();
    r.commands(root, out);
    readAll();
    EXPECT_EQ(lines, r.expected);
    touch(root / r.madeAfter);
    readAll();
    EXPECT_EQ(lines.back(), std::string("CREATE ") + r.madeAfter);
    EXPECT_EQ(misfits, "");
    EXPECT_EQ(picture, disk());
}

const Row rows[] = {
    {"folder_made_moved_out_and_made_again",
     {},
     [](const fs::path &w, const fs::path &o) {
         fs::create_directory(w / "a");
         fs::rename(w / "a", o / "elsewhere");
         fs::create_directory(w / "a");
     },
     {"MKDIR a", "RMDIR a", "MKDIR a"},
     "a/f"},
    {"file_moved_in_and_renamed_then_a_folder_moved_in_under_its_name",
     [](const fs::path &, const fs::path &o) {
         touch(o / "f");
         fs::create_directory(o / "dir");
     },
     [](const fs::path &w, const fs::path &o) {
         fs::rename(o / "f", w / "c");
         fs::rename(w / "c", w / "e");
         fs::rename(o / "dir", w / "c");
     },
     {"CREATE c", "RENAMEITEM c -> e", "MKDIR c"},
     "c/b"},
    {"folder_moved_out_pairs_with_nothing_listed_before_it_was_made",
     {},
     [](const fs::path &w, const fs::path &o) {
         touch(w / "b");
         fs::remove(w / "b");
         fs::create_directories(w / "q/z");
         fs::create_directory(w / "b");
         fs::rename(w / "b", o / "elsewhere");
     },
     {"CREATE b", "DELETE b", "MKDIR q", "MKDIR q/z", "MKDIR b", "RMDIR b"},
     "q/z/f"},
    {"folder_made_in_a_folder_that_moves_on_and_is_made_again",
     [](const fs::path &w, const fs::path &) { fs::create_directory(w / "a"); },
     [](const fs::path &w, const fs::path &) {
         fs::create_directory(w / "a/a");
         fs::rename(w / "a", w / "c");
         fs::create_directory(w / "a");
         fs::create_directory(w / "a/a");
     },
     {"MKDIR a/a", "RENAMEFOLDER a -> c", "MKDIR a", "MKDIR a/a"},
     "a/a/f"},
    {"folder_changed_then_moved_into_a_folder_made_after_it",
     {},
     [](const fs::path &w, const fs::path &) {
         fs::create_directory(w / "a");
         fs::create_directory(w / "b");
         fs::permissions(w / "a", fs::perms::owner_all);
         fs::rename(w / "a", w / "b/a2");
     },
     {"MKDIR a", "MKDIR b", "RENAMEFOLDER a -> b/a2", "UPDATEDIR b/a2"},
     "b/a2/f"},
    {"folder_renamed_back_and_forth_then_a_folder_moved_into_it",
     [](const fs::path &w, const fs::path &o) {
         fs::create_directory(w / "a");
         fs::create_directory(w / "d");
         touch(o / "f");
     },
     [](const fs::path &w, const fs::path &o) {
         for (int i = 0; i < 2; ++i) {
             fs::rename(w / "a", w / "c");
             fs::rename(w / "c", w / "a");
         }
         fs::rename(w / "d", w / "a/d");
         fs::rename(o / "f", w / "c");
     },
     {"RENAMEFOLDER a -> c", "RENAMEFOLDER c -> a", "RENAMEFOLDER a -> c", "RENAMEFOLDER c -> a",
      "RENAMEFOLDER d -> a/d", "CREATE c"},
     "a/d/f"},
    {"file_moved_over_a_listed_file_and_removed_before_the_read",
     [](const fs::path &w, const fs::path &o) {
         touch(w / "b");
         touch(o / "f");
     },
     [](const fs::path &w, const fs::path &o) {
         fs::rename(o / "f", w / "b");
         fs::remove(w / "b");
     },
     {"DELETE b"},
     "g"},
    {"folder_renamed_as_its_name_is_made_again_and_moved_into_the_new_one",
     {},
     [](const fs::path &w, const fs::path &) {
         fs::create_directory(w / "a.txt");
         fs::rename(w / "a.txt", w / "a");
         fs::create_directory(w / "a.txt");
         fs::rename(w / "a", w / "a.txt/c");
     },
     {"MKDIR a.txt", "RENAMEFOLDER a.txt -> a", "MKDIR a.txt", "MKDIR a.txt/c", "RMDIR a"},
     "a.txt/f"},
    {"folder_made_and_moved_on_while_another_folder_is_renamed_then_made_again",
     [](const fs::path &w, const fs::path &) {
         fs::create_directory(w / "a");
         fs::create_directory(w / "b");
     },
     [](const fs::path &w, const fs::path &) {
         fs::create_directory(w / "c");
         fs::rename(w / "a", w / "a.txt");
         fs::rename(w / "c", w / "b/a");
         fs::create_directory(w / "c");
     },
     {"MKDIR c", "RENAMEFOLDER a -> a.txt", "RENAMEFOLDER c -> b/a", "MKDIR c"},
     "c/f"},
    {"folder_made_in_a_folder_that_moves_on_while_another_is_renamed_then_made_again",
     [](const fs::path &w, const fs::path &) { fs::create_directory(w / "a"); },
     [](const fs::path &w, const fs::path &) {
         fs::create_directory(w / "a/c");
         fs::create_directory(w / "d");
         fs::rename(w / "d", w / "e");
         fs::rename(w / "a", w / "b");
         fs::create_directories(w / "a/c");
     },
     {"MKDIR a/c", "MKDIR d", "RENAMEFOLDER d -> e", "RENAMEFOLDER a -> b", "MKDIR a", "MKDIR a/c"},
     "a/c/f"},
    {"folder_made_moved_into_a_folder_whose_new_subfolder_was_listed_then_made_again",
     [](const fs::path &w, const fs::path &) { fs::create_directory(w / "b"); },
     [](const fs::path &w, const fs::path &) {
         fs::create_directory(w / "a");
         fs::create_directories(w / "b/n/z");
         fs::rename(w / "a", w / "b/y");
         fs::create_directory(w / "a");
     },
     {"MKDIR a", "MKDIR b/n", "MKDIR b/n/z", "RENAMEFOLDER a -> b/y", "MKDIR a"},
     "b/n/z/f"},
};

INSTANTIATE_TEST_SUITE_P(Kernel, OneRead, ::testing::ValuesIn(rows),
                         [](const auto &info) { return std::string(info.param.name); });

// The queue overflows; once the reader has made room, mv b a; mv d b; rmdir a; touch a are
// queued behind the overflow record. The rescan sees the end of it all; the records after it
// describe what it already shows.
TEST_F(KernelRecords, MovesQueuedBehindAnOverflowAddNothingToTheRescan)
{
    const long limit = queueLimit();
    if (limit <= 0 || limit > 100000)
        GTEST_SKIP() << "max_queued_events is " << limit;
    fs::create_directory(root / "b");
    fs::create_directory(root / "d");
    fs::create_directory(root / "many");
    start();
    overflowQueue(root / "many");
    ASSERT_TRUE(readOnce(64 * 1024));
    fs::rename(root / "b", root / "a");
    fs::rename(root / "d", root / "b");
    fs::remove(root / "a");
    touch(root / "a");
    readAll();
    std::vector<std::string> outsideMany;
    for (const std::string &line : lines)
        if (line.rfind("CREATE many/", 0) != 0)
            outsideMany.push_back(line);
    EXPECT_EQ(
        outsideMany,
        (std::vector<std::string> {"RMDIR b", "RENAMEFOLDER d -> b", "CREATE a", "UPDATEDIR ."}));
    touch(root / "b/x");
    readAll();
    EXPECT_EQ(lines.back(), "CREATE b/x");
    EXPECT_EQ(misfits, "");
    EXPECT_EQ(picture, disk());
}

// The queue overflows while the files are made in a, and a is moved into a new folder b: the
// rescan finds a gone and b new. The folder is reported at its new place with what it holds,
// and it stays watched.
TEST_F(KernelRecords, FolderMovedIntoANewFolderWhileRecordsAreLostStaysWatched)
{
    const long limit = queueLimit();
    if (limit <= 0 || limit > 100000)
        GTEST_SKIP() << "max_queued_events is " << limit;
    fs::create_directory(root / "a");
    start();
    overflowQueue(root / "a");
    fs::create_directory(root / "b");
    fs::rename(root / "a", root / "b/a2");
    readAll();
    EXPECT_EQ(count("MKDIR b"), 1u);
    EXPECT_EQ(count("MKDIR b/a2"), 1u);
    EXPECT_EQ(count("CREATE b/a2/f0"), 1u);
    touch(root / "b/a2/late");
    readAll();
    EXPECT_EQ(lines.back(), "CREATE b/a2/late");
    EXPECT_EQ(misfits, "");
    EXPECT_EQ(picture, disk());
}

// mkdir c; mv a c/b, with the record of c's creation read on its own and its listing (which
// finds b) told before a's move is read: the kernel gives c/b the watch a holds, and a's move
// finds no partner. The folder at c/b keeps that watch when a goes, and what it holds is told.
TEST_F(KernelRecords, WatchedFolderMovedIntoANewFolderReadInTwoKeepsItsWatch)
{
    fs::create_directory(root / "a");
    touch(root / "a/x");
    start();
    fs::create_directory(root / "c");
    fs::rename(root / "a", root / "c/b");
    // One record: its header and the name "c" padded to 16 bytes.
    ASSERT_TRUE(readOnce(sizeof(inotify_event) + 16));
    ASSERT_EQ(lines, (std::vector<std::string> {"MKDIR c"}));
    now += 50;
    translator->advance(now);
    take();
    readAll();
    touch(root / "c/b/y");
    readAll();
    EXPECT_EQ(lines, (std::vector<std::string> {"MKDIR c", "MKDIR c/b", "RMDIR a", "CREATE c/b/x",
                                                "CREATE c/b/y"}));
    EXPECT_EQ(misfits, "");
    EXPECT_EQ(picture, disk());
}

// mkdir a; mkdir a/x; mv a c/b; mkdir a; mkdir a/y; mv c d, with the first creation of a read
// on its own: a's listing is of the later a. The move of a that follows is of the earlier one,
// and the node that stands for the later a, with its watch, must stay where that folder is.
TEST_F(KernelRecords, FolderMovedOnAfterItsNameIsMadeAgainLeavesTheWatchWithTheLaterFolder)
{
    fs::create_directory(root / "c");
    start();
    fs::create_directory(root / "a");
    fs::create_directory(root / "a/x");
    fs::rename(root / "a", root / "c/b");
    fs::create_directory(root / "a");
    fs::create_directory(root / "a/y");
    fs::rename(root / "c", root / "d");
    // One record: its header and the name "a" padded to 16 bytes.
    ASSERT_TRUE(readOnce(sizeof(inotify_event) + 16));
    readAll();
    touch(root / "a/f");
    touch(root / "a/y/f");
    touch(root / "d/b/f");
    readAll();
    EXPECT_EQ(lines, (std::vector<std::string> {"MKDIR a", "MKDIR a/y", "MKDIR c/b",
                                                "RENAMEFOLDER c -> d", "MKDIR d/b/x", "CREATE a/f",
                                                "CREATE a/y/f", "CREATE d/b/f"}));
    EXPECT_EQ(misfits, "");
    EXPECT_EQ(picture, disk());
}

// mkdir a; mv a c/b; mkdir a; mkdir a/y; mv c d, read as a's first creation on its own, then the
// move of a, then the rest: where the move arrives cannot be looked at when it is read (c has
// moved on), but a's name still leads to the folder the node at a watches. That node stays, and
// the folder that moved is watched where it went.
TEST_F(KernelRecords, FolderMovedIntoAFolderMovedOnUnreadLeavesTheWatchWithTheLaterFolder)
{
    fs::create_directory(root / "c");
    start();
    fs::create_directory(root / "a");
    fs::rename(root / "a", root / "c/b");
    fs::create_directory(root / "a");
    fs::create_directory(root / "a/y");
    fs::rename(root / "c", root / "d");
    // One record, then two: a header and a name padded to 16 bytes each.
    const size_t record = sizeof(inotify_event) + 16;
    ASSERT_TRUE(readOnce(record));
    ASSERT_TRUE(readOnce(2 * record));
    readAll();
    touch(root / "a/f");
    touch(root / "a/y/f");
    touch(root / "d/b/f");
    readAll();
    EXPECT_EQ(lines,
              (std::vector<std::string> {"MKDIR a", "MKDIR a/y", "MKDIR c/b", "RENAMEFOLDER c -> d",
                                         "CREATE a/f", "CREATE a/y/f", "CREATE d/b/f"}));
    EXPECT_EQ(misfits, "");
    EXPECT_EQ(picture, disk());
}

// The other way to the same records: mv a c/b; mv c d; mv d/b a, read in the same pieces. The
// folder that moved is the node's own, back at its name by the time the move is read; until
// its way back is read, it cannot be told from an earlier folder. Whatever the reports, the
// folder stays watched and whoever follows them ends with the disk.
TEST_F(KernelRecords, FolderMovedIntoAFolderMovedOnUnreadAndBackStaysWatched)
{
    fs::create_directory(root / "c");
    start();
    fs::create_directory(root / "a");
    fs::rename(root / "a", root / "c/b");
    fs::rename(root / "c", root / "d");
    fs::rename(root / "d/b", root / "a");
    fs::create_directory(root / "a/y");
    const size_t record = sizeof(inotify_event) + 16;
    ASSERT_TRUE(readOnce(record));
    ASSERT_TRUE(readOnce(2 * record));
    readAll();
    touch(root / "a/f");
    touch(root / "a/y/f");
    readAll();
    EXPECT_EQ(count("CREATE a/f"), 1u);
    EXPECT_EQ(count("CREATE a/y/f"), 1u);
    EXPECT_EQ(misfits, "");
    EXPECT_EQ(picture, disk());
}

// mkdir a; mkdir a/x; mv a c/b; mkdir a, with a's first creation read on its own (the node at
// a takes the later a's watch), then mv a out; mv c d; mkdir -p c/b: the folder that arrived
// at c/b is at d/b once the read is done, while c/b by then is a new folder. Both are watched,
// each at its own place.
TEST_F(KernelRecords, FolderMovedIntoAFolderThatMovesOnIsWatchedWhereItWent)
{
    fs::create_directory(root / "c");
    start();
    fs::create_directory(root / "a");
    fs::create_directory(root / "a/x");
    fs::rename(root / "a", root / "c/b");
    fs::create_directory(root / "a");
    // One record: its header and the name "a" padded to 16 bytes.
    ASSERT_TRUE(readOnce(sizeof(inotify_event) + 16));
    fs::rename(root / "a", out / "a");
    fs::rename(root / "c", root / "d");
    fs::create_directories(root / "c/b");
    readAll();
    touch(root / "d/b/f");
    touch(root / "c/b/g");
    readAll();
    EXPECT_EQ(lines, (std::vector<std::string> {"MKDIR a", "RMDIR a", "MKDIR c/b", "MKDIR a",
                                                "RMDIR a", "RENAMEFOLDER c -> d", "MKDIR d/b/x",
                                                "MKDIR c", "MKDIR c/b", "CREATE d/b/f",
                                                "CREATE c/b/g"}));
    EXPECT_EQ(misfits, "");
    EXPECT_EQ(picture, disk());
}

// mv x c; mv a c/b, with x's move read on its own and its wait run out before the rest is
// read: c comes as from outside, and its listing finds a at c/b, where the kernel hands out
// a's descriptor again. The records of that folder read after a's move are c/b's: the move of
// g out of it is a rename. (What a folder from outside holds comes with its creation, which
// this test's follower does not take in: only the reports are compared.)
TEST_F(KernelRecords, FolderListedWhereItWentBeforeItsMoveIsReadTakesItsRecordsWithIt)
{
    fs::create_directory(root / "x");
    fs::create_directory(root / "a");
    touch(root / "a/g");
    start();
    fs::rename(root / "x", root / "c");
    fs::rename(root / "a", root / "c/b");
    // One record: its header and the name "x" padded to 16 bytes.
    ASSERT_TRUE(readOnce(sizeof(inotify_event) + 16));
    now += 5000;
    translator->advance(now);
    take();
    ASSERT_EQ(lines, (std::vector<std::string> {"RMDIR x"}));
    while (readOnce()) { }
    fs::rename(root / "c/b/g", root / "g");
    readAll();
    EXPECT_EQ(lines, (std::vector<std::string> {"RMDIR x", "MKDIR c", "RMDIR a", "CREATE c/b/g",
                                                "RENAMEITEM c/b/g -> g"}));
}

// mkdir a; mv a c/b; mkdir a; mv a ../o; mv c d; touch d/b/f, with a's creation read on its
// own while a's name is free (its lstat finds nothing) and the later a made before its watch is
// placed: the node at a holds the later folder's watch and no inode to tell it by. The move to
// c/b cannot be looked at (c moves on in the same read), so the node goes to d/b with that
// watch; once c's rename is read, d/b must be found to be another folder, and watched.
TEST_F(KernelRecords, FolderMovedIntoAFolderThatMovesOnBeforeItWasStatedIsWatchedWhereItWent)
{
    fs::create_directory(root / "c");
    start();
    fs::create_directory(root / "a");
    fs::rename(root / "a", root / "c/b");
    const QByteArray a = QByteArray::fromStdString((root / "a").string());
    afterStat = [&](const QByteArray &path) {
        if (path == a && !fs::exists(root / "a")) {
            afterStat = nullptr;
            fs::create_directory(root / "a");
        }
    };
    ASSERT_TRUE(readOnce(sizeof(inotify_event) + 16));
    ASSERT_EQ(afterStat, nullptr);
    fs::rename(root / "a", out / "a");
    fs::rename(root / "c", root / "d");
    readAll();
    touch(root / "d/b/f");
    readAll();
    EXPECT_EQ(lines, (std::vector<std::string> {"MKDIR a", "RENAMEFOLDER a -> c/b", "MKDIR a",
                                                "RMDIR a", "RENAMEFOLDER c -> d",
                                                "CREATE d/b/f"}));
    EXPECT_EQ(misfits, "");
    EXPECT_EQ(picture, disk());
}

// The same with a's stat taken in time: mkdir a; mv a c/b; mkdir a, with a's first creation
// read on its own (the node at a holds the later a's inode and watch), then mv a out; mv c d;
// touch d/b/f with the read of a's move taken before c's rename and turned after it: the
// arrival at c/b pairs with a's move, c has gone by then, and the read says nothing of where.
// The folder at d/b must still get a watch of its own, or nothing made in it is ever told.
TEST_F(KernelRecords, FolderMovedIntoAFolderThatMovesOnWithoutANewOneIsWatchedWhereItWent)
{
    fs::create_directory(root / "c");
    start();
    fs::create_directory(root / "a");
    fs::rename(root / "a", root / "c/b");
    fs::create_directory(root / "a");
    ASSERT_TRUE(readOnce(sizeof(inotify_event) + 16));
    fs::rename(root / "a", out / "a");
    std::vector<char> held(64 * 1024);
    const ssize_t n = ::read(fd, held.data(), held.size());
    ASSERT_GT(n, 0);
    fs::rename(root / "c", root / "d");
    touch(root / "d/b/f");
    translator->feed(held.data(), size_t(n), now);
    readAll();
    EXPECT_EQ(lines.back(), "CREATE d/b/f");
    EXPECT_EQ(misfits, "");
    EXPECT_EQ(picture, disk());
}

} // namespace
