/*
 * Checks how the program starts, closes and answers its command line, first in process and then as
 * a real child process. The in-process tests share a fixture that writes configuration files into
 * a temporary folder and joins a Monitor to a recording window and a fake change service. A test
 * builds a Startup from arguments, calls FormCreate and reads the outcome from the window's
 * messages, the live log, the error list and the timer; closing goes through FormCloseQuery and
 * then FormDestroy. The tests that use QProcess run the built program in a chosen environment and
 * judge it by exit status, output and files.
 */
#include "app/Startup.h"

#include "FakeChangeService.h"
#include "RecordingView.h"
#include "TestUtil.h"
#include "base/Errors.h"
#include "config/Configuration.h"
#include "core/Monitor.h"
#include "core/StartFailure.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using dirvane::app::Startup;
using dirvane::core::LineColor;
using dirvane::core::MessageKind;
using dirvane::core::Monitor;

namespace {

using Message = dirvane::test::RecordingView::Message;

// The same object is given to the monitor as its view and to Startup as its window, so a test
// reads the effects of both in one place.
class FakeWindow : public dirvane::test::RecordingView, public dirvane::ui::StartupView
{
public:
    // Keeps the calls in order instead of the last value, so a test can tell a lone true from true
    // followed by false.
    std::vector<bool> dropTarget;
    // A counter and not a flag, because the timer test must notice a second trip to the tray.
    int trayCount = 0;

    void setDropTarget(bool accept) override { dropTarget.push_back(accept); }
    void sendToTray() override { ++trayCount; }
};

// Expected messages are compared as whole vectors, so their number and order count too: a file
// without a folder, started with /s, must give Incompatible first and NoFolder second.
const Message Incompatible {dirvane::core::MessageKind::Error, "Configuration file incompatible"};
const Message NoFolder {dirvane::core::MessageKind::Error, "No folder selected to monitor"};
const Message TooMany {dirvane::core::MessageKind::Error, "Too many parameters"};
const Message NoIniFile {dirvane::core::MessageKind::Warning, "Ini file does not exists !"};
const Message SecondParameter {dirvane::core::MessageKind::Warning,
                               "Second parameter must be /s, can't autostart"};
const Message ThirdParameter {dirvane::core::MessageKind::Warning,
                              "Third parameter must be /m, can't start minimized"};

class StartupFixture : public testing::Test
{
protected:
    // Prepares three files: one that loads, one without a folder section, which is reported as
    // incompatible, and one naming a folder that does not exist, which ends in the error display.
    StartupFixture()
    {
        watched = QDir::cleanPath(dir.filePath("watched"));
        // The folder must exist before a configuration naming it is loaded; a path that is not
        // there is refused with "Invalid folder."
        QDir().mkpath(watched);
        good = write("good.ini",
                     "[folder]\r\npath=" + QFile::encodeName(watched)
                         + "\r\nsub=0\r\n[events]\r\nfcreate=1\r\n[actions]\r\n"
                           "popup=0\r\n");
        noFolder = write("nofolder.ini", "[events]\r\nfcreate=1\r\n[actions]\r\npopup=0\r\n");
        badFolder = write("bad.ini", "[folder]\r\npath=/no/such/folder\r\n");
        monitor.setView(&window);
        dirvane::setErrorDisplay([this](const QString &text) { errors.append(text); });
    }
    // The error display is shared by the whole process and its handler captures this fixture. It
    // is taken away here because the destructor body runs before the members, errors among them,
    // are destroyed.
    ~StartupFixture() override { dirvane::setErrorDisplay({}); }

