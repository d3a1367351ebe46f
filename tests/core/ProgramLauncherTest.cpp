#include "CoreFixture.h"

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dirvane;
using namespace dirvane::core;
using dirvane::test::MonitorFixture;
using dirvane::test::waitUntil;

namespace {

class LauncherFixture : public MonitorFixture
{
protected:
    QString script(const QString &name, const QByteArray &body, bool executable = true)
    {
        const QString file = makeFile(name, body);
        QFile::setPermissions(file,
                              executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                         : QFile::ReadOwner | QFile::WriteOwner);
        return file;
    }
    static bool processGone(qint64 pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }
    static QList<QByteArray> lines(const QByteArray &content)
    {
        QList<QByteArray> l = content.split('\n');
        if (!l.isEmpty() && l.last().isEmpty())
            l.removeLast();
        return l;
    }
};

} // namespace

TEST_F(LauncherFixture, HowEachKindOfFileIsStarted)
{
    const QByteArray exe = QFile::encodeName(script("run", "#!/bin/sh\n"));
    const QByteArray sh = QFile::encodeName(script("plain.sh", "#!/bin/sh\necho\n", false));
    const QByteArray env
        = QFile::encodeName(script("env.py", "#!  /usr/bin/env python3 -u \r\nprint()\n", false));
    const QByteArray text = QFile::encodeName(script("notes.txt", "hello\n", false));
    const QByteArray bare = QFile::encodeName(script("bare", "#!\n", false));
    QDir(dir.path()).mkdir("folder");
    const QByteArray folder = bytes("folder");
    const QList<QByteArray> args {"a b", "\"q\""};

    const struct
    {
        const char *name;
        QByteArray file;
        LaunchCommand::Kind kind;
        QList<QByteArray> argv;
    } cases[] = {
        {"executable", exe, LaunchCommand::Direct, {exe, "a b", "\"q\""}},
        {"script", sh, LaunchCommand::Interpreter, {"/bin/sh", sh, "a b", "\"q\""}},
        {"interpreter argument",
         env,
         LaunchCommand::Interpreter,
         {"/usr/bin/env", "python3 -u", env, "a b", "\"q\""}},
        {"document: opener takes the file alone", text, LaunchCommand::Opener, {"xdg-open", text}},
        {"no interpreter named", bare, LaunchCommand::Opener, {"xdg-open", bare}},
        {"folder", folder, LaunchCommand::Opener, {"xdg-open", folder}},
        {"missing", bytes("nothing-here"), LaunchCommand::Missing, {}},
        {"empty", QByteArray(), LaunchCommand::Missing, {}},
        // The system would read only "run" and start a program the path does not name.
        {"NUL in the name", exe + QByteArray("\0.txt", 5), LaunchCommand::Missing, {}},
    };
    for (const auto &c : cases) {
        const LaunchCommand command = resolveLaunchCommand(c.file, args);
        EXPECT_EQ(command.kind, c.kind) << c.name;
        EXPECT_EQ(command.argv, c.argv) << c.name;
        if (c.kind != LaunchCommand::Missing) {
            EXPECT_EQ(command.program, c.argv.first()) << c.name;
        }
    }
}

// Arguments go as a vector: blanks, quotes, "$(...)" and a line break reach the program as they
// are, one argument each; the environment passes through.
TEST_F(LauncherFixture, ArgumentVectorReachesTheProgramUnchanged)
{
    const QString out = path("out.txt");
    ::setenv("DIRVANE_LAUNCH_PROBE", "probe value", 1);
    for (bool executable : {true, false}) {
        QFile::remove(out);
        const QString prog
            = script(executable ? "args-x" : "args.sh",
                     "#!/bin/sh\n{ echo \"$DIRVANE_LAUNCH_PROBE\"; for a in \"$@\"; do "
                     "printf '[%s]\\n' \"$a\"; done; } > '"
                         + QFile::encodeName(out) + "'\n",
                     executable);
        ProgramLauncher launcher;
        launcher.setFileName(QFile::encodeName(prog));
        launcher.setParameters(
            {"ignored text", {"with blank", "\"quoted\"", "$(touch pwned)", "", "two\nlines"}});
        launcher.Launch();
        ASSERT_TRUE(launcher.Busy());
        ASSERT_TRUE(waitUntil([&] { return !launcher.Busy(); }));
        EXPECT_EQ(launcher.ExitCode(), 0);
        EXPECT_EQ(readAll(out),
                  "probe value\n[with blank]\n[\"quoted\"]\n[$(touch pwned)]\n[]\n[two\nlines]\n")
            << (executable ? "direct" : "interpreter");
    }
    EXPECT_FALSE(QFileInfo::exists("pwned"));
    EXPECT_FALSE(QFileInfo::exists(path("pwned")));
    ::unsetenv("DIRVANE_LAUNCH_PROBE");
}

