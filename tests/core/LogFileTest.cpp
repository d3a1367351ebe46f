#include "CoreFixture.h"

#include <QDir>
#include <QFileInfo>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dirvane;
using namespace dirvane::core;
using dirvane::test::FixedStamp;
using dirvane::test::FixedTime;
using dirvane::test::MonitorFixture;

// --- Live log ------------------------------------------------------------------------------------

TEST(LiveLog, LinesTakeTheCurrentColourAndColourOperationsAddNothing)
{
    LiveLog log;
    int added = 0, cleared = 0;
    QObject::connect(&log, &LiveLog::lineAdded, [&](qsizetype line) { EXPECT_EQ(line, added++); });
    QObject::connect(&log, &LiveLog::cleared, [&] {
        ++cleared;
        added = 0;
    });

    log.setCurrentColor(TLineColor::Green);
    log.AddLine(u"one");
    log.AddLine(u"two");
    log.setCurrentColor(TLineColor::Red);
    EXPECT_EQ(log.count(), 2);
    log.AddLine(QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\x81 \xe2\x82\xac"));
    log.AddLine(u"");

    EXPECT_EQ(log.lines(),
              (QStringList {"one", "two",
                            QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\x81 \xe2\x82\xac"), ""}));
    EXPECT_EQ(log.color(0), TLineColor::Green);
    EXPECT_EQ(log.color(1), TLineColor::Green);
    EXPECT_EQ(log.color(2), TLineColor::Red);
    EXPECT_EQ(added, 4);

    log.Clear();
    EXPECT_EQ(log.count(), 0);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(log.currentColor(), TLineColor::Red);
    log.AddLine(u"after");
    EXPECT_EQ(log.text(0), "after");
}

TEST(LiveLog, ColourValues)
{
    EXPECT_EQ(lineColorRgb(TLineColor::Black), 0x000000u);
    EXPECT_EQ(lineColorRgb(TLineColor::Green), 0x008000u);
    EXPECT_EQ(lineColorRgb(TLineColor::Blue), 0x0000FFu);
    EXPECT_EQ(lineColorRgb(TLineColor::Red), 0xFF0000u);
}

// Lines are packed into blocks; lines at block edges and lines larger than a block stay whole.
TEST(LiveLog, ManyLinesAndHugeLinesStayIntact)
{
    LiveLog log;
    const QString huge(3 * 1024 * 1024 / 2, QChar(0x20AC)); // 4.5 MB in UTF-8
    for (int i = 0; i < 60000; ++i) {
        log.setCurrentColor(TLineColor(i % 4));
        log.AddLine(QStringLiteral("line %1 %2").arg(i).arg(QString(i % 97, 'x')));
        if (i == 30000)
            log.AddLine(huge);
    }
    ASSERT_EQ(log.count(), 60001);
    for (int i : {0, 1, 17, 9999, 29999, 30000, 40000, 59999}) {
        const qsizetype line = i > 30000 ? i + 1 : i;
        EXPECT_EQ(log.text(line), QStringLiteral("line %1 %2").arg(i).arg(QString(i % 97, 'x')));
        EXPECT_EQ(log.color(line), TLineColor(i % 4));
    }
    EXPECT_EQ(log.text(30001), huge);
    EXPECT_EQ(log.color(30001), TLineColor(30000 % 4));
}

TEST_F(MonitorFixture, ResetLiveLogLeavesTheBlackTitleLine)
{
    monitor.RedLineColor();
    monitor.AddLine("old");
    monitor.ResetLiveLog();
    EXPECT_EQ(logSince(), QStringList {"K Dirvane 2.3"});
    EXPECT_EQ(monitor.liveLog().currentColor(), TLineColor::Black);
}

// --- Time stamp ----------------------------------------------------------------------------------

TEST(TimeStamp, MidnightShowsTheDateAlone)
{
    const struct
    {
        const char *when;
        std::time_t t;
        const char *text;
    } cases[] = {
        {"midnight", 1709596800, "03/05/24"},
        {"one second later", 1709596801, "03/05/24 00:00:01"},
        {"a second before", 1709596799, "03/04/24 23:59:59"},
        {"noon", 1709596800 + 12 * 3600, "03/05/24 12:00:00"},
        {"one minute past", 1709596860, "03/05/24 00:01:00"},
    };
    for (const auto &c : cases) {
        dirvane::test::useFixedClock(c.t);
        EXPECT_EQ(TimeStamp(), QLatin1String(c.text)) << c.when;
    }
    setClock({});
}

TEST(TimeStamp, MillisecondsDoNotMatterAndEachCallReadsTheClock)
{
    dirvane::test::useFixedClock();
    auto t = std::chrono::system_clock::from_time_t(1709596800) + std::chrono::milliseconds(999);
    setClock([&] { return t; });
    EXPECT_EQ(TimeStamp(), "03/05/24"); // 00:00:00.999 counts as midnight
    t += std::chrono::milliseconds(1);
    EXPECT_EQ(TimeStamp(), "03/05/24 00:00:01");
    t += std::chrono::hours(1);
    EXPECT_EQ(TimeStamp(), "03/05/24 01:00:01");
    setClock({});
}

// --- Log file ------------------------------------------------------------------------------------

namespace {
int openDescriptors()
{
    int n = 0;
    QDir fds("/proc/self/fd");
    n = int(fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
    return n;
}
} // namespace

TEST_F(MonitorFixture, WriteToLogDoesNothingWhileLogIsOff)
{
    monitor.setLogPath(path("missing/log.txt"));
    monitor.WriteToLog("line");
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
    EXPECT_FALSE(QFileInfo::exists(path("cut.log")));
}

TEST_F(MonitorFixture, WriteToLogCreatesThenAppendsOneCrLfLineEach)
{
    monitor.LogEnabled = true;
    monitor.setLogPath(path("log.txt"));
    monitor.WriteToLog("first");
    EXPECT_EQ(readAll(path("log.txt")), "first\r\n");

    makeFile("kept.txt", "earlier content without end");
    monitor.setLogPath(path("kept.txt"));
    monitor.WriteToLog(QString::fromUtf8("second \xe2\x82\xac"));
    monitor.WriteToLog("");
    EXPECT_EQ(readAll(path("kept.txt")), "earlier content without endsecond \xe2\x82\xac\r\n\r\n");

    // Deleted between two lines: the next line creates it anew.
    QFile::remove(path("log.txt"));
    monitor.setLogPath(path("log.txt"));
    monitor.WriteToLog("third");
    EXPECT_EQ(readAll(path("log.txt")), "third\r\n");
}

TEST_F(MonitorFixture, WriteToLogErrorsCarryTheirCodeAndText)
{
    makeFile("file.txt");
    QDir(dir.path()).mkdir("folder");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    const struct
    {
        const char *name;
        QString logPath;
        int code;
        const char *text;
    } cases[] = {
        {"missing folder", path("missing/log.txt"), 3, "Invalid filename"},
        {"a file as folder", path("file.txt/log.txt"), 3, "Invalid filename"},
        {"empty path", QString(), 3, "Invalid filename"},
        {"a folder as log", path("folder"), 5, "File access denied"},
        // Opening a pipe that nobody reads used to hang the window for good.
        {"a pipe nobody reads", path("pipe"), ENXIO, "I/O error 6"},
        // open() would stop at the NUL and append to cut.log, a file the path does not name.
        {"a NUL in the name", path("cut.log") + QChar(u'\0') + "/x.log", 3, "Invalid filename"},
    };
    monitor.LogEnabled = true;
    const int fdsBefore = openDescriptors();
    for (const auto &c : cases) {
        monitor.setLogPath(c.logPath);
        try {
            monitor.WriteToLog("line");
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EInOutError &e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.name;
            EXPECT_EQ(e.Message(), QLatin1String(c.text)) << c.name;
        }
    }
    EXPECT_EQ(openDescriptors(), fdsBefore);
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
    EXPECT_FALSE(QFileInfo::exists(path("cut.log")));
}

TEST_F(MonitorFixture, WriteToLogOnAReadOnlyFileIsAccessDenied)
{
    QString file = makeFile("readonly.txt", "keep");
    QFile::setPermissions(file, QFile::ReadOwner);
    if (::geteuid() == 0) {
        // Root writes to read-only files; a read-only kernel attribute refuses even root.
        file = "/sys/kernel/notes";
        if (!QFileInfo::exists(file))
            GTEST_SKIP() << "running as root without a read-only file to try";
    }
    monitor.LogEnabled = true;
    monitor.setLogPath(file);
    EXPECT_FALSE(guarded([&] { monitor.WriteToLog("line"); }));
    EXPECT_EQ(errors, std::vector<std::string> {"File access denied."});
    if (::geteuid() != 0) {
        EXPECT_EQ(readAll(file), "keep");
    }
}

TEST_F(MonitorFixture, WriteToLogErrorReachesTheDisplayWithAFullStop)
{
    monitor.LogEnabled = true;
    monitor.setLogPath(path("folder-missing/log.txt"));
    EXPECT_FALSE(guarded([&] { monitor.WriteToLog("line"); }));
    EXPECT_EQ(errors, std::vector<std::string> {"Invalid filename."});
}

TEST(EInOutError, TextsAndCodes)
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

    const struct
    {
        int err, code;
    } codes[] = {{ENOENT, 3},   {ENOTDIR, 3},  {EACCES, 5}, {EPERM, 5},
                 {EISDIR, 5},   {EROFS, 5},    {EMFILE, 4}, {ENFILE, 4},
                 {ENOSPC, 101}, {EDQUOT, 101}, {EIO, EIO},  {ETXTBSY, ETXTBSY}};
    for (const auto &c : codes)
        EXPECT_EQ(EInOutError::codeForErrno(c.err), c.code) << c.err;
}

// A full disk takes the first bytes of a line and refuses the rest. The fragment is cut off
// again, so the line written once there is room starts on a line of its own instead of being
// glued to it. A small tmpfs gives the real short write.
TEST_F(MonitorFixture, LineCutShortByAFullDiskLeavesNoFragment)
{
    const QString small = path("small");
    ASSERT_TRUE(QDir().mkpath(small));
    const QByteArray mountPoint = QFile::encodeName(small);
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct Unmount
    {
        QByteArray point;
        ~Unmount() { ::umount2(point.constData(), MNT_DETACH); }
    } unmount {mountPoint};

    // Two pages: the log fills most of the first, a filler the second.
    const QByteArray earlier = QByteArray(4088, 'x') + "\r\n";
    const QString log = small + "/log.txt";
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(earlier);
    }
    {
        QFile filler(small + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(4096, 'f'));
        ASSERT_TRUE(filler.flush());
    }
    monitor.setLogPath(log);
    monitor.LogEnabled = true;
    try {
        monitor.WriteToLog(QString(40, QLatin1Char('1')));
        FAIL() << "the disk is full";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.ErrorCode(), 101);
    }
    EXPECT_EQ(readAll(log), earlier) << "no fragment of the refused line";

    ASSERT_TRUE(QFile::remove(small + "/filler"));
    monitor.WriteToLog(QStringLiteral("next"));
    EXPECT_EQ(readAll(log), earlier + "next\r\n");
}