    // Writes the bytes unchanged, so \r\n stays as given, and returns the full name. The file is
    // closed when f goes out of scope, before a caller can load it. EXPECT is used since ASSERT
    // needs a function returning void.
    QString write(const QString &name, const QByteArray &content)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }
    // Fills in the names the table uses for the files of this fixture.
    QStringList resolve(const QStringList &args) const
    {
        // The table's arguments are built before a fixture and its temporary folder exist, so they
        // hold placeholders. {"GOOD", "/s"} becomes the path of good.ini and "/s"; words that
        // match no placeholder pass through unchanged.
        QStringList out;
        for (const QString &a : args)
            out.append(a == "GOOD"           ? good
                           : a == "NOFOLDER" ? noFolder
                           : a == "BAD"      ? badFolder
                           : a == "DIR"      ? watched
                           : a == "MISSING"  ? dir.filePath("missing.ini")
                                             : a);
        return out;
    }
    // Judges by the line a load leaves in the live log, so a start-up that clears the log and
    // loads nothing counts as not loaded.
    bool loaded()
    {
        return !monitor.liveLog().lines().filter("Monitoring Configuration loaded from").isEmpty();
    }

    // Declared first and therefore destroyed last: the temporary folder is removed only after the
    // monitor and the service are gone.
    QTemporaryDir dir;
    QString watched, good, noFolder, badFolder;
    // The service and the window stand before the monitor, which is given pointers to both.
    // Members are destroyed in reverse order, so the monitor goes first; moving it up would leave
    // it with dangling pointers during teardown.
    dirvane::test::FakeChangeService service;
    FakeWindow window;
    Monitor monitor {nullptr, &service};
    QStringList errors;
};

// ---------------------------------------------------------------- the command line

struct ParamsCase
{
    // Becomes part of the test's name, so it must be unique in the table and use only letters and
    // digits, with no blanks or hyphens.
    const char *name;
    QStringList args;
    std::vector<Message> messages;
    // The three flags are independent: the row "incompatibleFile" expects no load and no
    // monitoring, yet an armed timer.
    bool loaded;
    bool monitoring;
    bool timerArmed;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParamsCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ParamsCase &c, std::ostream *out)
{
    *out << c.name;
}

class ReadAndRunParams : public StartupFixture, public testing::WithParamInterface<ParamsCase>
{
};

TEST_P(ReadAndRunParams, FollowsTheTable)
{
    const ParamsCase &c = GetParam();
    Startup startup(monitor, window, resolve(c.args));
    // No event loop runs between this call and the checks, so the timer can be armed but cannot
    // fire; that is why the tray count must still be 0 even with /m.
    startup.FormCreate();
    EXPECT_EQ(window.messages, c.messages);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    EXPECT_EQ(loaded(), c.loaded);
    EXPECT_EQ(monitor.monitoring(), c.monitoring);
    EXPECT_EQ(startup.tmr1().isActive(), c.timerArmed);
    EXPECT_EQ(window.trayCount, 0) << "the tray waits for the event loop";
}

// The rows go through the arguments by position. The first is taken as a file name whatever it
// looks like, so "/s" alone gives the missing-file warning. The second must be exactly "/s": "/S",
// "-s" and "/s " still load the file but do not start. A wrong third argument leaves the start in
// force and only the timer unarmed. With four arguments nothing is loaded, although the first
// three would be valid.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadAndRunParams,
    testing::Values(
        ParamsCase {"none", {}, {}, false, false, false},
        ParamsCase {"fileOnly", {"GOOD"}, {}, true, false, false},
        ParamsCase {"start", {"GOOD", "/s"}, {}, true, true, false},
        ParamsCase {"startAndTray", {"GOOD", "/s", "/m"}, {}, true, true, true},
        ParamsCase {"capitalS", {"GOOD", "/S"}, {SecondParameter}, true, false, false},
        ParamsCase {"hyphenS", {"GOOD", "-s"}, {SecondParameter}, true, false, false},
        ParamsCase {"sWithBlank", {"GOOD", "/s "}, {SecondParameter}, true, false, false},
        ParamsCase {
            "wrongThirdAfterStart", {"GOOD", "/s", "/M"}, {ThirdParameter}, true, true, false},
        ParamsCase {"fourArguments", {"GOOD", "/s", "/m", "/m"}, {TooMany}, false, false, false},
        ParamsCase {"folderAsFile", {"DIR", "/s", "/m"}, {NoIniFile}, false, false, false},
        ParamsCase {"missingFile", {"MISSING"}, {NoIniFile}, false, false, false},
        ParamsCase {"switchFirst", {"/s"}, {NoIniFile}, false, false, false},
        // The load's complaint does not stop the command line: the start is tried and fails on
        // its own check, and the window still goes to the tray.
        ParamsCase {"incompatibleFile",
                    {"NOFOLDER", "/s", "/m"},
                    {Incompatible, NoFolder},
                    false,
                    false,
                    true}),
    [](const testing::TestParamInfo<ParamsCase> &info) { return std::string(info.param.name); });

