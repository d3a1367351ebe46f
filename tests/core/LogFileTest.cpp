#include "CoreFixture.h"

#include <QDir>
#include <QFileInfo>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dirvane;
using namespace dirvane::core;
using dirvane::test::MonitorFixture;
using dirvane::test::TempFolderFixture;

namespace {

int openDescriptors()
{
    return int(QDir("/proc/self/fd")
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                   .size());
}

// The code and text of the error that appending a line to path raises; code 0 when none.
using Failure = std::pair<int, std::string>;
Failure appendError(const QByteArray &path, const QString &line = QStringLiteral("line"))
{
    try {
        appendLogLine(path, line);
    } catch (const EInOutError &e) {
        return {e.ErrorCode(), e.Message().toStdString()};
    }
    return {0, {}};
}

// A small tmpfs mounted at a folder for the length of a test, for the failures that only a real
// file system gives (a full disk, a read-only one). Mounting needs root; tests skip without it.
struct SmallMount
{
    QByteArray point;
    bool mounted = false;
    SmallMount(const QString &folder, unsigned long flags, const char *options)
        : point(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        mounted = ::mount("tmpfs", point.constData(), "tmpfs", flags, options) == 0;
    }
    ~SmallMount()
    {
        if (mounted)
            ::umount2(point.constData(), MNT_DETACH);
    }
};

class LogFile : public TempFolderFixture
{
};

} // namespace

TEST_F(LogFile, AppendCreatesThenAppendsOneCrLfLineEach)
{
    appendLogLine(bytes("log.txt"), "first");
    EXPECT_EQ(readAll(path("log.txt")), "first\r\n");

    makeFile("kept.txt", "earlier content without end");
    appendLogLine(bytes("kept.txt"), QString::fromUtf8("second \xe2\x82\xac"));
    appendLogLine(bytes("kept.txt"), "");
    EXPECT_EQ(readAll(path("kept.txt")), "earlier content without endsecond \xe2\x82\xac\r\n\r\n");

    // Deleted between two lines: the next line creates it anew.
    QFile::remove(path("log.txt"));
    appendLogLine(bytes("log.txt"), "third");
    EXPECT_EQ(readAll(path("log.txt")), "third\r\n");
}

// What the user reads in the error box for each way a real open fails; no descriptor is left
// open and nothing is created on the way.
TEST_F(LogFile, FailedOpenGivesTheTextOfItsCause)
{
    makeFile("file.txt");
    QDir(dir.path()).mkdir("folder");
    ASSERT_EQ(::mkfifo(bytes("pipe").constData(), 0600), 0);
    const struct
    {
        const char *name;
        QByteArray logPath;
        int code;
        const char *text;
    } cases[] = {
        {"missing folder", bytes("missing/log.txt"), 3, "Invalid filename"},
        {"a file as folder", bytes("file.txt/log.txt"), 3, "Invalid filename"},
        {"empty path", QByteArray(), 3, "Invalid filename"},
        {"a folder as log", bytes("folder"), 5, "File access denied"},
        // Opening a pipe that nobody reads used to hang the window for good.
        {"a pipe nobody reads", bytes("pipe"), ENXIO, "I/O error 6"},
        // open() would stop at the NUL and append to cut.log, a file the path does not name.
        {"a NUL in the name", bytes("cut.log") + QByteArray(1, '\0') + "/x.log", 3,
         "Invalid filename"},
    };
    const int fdsBefore = openDescriptors();
    for (const auto &c : cases)
        EXPECT_EQ(appendError(c.logPath), Failure(c.code, c.text)) << c.name;
    EXPECT_EQ(openDescriptors(), fdsBefore);
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
    EXPECT_FALSE(QFileInfo::exists(path("cut.log")));
}

