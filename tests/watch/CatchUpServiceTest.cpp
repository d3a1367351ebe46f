// Catching up on real folders: the inotify service keeps the picture while it watches, and the
// next registration tells what was changed in between.
#include "ServiceBackend.h"
#include "TestUtil.h"
#include "WatchNames.h"
#include "watch/PictureStore.h"
#include "watch/ShellNotification.h"
#include "watch/linux/InotifyService.h"

#include <QTemporaryDir>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dirvane::watch;
using dirvane::test::codeName;
using dirvane::test::OnFanotify;
using dirvane::test::SuiteBackend;
using dirvane::test::whyServiceCannotRun;
using dirvane::test::noticeName;
using dirvane::test::TreeKinds;
using dirvane::test::waitUntil;
namespace fs = std::filesystem;

namespace {

void write(const fs::path &p, const std::string &text = "x")
{
    std::ofstream(p, std::ios::app) << text;
}

// The watched folder w, the state folder s (XDG_STATE_HOME), and a service whose deliveries are
// collected here. Built with DIRVANE_TEST_FANOTIFY, the same tests run on the fanotify service.
class CatchUpService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const std::string why = whyServiceCannotRun(QByteArray::fromStdString(root.string()));
            !why.empty())
            GTEST_SKIP() << why;
    }

    CatchUpService()
    {
        service.forceBackend(SuiteBackend);
        base = fs::path(tmp.path().toStdString());
        root = base / "w";
        fs::create_directories(root);
        m_state = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString((base / "s").string()));
        service.setDelivery([this](NotifyReceiver *, uint32_t, std::vector<ChangeNotification> b) {
            std::lock_guard lock(m_lock);
            for (auto &n : b)
                m_seen.push_back(std::move(n));
        });
    }
    ~CatchUpService() override
    {
        if (m_state.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", m_state);
    }

    uint32_t watch(bool catchUp = true, uint32_t mask = TreeKinds)
    {
        RegistrationOptions options;
        options.catchUp = catchUp;
        const uint32_t id = service.registerNotification(nullptr, mask, rootBytes(), true, options);
        EXPECT_NE(id, 0u);
        EXPECT_TRUE(service.waitUntilWatching(id, 20000));
        return id;
    }
    // A run that sees the tree as it is and saves its picture when it stops.
    void runOnce()
    {
        service.deregisterNotification(watch());
        clear();
    }
    QByteArray rootBytes() const { return QByteArray::fromStdString(root.string()); }
    QByteArray picture() const { return picturePath(rootBytes(), true, {}); }

    std::string relative(const QByteArray &path) const
    {
        const std::string p = path.toStdString(), r = root.string();
        return p == r ? "." : p.rfind(r + '/', 0) == 0 ? p.substr(r.size() + 1) : p;
    }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(m_lock);
        std::vector<std::string> lines;
        for (const auto &n : m_seen) {
            if (n.notice)
                continue;
            std::string line = codeName(n.eventCode) + ' ' + relative(n.list1.value_or(""));
            if (n.list2)
                line += " -> " + relative(*n.list2);
            lines.push_back(line);
        }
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
    void clear()
    {
        std::lock_guard lock(m_lock);
        m_seen.clear();
    }
    // The registration's first deliveries (the notice and what it caught up) have come.
    void waitForNotice()
    {
        EXPECT_TRUE(waitUntil([&] { return !notices().empty(); }, 10000));
    }
    // Whatever was told is told once: a start after the last stop finds nothing to catch up.
    void expectNextStartFindsNothing()
    {
        clear();
        const uint32_t next = watch();
        waitForNotice();
        EXPECT_EQ(notices(), std::vector<std::string> {"caught up none"});
        EXPECT_TRUE(seen().empty()) << ::testing::PrintToString(seen());
        service.deregisterNotification(next);
    }

    QTemporaryDir tmp;
    fs::path base;
    fs::path root;
    InotifyService service;

    // A window's watcher on a service of its own (the fixture's hands its deliveries to no
    // watcher), watching root with catching up; what it shows is recorded.
    struct Window
    {
        Window(CatchUpService &test, InotifyService &own)
            : watcher(nullptr, &own)
        {
            const auto line = [&test](const char *what, TShellItem *item) {
                return std::string(what) + ' ' + test.relative(item->ItemIdList().value_or(""));
            };
            watcher.OnFileCreate = [this, line](TCustomShellNotification *, TShellItem *item) {
                shown.push_back(line("CREATE", item));
            };
            watcher.OnFolderCreate = [this, line](TCustomShellNotification *, TShellItem *item) {
                shown.push_back(line("MKDIR", item));
            };
            RegistrationOptions options;
            options.catchUp = true;
            options.backend = SuiteBackend;
            watcher.setRegistrationOptions(options);
            watcher.setWatchItemIdList(test.rootBytes());
            watcher.setWatchSubFolders(true);
        }
        bool start(InotifyService &own)
        {
            watcher.setActive(true);
            return watcher.Registered() && own.waitUntilWatching(watcher.RegistrationId(), 20000);
        }
        // Takes in what the service has handed over without showing any of it, as a window
        // does whose event loop is held up (a handler that blocks, the end of the session).
        bool takeInUnshown(int count)
        {
            for (int tries = 0; tries < 2000; ++tries) {
                QCoreApplication::sendPostedEvents(watcher.NotifyWindow(),
                                                   NotifyReceiver::ShellNotifyMessage);
                if (watcher.pendingCount() >= count)
                    return true;
                ::usleep(5000);
            }
            return false;
        }

        TShellNotification watcher;
        std::vector<std::string> shown;
    };

private:
    QByteArray m_state;
    std::mutex m_lock;
    std::vector<ChangeNotification> m_seen;
};