TEST_F(StartupFixture, ErrorDuringFormCreateGoesToTheErrorDisplayAndEndsIt)
{
    // Both switches are given on purpose: the checks below show that the failed load also stops
    // the start and the tray timer, unlike the incompatible file in the table.
    Startup startup(monitor, window, {badFolder, "/s", "/m"});
    startup.FormCreate();
    EXPECT_EQ(errors, QStringList {"Invalid folder."});
    EXPECT_TRUE(window.messages.empty());
    EXPECT_FALSE(monitor.monitoring());
    EXPECT_FALSE(startup.tmr1().isActive());
    EXPECT_EQ(window.dropTarget, std::vector<bool> {true});
    // The whole list is compared, which rules out a "loaded from" line as well as start lines.
    EXPECT_EQ(monitor.liveLog().lines(), QStringList {"Dirvane 2.3"});
}

TEST_F(StartupFixture, FormCreateStartsTheLogWithTheBlackTitleLine)
{
    // A line that must be gone afterwards: the title has to come first, not merely be appended.
    monitor.liveLog().AddLine(u"left over");
    // Set to the opposite of what is expected at the end, so the two last checks cannot pass on
    // default values.
    monitor.PopupEnabled = monitor.LogEnabled = true;
    Startup startup(monitor, window, {good, "/s"});
    startup.FormCreate();

    const QStringList lines = monitor.liveLog().lines();
    // Title, load and start make at least three lines. ASSERT stops here on a shorter list, before
    // first() and last() are called on what might be empty.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), "Dirvane 2.3");
    EXPECT_EQ(monitor.liveLog().color(0), LineColor::Black);
    EXPECT_EQ(lines.filter("loaded from").size(), 1);
    EXPECT_TRUE(lines.last().contains("Dirvane Monitor started Monitoring folder: watched"))
        << lines.last().toStdString();
    EXPECT_EQ(monitor.liveLog().color(lines.size() - 1), LineColor::Green);
    EXPECT_FALSE(monitor.PopupEnabled);
    EXPECT_FALSE(monitor.LogEnabled);
}

TEST_F(StartupFixture, TimerSendsTheWindowToTheTrayOnce)
{
    Startup startup(monitor, window, {good, "/s", "/m"});
    startup.FormCreate();
    // Read before the test shortens the interval, as this is the only check of the real one-second
    // delay.
    EXPECT_EQ(startup.tmr1().interval(), 1000);
    ASSERT_TRUE(startup.tmr1().isActive());
    // Driven fast: firing once does not depend on the interval, and a second firing shows up
    // within a few of its intervals instead of a second's wait.
    startup.tmr1().setInterval(1);
    ASSERT_TRUE(dirvane::test::waitUntil([&] { return window.trayCount > 0; }, 5000));
    EXPECT_FALSE(startup.tmr1().isActive());
    // A probe timer of the same interval fires many times meanwhile; the start-up timer does not
    // fire again.
    int probeTicks = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] { ++probeTicks; });
    probe.start();
    ASSERT_TRUE(dirvane::test::waitUntil([&] { return probeTicks >= 20; }, 5000));
    EXPECT_EQ(window.trayCount, 1);
}

// ---------------------------------------------------------------- shutdown