TEST_F(LauncherFixture, MissingFileOrEmptyNameStartsNothing)
{
    ProgramLauncher launcher;
    launcher.setFileName(bytes("no-such-program"));
    launcher.Launch();
    EXPECT_FALSE(launcher.Busy());
    EXPECT_EQ(launcher.LastError(), ENOENT);

    launcher.setFileName({});
    launcher.Launch();
    EXPECT_FALSE(launcher.Busy());
}

// One program at a time: requests while it runs are ignored; after its end the next request
// starts it again.
TEST_F(LauncherFixture, RequestsWhileBusyAreIgnored)
{
    const QString prog
        = script("wait",
                 "#!/bin/sh\necho started >> '" + bytes("runs.txt") + "'\nwhile [ ! -e '"
                     + bytes("go") + "' ]; do sleep 0.01; done\n");
    ProgramLauncher launcher;
    launcher.setFileName(QFile::encodeName(prog));
    launcher.Launch();
    ASSERT_TRUE(launcher.Busy());
    const qint64 pid = launcher.ProcessId();
    launcher.Launch();
    launcher.Launch();
    EXPECT_EQ(launcher.ProcessId(), pid);

    makeFile("go");
    ASSERT_TRUE(waitUntil([&] { return !launcher.Busy(); }));
    EXPECT_EQ(lines(readAll(path("runs.txt"))).size(), 1);

    QFile::remove(path("go"));
    launcher.Launch();
    ASSERT_TRUE(launcher.Busy());
    EXPECT_NE(launcher.ProcessId(), pid);
    makeFile("go");
    ASSERT_TRUE(waitUntil([&] { return !launcher.Busy(); }));
    EXPECT_EQ(lines(readAll(path("runs.txt"))).size(), 2);
}

// The end of a program counts only once it has been handed back to the owning thread: until
// that thread processes events, the launcher stays busy, and the child has been reaped.
TEST_F(LauncherFixture, BusyUntilTheEndIsHandedBackAndNoZombieRemains)
{
    ProgramLauncher launcher;
    int finished = 0;
    QObject::connect(&launcher, &ProgramLauncher::finished, [&](int code) {
        EXPECT_FALSE(launcher.Busy());
        EXPECT_EQ(code, 3);
        ++finished;
    });
    launcher.setFileName(QFile::encodeName(script("quick", "#!/bin/sh\nexit 3\n")));
    launcher.Launch();
    const qint64 pid = launcher.ProcessId();
    ASSERT_GT(pid, 0);
    // No event processing here: the watch thread reaps, but the hand-back must wait.
    QDeadlineTimer deadline(5000);
    while (!processGone(pid) && !deadline.hasExpired())
        QThread::msleep(1);
    ASSERT_TRUE(processGone(pid)) << "child not reaped";
    EXPECT_TRUE(launcher.Busy());
    EXPECT_EQ(finished, 0);

    ASSERT_TRUE(waitUntil([&] { return !launcher.Busy(); }));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(launcher.ExitCode(), 3);
}

TEST_F(LauncherFixture, ChildInheritsNoDescriptorOfOurs)
{
    const QString marker = makeFile("marker.txt");
    // Deliberately without O_CLOEXEC, as a careless library might open one.
    const int leaky = ::open(QFile::encodeName(marker).constData(), O_RDONLY);
    ASSERT_GE(leaky, 0);
    const QString out = path("fds.txt");
    ProgramLauncher launcher;
    launcher.setFileName(
        QFile::encodeName(script("fds",
                                 "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done > '"
                                     + QFile::encodeName(out) + "'\n")));
    launcher.Launch();
    ASSERT_TRUE(waitUntil([&] { return !launcher.Busy(); }));
    ::close(leaky);
    const QByteArray listed = readAll(out);
    EXPECT_TRUE(listed.contains("fds.txt")) << listed.toStdString();
    EXPECT_FALSE(listed.contains("marker.txt")) << listed.toStdString();
}