TEST_F(CatchUpService, AFirstRunSaysThereIsNoPictureYetAndKeepsOne)
{
    write(root / "a");
    const uint32_t id = watch();
    waitForNotice();
    EXPECT_EQ(notices(), std::vector<std::string> {"no earlier picture"});
    EXPECT_TRUE(seen().empty());
    EXPECT_TRUE(fs::exists(picture().toStdString()));
    service.deregisterNotification(id);
}

TEST_F(CatchUpService, EachKindOfChangeMadeWhileOffIsReportedInOrder)
{
    fs::create_directories(root / "a");
    fs::create_directories(root / "d");
    write(root / "a/x");
    write(root / "b");
    write(root / "d/f");
    write(root / "g");
    write(root / "m");
    runOnce();

    fs::remove(root / "b");
    fs::rename(root / "d", root / "e");
    fs::rename(root / "m", root / "a/m");
    fs::create_directories(root / "n");
    write(root / "n/new");
    write(root / "a/x", "more");
    ::chmod((root / "g").c_str(), 0600);

    const uint32_t id = watch();
    waitForNotice();
    EXPECT_TRUE(waitUntil([&] { return seen().size() >= 7; }, 10000));
    EXPECT_EQ(
        seen(),
        (std::vector<std::string> {"DELETE b", "RENAMEFOLDER d -> e", "RENAMEITEM m -> a/m",
                                   "MKDIR n", "CREATE n/new", "UPDATEITEM g", "UPDATEITEM a/x"}));
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0], "caught up 7");
    // Told once: a second start finds nothing new.
    service.deregisterNotification(id);
    expectNextStartFindsNothing();
}

TEST_F(CatchUpService, AFolderWhoseModeChangedIsAFolderChange)
{
    fs::create_directories(root / "d/e");
    runOnce();
    ::chmod((root / "d/e").c_str(), 0700);
    const uint32_t id = watch();
    waitForNotice();
    EXPECT_TRUE(waitUntil([&] { return !seen().empty(); }, 10000));
    EXPECT_EQ(seen(), std::vector<std::string> {"UPDATEDIR d/e"});
    service.deregisterNotification(id);
    // Changed while monitoring, it is told then and kept so: the next start has nothing.
    clear();
    const uint32_t live = watch();
    waitForNotice();
    ::chmod((root / "d/e").c_str(), 0750);
    EXPECT_TRUE(waitUntil([&] { return !seen().empty(); }, 10000));
    service.deregisterNotification(live);
    expectNextStartFindsNothing();
}

TEST_F(CatchUpService, AFolderReplacedByAFile)
{
    fs::create_directories(root / "d");
    write(root / "d/f");
    runOnce();
    fs::remove_all(root / "d");
    write(root / "d");
    const uint32_t id = watch();
    waitForNotice();
    EXPECT_TRUE(waitUntil([&] { return seen().size() >= 3; }, 10000));
    EXPECT_EQ(seen(), (std::vector<std::string> {"DELETE d/f", "RMDIR d", "CREATE d"}));
    service.deregisterNotification(id);
}