TEST_F(StartupFixture, ClosingWhileMonitoringStopsTheWatcherWithoutStopLines)
{
    const QString logFile = dir.filePath("events.log");
    write("with-log.ini",
          "[folder]\r\npath=" + QFile::encodeName(watched)
              + "\r\n[events]\r\nfcreate=1\r\n[actions]\r\nlog=" + QFile::encodeName(logFile)
              + "\r\n");
    Startup startup(monitor, window, {dir.filePath("with-log.ini"), "/s"});
    startup.FormCreate();
    ASSERT_TRUE(monitor.monitoring());
    // Taken after the start, so the start lines are already in it; an equal list after closing
    // means that stopping added nothing.
    const QStringList linesBefore = monitor.liveLog().lines();
    // The file is opened and closed inside the lambda. A failed open gives an empty array, which
    // the next check refuses; otherwise two empty contents would compare equal and prove nothing.
    const QByteArray logBefore = [&] {
        QFile f(logFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(logBefore.isEmpty());
    const QString caption = monitor.btn1Caption();

    EXPECT_TRUE(startup.FormCloseQuery());
    EXPECT_FALSE(monitor.monitoring());
    EXPECT_EQ(service.liveCount(), 0);
    EXPECT_EQ(monitor.liveLog().lines(), linesBefore);
    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), logBefore);
    EXPECT_EQ(monitor.btn1Caption(), caption);

    startup.FormDestroy();
    // Over the whole life the window is told twice: accept drops at creation, refuse them by the
    // end.
    EXPECT_EQ(window.dropTarget, (std::vector<bool> {true, false}));
}

TEST_F(StartupFixture, ClosingWhileIdleLeavesTheWatcherAlone)
{
    // Startup can also be built from a list of QByteArray, as the test on names does, so the empty
    // list has to name its type.
    Startup startup(monitor, window, QStringList());
    startup.FormCreate();
    EXPECT_TRUE(startup.FormCloseQuery());
    // Both counters stay at zero: closing an idle monitor neither registers nor releases anything.
    EXPECT_EQ(service.registerCount(), 0);
    EXPECT_EQ(service.deregisterCount(), 0);
}

// ---------------------------------------------------------------- names that are not UTF-8

// Linux names are bytes: a set-up whose file, folder, log and program names are not valid UTF-8
// reaches each of them through every route, and Save writes the same bytes back.
TEST_F(StartupFixture, NamesThatAreNotUtf8KeepTheirBytesOnEveryRoute)
{
    // Paths are joined as bytes because a QString cannot be relied on to carry them: \xff never
    // occurs in UTF-8, and \xe9 needs two continuation bytes that are absent here. When changing a
    // name, keep a to f and digits from directly following the escape, as C++ would read them as
    // part of the number.
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray folder = root + "/w\xe9";
    const QByteArray out = root + "/out\xff";
    const QByteArray log = out + "/l\xe9g.txt";
    const QByteArray program = out + "/r\xe9n";
    const QByteArray ran = root + "/ran.txt";
    const QByteArray config = root + "/c\xe9.ini";
    const QByteArray saved = root + "/s\xe9.ini";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(out.constData(), 0755), 0);
    // Uses the system calls directly so that the name reaches the kernel unconverted. An ASSERT in
    // here leaves only the lambda; the test itself carries on.
    auto writeBytes = [](const QByteArray &name, const QByteArray &content, mode_t mode) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        ::close(fd);
    };
    auto exists = [](const QByteArray &name) {
        struct stat st
        {
        };
        return ::stat(name.constData(), &st) == 0;
    };
    // The script appends its first argument to ran.txt, so a second run would show up as an extra
    // line in the last check. Mode 0755 makes it executable.
    writeBytes(program, "#!/bin/sh\necho \"$1\" >> '" + ran + "'\n", 0755);
    writeBytes(config,
               "[folder]\r\npath=" + folder + "\r\nsub=0\r\n[events]\r\nfcreate=1\r\n[actions]\r\n"
                   + "exec=" + program + "\r\nlog=" + log + "\r\narguments=1\r\nargindex=0\r\n",
               0644);

    Startup startup(monitor, window, QList<QByteArray> {config, "/s"});
    startup.FormCreate();
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty vector.
    ASSERT_TRUE(window.messages.empty()) << window.messages.front().text.toStdString();
    ASSERT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    ASSERT_TRUE(monitor.monitoring());
    // The service is a fake, so the creation is handed to the monitor's handler directly, with a
    // name that is not valid UTF-8 either.
    dirvane::watch::TShellItem created {folder + "/n\xe9w"};
    monitor.ShNotify1FileCreate(&monitor.ShNotify1(), &created);
    // The launched program runs on its own; the results are read only after it has ended, or
    // ran.txt might not be there yet.
    ASSERT_TRUE(dirvane::test::waitUntil([&] { return !monitor.lnchr1().Busy(); }));
    monitor.btn1Click();
    dirvane::config::SaveToIni(monitor, saved);
    // A second monitor starts without any settings from the first, so what it holds after loading
    // can only have come through the saved file.
    Monitor reloaded {nullptr, &service};
    dirvane::config::LoadFromIni(reloaded, saved);

    // The outcomes are gathered first and then checked with EXPECT, so one broken route does not
    // hide the others and is reported by its label.
    const struct
    {
        const char *route;
        bool reached;
    } cases[] = {
        {"command line: the file was loaded", loaded()},
        {"path: the folder selected", dirvane::core::itemPathBytes(monitor.selectedFolder()) == folder},
        {"log: the setting", monitor.logPathBytes() == log},
        {"log: the file written", exists(log)},
        {"exec: the setting", monitor.programPathBytes() == program},
        {"exec: the program ran with the created file's name", exists(ran)},
        {"save: the file written under its name", exists(saved)},
        {"load back: folder", dirvane::core::itemPathBytes(reloaded.selectedFolder()) == folder},
        {"load back: log", reloaded.logPathBytes() == log},
        {"load back: exec", reloaded.programPathBytes() == program},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(c.reached) << c.route;
    QFile ranFile(QFile::decodeName(ran));
    // A missing file is already reported by the "exec" row above, so it is passed over here. The
    // final \n comes from the script's echo.
    if (ranFile.open(QIODevice::ReadOnly)) {
        EXPECT_EQ(ranFile.readAll(), folder + "/n\xe9w\n");
    }
}