// A launcher destroyed while its program runs leaves the program running; the program is still
// reaped when it ends, and nothing is handed back to the dead launcher.
TEST_F(LauncherFixture, DestroyedWhileBusy)
{
    qint64 pid = 0;
    {
        ProgramLauncher launcher;
        launcher.setFileName(QFile::encodeName(script(
            "wait", "#!/bin/sh\nwhile [ ! -e '" + bytes("go") + "' ]; do sleep 0.01; done\n")));
        launcher.Launch();
        pid = launcher.ProcessId();
        ASSERT_GT(pid, 0);
    }
    EXPECT_FALSE(processGone(pid));
    makeFile("go");
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); }));
}

// Two reports while the program of the first still runs: one process, two program lines in the
// live log and in the log file.
TEST_F(LauncherFixture, SecondReportWhileProgramRunsStartsNothingButIsRecorded)
{
    const QString prog
        = script("wait",
                 "#!/bin/sh\necho \"$1\" >> '" + bytes("runs.txt") + "'\nwhile [ ! -e '"
                     + bytes("go") + "' ]; do sleep 0.01; done\n");
    monitor.setProgramPath(prog);
    monitor.setLogPath(path("log.txt"));
    monitor.ExecEnabled = monitor.LogEnabled = monitor.ArgsEnabled = true;
    monitor.checkArgument(0);
    const qsizetype from = monitor.liveLog().count();
    watch::TShellItem a {bytes("a b.txt")}, b {bytes("c.txt")};
    monitor.ShNotify1FileCreate(&monitor.ShNotify1(), &a);
    monitor.ShNotify1FileCreate(&monitor.ShNotify1(), &b);

    const QString line1 = "Program: " + prog + " \"" + path("a b.txt") + "\" ,Executed at "
        + dirvane::test::FixedStamp;
    const QString line2 = "Program: " + prog + " \"" + path("c.txt") + "\" ,Executed at "
        + dirvane::test::FixedStamp;
    const QStringList live = logSince(from);
    ASSERT_EQ(live.size(), 4);
    EXPECT_EQ(live[1], "R " + line1);
    EXPECT_EQ(live[3], "R " + line2);
    const QByteArray file = readAll(path("log.txt"));
    EXPECT_TRUE(file.contains((line1 + "\r\n").toUtf8()));
    EXPECT_TRUE(file.contains((line2 + "\r\n").toUtf8()));

    makeFile("go");
    ASSERT_TRUE(waitUntil([&] { return !monitor.lnchr1().Busy(); }));
    EXPECT_EQ(readAll(path("runs.txt")), QFile::encodeName(path("a b.txt")) + "\n");

    // After the end, the next report starts it again.
    monitor.ShNotify1FileCreate(&monitor.ShNotify1(), &b);
    ASSERT_TRUE(waitUntil([&] { return !monitor.lnchr1().Busy(); }));
    EXPECT_EQ(lines(readAll(path("runs.txt"))).size(), 2);
}

// While the popup waits, the event loop runs: a program that ended meanwhile is handed back, so
// the next report can start it again.
TEST_F(LauncherFixture, PopupLetsTheEndOfTheProgramThrough)
{
    monitor.setProgramPath(script("quick", "#!/bin/sh\necho run >> '" + bytes("runs.txt") + "'\n"));
    monitor.ExecEnabled = monitor.PopupEnabled = true;
    bool idleInsidePopup = false;
    view.whilePopupOpen
        = [&] { idleInsidePopup = waitUntil([&] { return !monitor.lnchr1().Busy(); }); };
    watch::TShellItem a {bytes("a.txt")};
    monitor.ShNotify1FileCreate(&monitor.ShNotify1(), &a);
    EXPECT_TRUE(idleInsidePopup);
    monitor.ShNotify1FileCreate(&monitor.ShNotify1(), &a);
    ASSERT_TRUE(waitUntil([&] { return !monitor.lnchr1().Busy(); }));
    EXPECT_EQ(lines(readAll(path("runs.txt"))).size(), 2);
}