TEST_F(CatchUpService, RenamesChainedWhileOffAreOneRenameEach)
{
    write(root / "a");
    write(root / "p");
    write(root / "q", "other");
    runOnce();
    fs::rename(root / "a", root / "b");
    fs::rename(root / "b", root / "c");
    // p takes q's name after q moved on: q's rename comes first.
    fs::rename(root / "q", root / "r");
    fs::rename(root / "p", root / "q");
    const uint32_t id = watch();
    waitForNotice();
    EXPECT_TRUE(waitUntil([&] { return seen().size() >= 3; }, 10000));
    EXPECT_EQ(
        seen(),
        (std::vector<std::string> {"RENAMEITEM a -> c", "RENAMEITEM q -> r", "RENAMEITEM p -> q"}));
    service.deregisterNotification(id);
}

TEST_F(CatchUpService, APictureThatDoesNotReadBackWholeIsNeverTrusted)
{
    struct Damage
    {
        const char *why;
        std::function<void(const std::string &)> apply;
    };
    const std::vector<Damage> damages {
        {"cut short", [](const std::string &p) { fs::resize_file(p, fs::file_size(p) / 2); }},
        {"written by another version of Dirvane",
         [](const std::string &p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(8);
             f.put(char(PictureVersion + 1));
         }},
        {"its checksum does not match",
         [](const std::string &p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(40);
             f.put('\x7f');
         }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.why);
        write(root / "kept");
        runOnce();
        fs::remove(root / "kept");
        damage.apply(picture().toStdString());
        const uint32_t id = watch();
        waitForNotice();
        ASSERT_EQ(notices().size(), 1u);
        EXPECT_NE(notices()[0].find("picture not whole (" + std::string(damage.why) + ")"),
                  std::string::npos)
            << notices()[0];
        EXPECT_TRUE(seen().empty()); // nothing caught up from a picture not trusted
        service.deregisterNotification(id);
        clear();
    }
}

// Whatever the kernel had not handed over yet when monitoring stopped is told then or at the
// next start, and only once: a file made or renamed right before each stop, no pause between.
TEST_F(CatchUpService, AChangeRightBeforeTheStopIsToldExactlyOnce)
{
    runOnce();
    for (int i = 0; i < 20; ++i) {
        const uint32_t id = watch();
        write(root / ("f" + std::to_string(i)));
        if (i > 0)
            fs::rename(root / ("f" + std::to_string(i - 1)), root / ("g" + std::to_string(i - 1)));
        service.deregisterNotification(id);
    }
    const uint32_t id = watch();
    waitForNotice();
    const std::vector<std::string> lines = seen();
    for (int i = 0; i < 20; ++i) {
        const std::string f = "f" + std::to_string(i), g = "g" + std::to_string(i);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "CREATE " + f), 1) << f;
        if (i < 19) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "RENAMEITEM " + f + " -> " + g), 1)
                << f;
        }
    }
    service.deregisterNotification(id);
}

// A run killed between two saves of its picture: what it made after the last one is reported at
// the next start (a second time, as it was reported live), never lost.
TEST_F(CatchUpService, KilledBetweenTwoSavesLosesNothing)
{
    runOnce();
    const std::string picturePathText = picture().toStdString();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the kill ends this process: no test framework code runs here.
        InotifyService own;
        own.setPictureSaveInterval(100);
        own.setDelivery([](NotifyReceiver *, uint32_t, std::vector<ChangeNotification>) {});
        RegistrationOptions options;
        options.catchUp = true;
        const uint32_t id
            = own.registerNotification(nullptr, TreeKinds, rootBytes(), true, options);
        if (id == 0 || !own.waitUntilWatching(id, 20000))
            ::_exit(2);
        const auto savedWith = [&](const char *name) {
            for (int tries = 0; tries < 400; ++tries) {
                TreePicture p;
                QByteArray why;
                if (loadPicture(QByteArray::fromStdString(picturePathText), &p, &why)
                    == PictureLoad::Whole)
                    for (const PictureItem &item : p.items)
                        if (p.name(item) == name)
                            return true;
                ::usleep(10000);
            }
            return false;
        };
        write(root / "one");
        if (!savedWith("one"))
            ::_exit(3);
        write(root / "two");
        if (!savedWith("two"))
            ::_exit(4);
        write(root / "three");
        ::kill(::getpid(), SIGKILL);
        ::_exit(5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    const uint32_t id = watch();
    waitForNotice();
    EXPECT_TRUE(waitUntil([&] { return !seen().empty(); }, 10000));
    EXPECT_EQ(seen(), std::vector<std::string> {"CREATE three"});
    service.deregisterNotification(id);
}

// After the kernel's queue overflowed and the tree was listed again, the picture is saved at
// once: the rescan told what the lost records would have, and a crash must not tell it again.
TEST_F(CatchUpService, APictureIsSavedAfterAnOverflowsRescan)
{
    if (OnFanotify)
        GTEST_SKIP() << "the fanotify service's queue has no bound to overflow";
    const uint32_t id = watch();
    waitForNotice();
    service.setReaderPaused(id, true);
    const long files = 20000; // more records than the kernel's queue holds by default
    for (long i = 0; i < files; ++i)
        ::close(::open((root / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644));
    service.setReaderPaused(id, false);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto lines = seen();
            return std::find(lines.begin(), lines.end(), "UPDATEDIR .") != lines.end();
        },
        60000));
    EXPECT_TRUE(waitUntil(
        [&] {
            TreePicture p;
            QByteArray why;
            return loadPicture(picture(), &p, &why) == PictureLoad::Whole
                && p.items.size() == size_t(files);
        },
        20000));
    service.deregisterNotification(id);
}