// ---------------------------------------------------------------- --help and --version

TEST(InfoOptions, OnlyAsFirstArgument)
{
    EXPECT_EQ(dirvane::app::infoOptionText({"--version"}),
              QString("dirvane (Dirvane) 2.3\n"
                      "Copyright (C) 2026 Dirvane developers\n"
                      "License GPLv3+: GNU GPL version 3 or later "
                      "<https://gnu.org/licenses/gpl.html>.\n"
                      "This is free software: you are free to change and redistribute it.\n"
                      "There is NO WARRANTY, to the extent permitted by law.\n"));
    // Later arguments do not matter once the first is an information option; the loop below covers
    // the refusals: no argument, second place, a single hyphen and capitals.
    EXPECT_TRUE(dirvane::app::infoOptionText({"--help", "x"})->startsWith("Usage: dirvane"));
    for (const QStringList &args : {QStringList {}, QStringList {"cfg.ini", "--help"},
                                    QStringList {"-help"}, QStringList {"--HELP"}})
        EXPECT_FALSE(dirvane::app::infoOptionText(args)) << args.join(' ').toStdString();
}

TEST(InfoOptions, ProgramAnswersWithoutADisplay)
{
    for (const char *option : {"--help", "--version"}) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb"); // a window system would be needed and fail
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(DIRVANE_PROGRAM), {QString::fromLatin1(option)});
        ASSERT_TRUE(program.waitForFinished(30000)) << option;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << option;
        EXPECT_EQ(program.exitCode(), 0) << option;
        // The whole output is compared, so a stray line on standard output would fail the test as
        // well.
        EXPECT_EQ(program.readAllStandardOutput(),
                  dirvane::app::infoOptionText({QString::fromLatin1(option)})->toUtf8());
    }
}