TEST_F(LogFile, ReadOnlyFileOrFileSystemIsAccessDenied)
{
    QString file = makeFile("readonly.txt", "keep");
    QFile::setPermissions(file, QFile::ReadOwner);
    if (::geteuid() == 0) {
        // Root writes to read-only files; a read-only kernel attribute refuses even root.
        file = "/sys/kernel/notes";
        if (!QFileInfo::exists(file))
            GTEST_SKIP() << "running as root without a read-only file to try";
    }
    EXPECT_EQ(appendError(QFile::encodeName(file)), Failure(5, "File access denied"));
    if (::geteuid() != 0) {
        EXPECT_EQ(readAll(file), "keep");
    }

    SmallMount readOnly(path("ro"), MS_RDONLY, "size=8k");
    if (!readOnly.mounted)
        GTEST_SKIP() << "cannot mount a read-only tmpfs here: " << std::strerror(errno);
    EXPECT_EQ(appendError(QFile::encodeName(path("ro/log.txt"))), Failure(5, "File access denied"));
}

// With every descriptor the process may have in use, the log cannot be opened: the user is told
// so rather than given a number.
TEST_F(LogFile, NoDescriptorLeftIsTooManyOpenFiles)
{
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // The lowest free descriptor number: with the limit there, no new descriptor fits.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = before;
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto error = appendError(bytes("log.txt"));
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_EQ(error, Failure(4, "Too many open files"));
}

TEST(EInOutError, TextsOfTheCodes)
{
    const struct
    {
        int code;
        const char *text;
    } texts[] = {{2, "File not found"},
                 {3, "Invalid filename"},
                 {4, "Too many open files"},
                 {5, "File access denied"},
                 {100, "Read beyond end of file"},
                 {101, "Disk full"},
                 {106, "Invalid numeric input"},
                 {32, "I/O error 32"},
                 {0, "I/O error 0"}};
    for (const auto &t : texts)
        EXPECT_EQ(EInOutError(t.code).Message(), QLatin1String(t.text)) << t.code;
}

// A full disk takes the first bytes of a line and refuses the rest. The fragment is cut off
// again, so the line written once there is room starts on a line of its own instead of being
// glued to it. A small tmpfs gives the real short write.
TEST_F(LogFile, LineCutShortByAFullDiskLeavesNoFragment)
{
    SmallMount small(path("small"), 0, "size=8k");
    if (!small.mounted)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);

    // Two pages: the log fills most of the first, a filler the second.
    const QByteArray earlier = QByteArray(4088, 'x') + "\r\n";
    const QString log = path("small/log.txt");
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    {
        QFile filler(path("small/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(4096, 'f'));
        ASSERT_TRUE(filler.flush());
    }
    EXPECT_EQ(appendError(QFile::encodeName(log), QString(40, QLatin1Char('1'))),
              Failure(101, "Disk full"));
    EXPECT_EQ(readAll(log), earlier) << "no fragment of the refused line";

    ASSERT_TRUE(QFile::remove(path("small/filler")));
    appendLogLine(QFile::encodeName(log), QStringLiteral("next"));
    EXPECT_EQ(readAll(log), earlier + "next\r\n");
}

// --- WriteToLog: the monitor's switch and path in front of the writer -------------------------

// With the switch off nothing is written, also where a line would have been written fine, and
// nothing is raised where it would have failed.
TEST_F(MonitorFixture, WriteToLogDoesNothingWhileLogIsOff)
{
    makeFile("kept.txt", "earlier");
    for (const QString &log : {path("new.txt"), path("kept.txt"), path("missing/log.txt")}) {
        monitor.setLogPath(log);
        EXPECT_NO_THROW(monitor.WriteToLog("line")) << log.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path("new.txt")));
    EXPECT_EQ(readAll(path("kept.txt")), "earlier");
}

// The path is read from the settings at every write: a changed path takes the next line.
TEST_F(MonitorFixture, WriteToLogWritesToThePathOfTheMoment)
{
    monitor.LogEnabled = true;
    monitor.setLogPath(path("one.txt"));
    monitor.WriteToLog("first");
    monitor.setLogPath(path("two.txt"));
    monitor.WriteToLog("second");
    EXPECT_EQ(readAll(path("one.txt")), "first\r\n");
    EXPECT_EQ(readAll(path("two.txt")), "second\r\n");
}

TEST_F(MonitorFixture, WriteToLogErrorReachesTheDisplayWithAFullStop)
{
    monitor.LogEnabled = true;
    monitor.setLogPath(path("folder-missing/log.txt"));
    EXPECT_FALSE(guarded([&] { monitor.WriteToLog("line"); }));
    EXPECT_EQ(errors, std::vector<std::string> {"Invalid filename."});
}