// A file system mounted while watching is in the picture as its mount point shows it: the next
// start, with it still mounted, has nothing to tell (the folder it covers is not taken for gone).
TEST_F(CatchUpService, AFileSystemMountedWhileWatchingIsWhatThePictureHolds)
{
    const fs::path inner = root / "m";
    fs::create_directories(inner);
    write(inner / "below");
    runOnce();
    const uint32_t id = watch(true, TreeKinds | SHCNE_MEDIAINSERTED);
    waitForNotice();
    if (::mount("dirvane-test", inner.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
    struct Unmount
    {
        fs::path point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount {inner};
    EXPECT_TRUE(waitUntil([&] { return !seen().empty(); }, 10000)); // the media line
    write(inner / "on-it");
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto lines = seen();
            return std::find(lines.begin(), lines.end(), "CREATE m/on-it") != lines.end();
        },
        10000))
        << ::testing::PrintToString(seen());
    service.deregisterNotification(id);
    expectNextStartFindsNothing();
}

// Changes the service told while monitoring, but that the window had not shown when it stopped:
// the picture saved then holds them already, so only what it keeps beside them can tell them.
enum class Shown { Never, AfterTheStop, BeforeTheStop };
struct UnshownCase
{
    const char *name;
    Shown shown;
    std::vector<std::string> notices; // of the next start
    std::vector<std::string> next;
};

void PrintTo(const UnshownCase &c, std::ostream *out)
{
    *out << c.name;
}

class UnshownAtTheStop : public CatchUpService, public testing::WithParamInterface<UnshownCase>
{
};