// Without any display the window cannot open: one line that says so and points to --no-window,
// and the exit code of the table, instead of Qt's abort.
TEST(InfoOptions, WindowWithoutADisplayEndsWithOneLine)
{
    // The empty string stands for QT_QPA_PLATFORM not being set, which leaves the choice to Qt;
    // "wayland;xcb" is a list that Qt tries in order.
    for (const char *platform : {"", "xcb", "wayland;xcb"}) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        // With WAYLAND_DISPLAY unset, a Wayland client still looks for a default socket in the
        // runtime folder. Pointing to a folder that does not exist keeps a developer's own session
        // from being found.
        env.insert("XDG_RUNTIME_DIR", QDir::tempPath() + "/no-such-runtime-folder");
        if (*platform)
            env.insert("QT_QPA_PLATFORM", platform);
        else
            env.remove("QT_QPA_PLATFORM");
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(DIRVANE_PROGRAM), {});
        ASSERT_TRUE(program.waitForFinished(30000)) << platform;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << platform;
        EXPECT_EQ(program.exitCode(),
                  dirvane::core::startFailure(dirvane::core::StartFailure::NoDisplay).exitCode)
            << platform;
        const QByteArray err = program.readAllStandardError();
        // Counting line ends makes extra output from Qt about its platform plugins a failure too.
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.contains("no display")) << err.toStdString();
        EXPECT_TRUE(err.contains("dirvane --no-window CONFIGURATION-FILE")) << err.toStdString();
    }
}

} // namespace

// The window ended by SIGTERM (a logout, systemctl stop): while it keeps a picture of the watched
// tree it ends as closing it does and saves the picture; without one the signal ends it as
// always.
TEST(WindowProgram, SIGTERMSavesThePictureOnlyWhenOneIsKept)
{
    for (const bool catchUp : {true, false}) {
        SCOPED_TRACE(catchUp ? "catchup=1" : "no options");
        QTemporaryDir dir;
        const QString watched = dir.path() + "/w";
        const QString log = dir.path() + "/events.log";
        QDir().mkpath(watched);
        QFile ini(dir.path() + "/s.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[folder]\r\npath=" + QFile::encodeName(watched)
                  + "\r\nsub=1\r\n[events]\r\nfcreate=1\r\n[actions]\r\nlog="
                  + QFile::encodeName(log) + "\r\n"
                  + (catchUp ? "[options]\r\ncatchup=1\r\n" : ""));
        // Closing flushes the text to disk before the child process reads it.
        ini.close();
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Gives each pass its own state folder, so pictures from the other pass or from the user's
        // own account cannot be counted.
        env.insert("XDG_STATE_HOME", dir.path() + "/state");
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(DIRVANE_PROGRAM), {ini.fileName(), "/s"});
        ASSERT_TRUE(program.waitForStarted(10000));
        // The file below is made only after the log shows that monitoring has begun; made earlier,
        // its creation might not be reported as an event.
        ASSERT_TRUE(dirvane::test::waitUntil([&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("Start monitoring");
        }, 20000));
        QFile made(watched + "/made.txt");
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.close();
        // The signal is held back until the creation is logged, so the program is known to have
        // seen made.txt before it is told to end.
        ASSERT_TRUE(dirvane::test::waitUntil([&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) && f.readAll().contains("made.txt");
        }, 20000));
        ::kill(pid_t(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(20000));
        // If the program never created the folder, entryList gives an empty list, which is what
        // the pass without the option expects.
        const QStringList pictures
            = QDir(dir.path() + "/state/dirvane").entryList({"*.picture"}, QDir::Files);
        if (catchUp) {
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), 0);
            // Must stop the test on a wrong count, since pictures[0] is read next.
            ASSERT_EQ(pictures.size(), 1);
            QFile p(dir.path() + "/state/dirvane/" + pictures[0]);
            ASSERT_TRUE(p.open(QIODevice::ReadOnly));
            EXPECT_TRUE(p.readAll().contains("made.txt")) << "saved as monitoring stopped";
        } else {
            // QProcess reports a process ended by a signal as CrashExit, so here it means that
            // SIGTERM kept its default effect.
            EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);
            EXPECT_TRUE(pictures.isEmpty());
        }
    }
}