// An executable without a "#!" line is a list of shell commands: the system refuses it with
// ENOEXEC, and the launcher hands it to /bin/sh as the shell and execvp do.
TEST_F(LauncherFixture, ScriptWithoutInterpreterLineRunsInTheShell)
{
    const QString out = path("out.txt");
    const QByteArray prog = QFile::encodeName(script(
        "plain-commands",
        "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + QFile::encodeName(out) + "'\n"));
    ProgramLauncher launcher;
    launcher.setFileName(prog);
    launcher.setParameters({"\"a b\"", {"a b", "$(x)"}});
    launcher.Launch();
    EXPECT_EQ(launcher.LastError(), 0);
    ASSERT_TRUE(launcher.Busy());
    ASSERT_TRUE(waitUntil([&] { return !launcher.Busy(); }));
    EXPECT_EQ(launcher.ExitCode(), 0);
    EXPECT_EQ(readAll(out), "[a b]\n[$(x)]\n");
}

// At the process limit the watch thread cannot be had: the program has started all the same, so
// it is watched from the event loop, reaped when it ends, busy ends with it, and the error box
// tells why, after the report's own lines.
TEST_F(LauncherFixture, NoWatchThreadStillReapsTheChildAndEndsBusy)
{
    monitor.lnchr1().setThreadStarter([](std::function<void()>) {
        throw std::system_error(EAGAIN, std::generic_category(), "thread");
    });
    const QString prog = script(
        "wait", "#!/bin/sh\nwhile [ ! -e '" + bytes("go") + "' ]; do sleep 0.01; done\nexit 4\n");
    monitor.setProgramPath(prog);
    monitor.ExecEnabled = true;
    const qsizetype from = monitor.liveLog().count();
    watch::TShellItem a {bytes("a.txt")};
    monitor.ShNotify1FileCreate(&monitor.ShNotify1(), &a);
    ASSERT_EQ(logSince(from).size(), 2) << "the report writes its program line";
    ProgramLauncher &launcher = monitor.lnchr1();
    const qint64 pid = launcher.ProcessId();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(launcher.Busy());
    EXPECT_TRUE(errors.empty());

    ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors,
              std::vector<std::string> {("Cannot watch the started program " + prog
                                         + ": Resource temporarily unavailable.")
                                            .toStdString()});
    EXPECT_TRUE(launcher.Busy()) << "the program still runs";

    makeFile("go");
    ASSERT_TRUE(waitUntil([&] { return !launcher.Busy(); }));
    EXPECT_EQ(launcher.ExitCode(), 4);
    EXPECT_TRUE(processGone(pid)) << "reaped, no zombie left";
}

// A file only the desktop's opener can open (a script with neither "#!" nor the execute bit):
// the opener takes the file alone, so the program line claims no argument and the live log says
// once, at the first such event of the run, that the argument is left out.
TEST_F(LauncherFixture, FileForTheDesktopOpenerGetsNoArgumentAndTheLiveLogSaysSo)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("bin"));
    const QString opened = path("opened.txt");
    script("bin/xdg-open",
           "#!/bin/sh\nprintf '[%s]' \"$@\" >> '" + QFile::encodeName(opened) + "'\necho >> '"
               + QFile::encodeName(opened) + "'\n");
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(path("bin")) + ":" + oldPath);
    const QString prog = script("commands", "echo hello\n", false);
    monitor.setProgramPath(prog);
    monitor.setLogPath(path("log.txt"));
    monitor.ExecEnabled = monitor.LogEnabled = monitor.ArgsEnabled = true;
    monitor.checkArgument(0);
    const qsizetype from = monitor.liveLog().count();
    watch::TShellItem a {bytes("a.txt")}, b {bytes("b.txt")};
    monitor.ShNotify1FileCreate(&monitor.ShNotify1(), &a);
    ASSERT_TRUE(waitUntil([&] { return !monitor.lnchr1().Busy(); }));
    monitor.ShNotify1FileCreate(&monitor.ShNotify1(), &b);
    ASSERT_TRUE(waitUntil([&] { return !monitor.lnchr1().Busy(); }));
    qputenv("PATH", oldPath);

    const QString line = "Program: " + prog + " ,Executed at " + dirvane::test::FixedStamp;
    const QStringList live = logSince(from);
    ASSERT_EQ(live.size(), 5) << live.join('\n').toStdString();
    EXPECT_EQ(live[1], "N " + dirvane::test::FixedStamp + " " + prog
                  + " can only be opened by the desktop's opener, which takes no argument: it "
                    "is opened without one");
    EXPECT_EQ(live[2], "R " + line);
    EXPECT_EQ(live[4], "R " + line);
    const QByteArray file = readAll(path("log.txt"));
    EXPECT_EQ(file.count((line + "\r\n").toUtf8()), 2) << file.toStdString();
    EXPECT_EQ(readAll(opened), "[" + QFile::encodeName(prog) + "]\n[" + QFile::encodeName(prog)
                  + "]\n");
}