TEST_P(UnshownAtTheStop, IsReportedAtTheNextStartAndOnlyThen)
{
    const UnshownCase &c = GetParam();
    runOnce();
    const std::vector<std::string> made {"CREATE a", "CREATE b", "MKDIR d"};
    {
        InotifyService own;
        Window window(*this, own);
        ASSERT_TRUE(window.start(own));
        write(root / "a");
        write(root / "b");
        fs::create_directories(root / "d");
        if (c.shown == Shown::BeforeTheStop) {
            ASSERT_TRUE(waitUntil([&] { return window.shown.size() == made.size(); }, 10000));
        } else {
            ASSERT_TRUE(window.takeInUnshown(int(made.size())));
        }
        window.watcher.setActive(false);
        if (c.shown == Shown::AfterTheStop) {
            // Reported after the stop line, as a window goes on showing what it holds.
            ASSERT_TRUE(waitUntil([&] { return window.shown.size() == made.size(); }, 10000));
        }
        EXPECT_EQ(window.shown, c.shown == Shown::Never ? std::vector<std::string> {} : made);
    }
    const uint32_t id = watch();
    waitForNotice();
    EXPECT_TRUE(waitUntil([&] { return seen().size() >= c.next.size(); }, 10000));
    EXPECT_EQ(notices(), c.notices);
    EXPECT_EQ(seen(), c.next);
    service.deregisterNotification(id);
    // Told once: the start after that has nothing left.
    expectNextStartFindsNothing();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnshownAtTheStop,
    testing::Values(UnshownCase {"NeverShown",
                                 Shown::Never,
                                 {"not shown before 3", "caught up none"},
                                 {"CREATE a", "CREATE b", "MKDIR d"}},
                    UnshownCase {"ShownAfterTheStop", Shown::AfterTheStop, {"caught up none"}, {}},
                    UnshownCase {
                        "ShownBeforeTheStop", Shown::BeforeTheStop, {"caught up none"}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// Killed right after a save made while changes waited to be shown: they are in that picture,
// and reported at the next start; shown before the kill, they are not reported again.
TEST_F(CatchUpService, KilledAfterASaveWithChangesNotShownLosesNone)
{
    for (const bool shownFirst : {false, true}) {
        SCOPED_TRACE(shownFirst ? "shown before the kill" : "not shown");
        runOnce();
        const std::string picturePathText = picture().toStdString();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only the kill ends this process: no test framework code runs here.
            InotifyService own;
            own.setPictureSaveInterval(100);
            Window window(*this, own);
            if (!window.start(own))
                ::_exit(2);
            const auto saved = [&](bool withNoneUnshown) {
                TreePicture p;
                QByteArray why;
                if (loadPicture(QByteArray::fromStdString(picturePathText), &p, &why)
                    != PictureLoad::Whole)
                    return false;
                for (const PictureItem &item : p.items)
                    if (p.name(item) == "one")
                        return !withNoneUnshown || p.journal.empty();
                return false;
            };
            write(root / "one");
            for (int tries = 0; tries < 1000; ++tries) {
                if (shownFirst)
                    QCoreApplication::processEvents();
                else
                    QCoreApplication::sendPostedEvents(window.watcher.NotifyWindow(),
                                                       NotifyReceiver::ShellNotifyMessage);
                if ((!shownFirst || window.shown.size() == 1) && saved(shownFirst))
                    ::kill(::getpid(), SIGKILL);
                ::usleep(5000);
            }
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        const uint32_t id = watch();
        waitForNotice();
        if (!shownFirst) {
            EXPECT_TRUE(waitUntil([&] { return !seen().empty(); }, 10000));
            EXPECT_EQ(notices(),
                      (std::vector<std::string> {"not shown before 1", "caught up none"}));
            EXPECT_EQ(seen(), std::vector<std::string> {"CREATE one"});
        } else {
            EXPECT_EQ(notices(), std::vector<std::string> {"caught up none"});
            EXPECT_TRUE(seen().empty());
        }
        service.deregisterNotification(id);
        clear();
        fs::remove(root / "one");
    }
}

// A chmod of the watched folder itself while not monitoring is told as a live one is: a change
// of the folder.
TEST_F(CatchUpService, TheWatchedFoldersOwnModeIsCompared)
{
    ::chmod(root.c_str(), 0755);
    runOnce();
    ::chmod(root.c_str(), 0700);
    const uint32_t id = watch();
    waitForNotice();
    EXPECT_TRUE(waitUntil([&] { return !seen().empty(); }, 10000));
    EXPECT_EQ(seen(), std::vector<std::string> {"UPDATEDIR ."});
    EXPECT_EQ(notices(), std::vector<std::string> {"caught up 1"});
    // The live one, for the same words; kept as told, so the next start has nothing.
    clear();
    ::chmod(root.c_str(), 0750);
    EXPECT_TRUE(waitUntil([&] { return !seen().empty(); }, 10000));
    EXPECT_EQ(seen(), std::vector<std::string> {"UPDATEDIR ."});
    service.deregisterNotification(id);
    expectNextStartFindsNothing();
}

TEST_F(CatchUpService, WithNowhereToKeepAPictureTheNoticeSaysSo)
{
    const QByteArray home = qgetenv("HOME");
    qunsetenv("XDG_STATE_HOME");
    qunsetenv("HOME");
    const uint32_t id = watch();
    qputenv("HOME", home);
    waitForNotice();
    EXPECT_EQ(notices(), std::vector<std::string> {"no place for a picture"});
    service.deregisterNotification(id);
}

TEST_F(CatchUpService, WithoutTheOptionNothingIsKeptOrSaid)
{
    write(root / "a");
    const uint32_t id = watch(false);
    write(root / "b");
    EXPECT_TRUE(waitUntil([&] { return !seen().empty(); }, 10000));
    service.deregisterNotification(id);
    EXPECT_TRUE(notices().empty());
    EXPECT_FALSE(fs::exists(base / "s"));
}

} // namespace
