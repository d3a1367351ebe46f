#include "CoreFixture.h"
#include "core/LogPlacement.h"

#include <QDir>
#include <cstring>
#include <sys/mount.h>

using namespace dirvane;
using namespace dirvane::core;
using dirvane::test::FixedStamp;

namespace {

using dirvane::test::controlName;

const Control SettingsControls[] = {
    Control::tv1,   Control::chk1,  Control::chk2,  Control::chk3,  Control::chk4,  Control::chk5,
    Control::chk6,  Control::chk7,  Control::chk8,  Control::chk9,  Control::chk10, Control::chk11,
    Control::chk12, Control::chk13, Control::chk14, Control::chk15, Control::chk16, Control::chk17,
    Control::chk18, Control::edt1,  Control::edt2,  Control::cbb1,  Control::btn4,  Control::btn5,
    Control::btn6,  Control::btn7,  Control::mmoExclude, Control::mmoInclude};

class StartFixture : public dirvane::test::DataFoldersFixture
{
protected:
    bool press()
    {
        return guarded([&] { monitor.btn1Click(); });
    }
    // A start that passes the checks, with the log file outside the watched folder.
    void start(bool log = true)
    {
        monitor.selectFolder(path("Data"));
        monitor.setChecked(3, log);
        monitor.setLogPath(path("outside/run.log"));
        ASSERT_TRUE(press());
        ASSERT_TRUE(monitor.monitoring());
    }
};

struct CheckCase
{
    const char *name;
    bool folder;
    bool exec, args, log;
    const char *program;
    int argument;
    const char *logPath; // relative to the temporary folder
    std::vector<std::string> calls;
    StartFailure kind; // what a run without a window ends with
};

const CheckCase CheckCases[] = {
    {"NoFolderBeatsEverything",
     false,
     true,
     true,
     true,
     "",
     -1,
     "Data/x.log",
     {"message Error: No folder selected to monitor"}, StartFailure::NoFolder},
    {"ProgramPathBeforeArgument",
     true,
     true,
     true,
     false,
     "",
     -1,
     "",
     {"message Error: You selected to run a program on event, enter the program full path and name",
      "focus edt1"}, StartFailure::NoProgram},
    {"ArgumentMissingBlankProgramPasses",
     true,
     true,
     true,
     false,
     " ",
     -1,
     "",
     {"message Error: You selected to use arguments, select an argument from list", "focus cbb1"}, StartFailure::NoArgument},
    // With the argument and the log path both missing, the argument is asked for first.
    {"ArgumentBeforeLogPath",
     true,
     true,
     true,
     true,
     "/bin/true",
     -1,
     "",
     {"message Error: You selected to use arguments, select an argument from list", "focus cbb1"}, StartFailure::NoArgument},
    {"LogPathMissing",
     true,
     false,
     false,
     true,
     "",
     -1,
     "",
     {"message Error: You selected to write a log file on event, enter the log file full path "
      "and name",
      "focus edt2"}, StartFailure::NoLogPath},
    {"LogInsideEvenWithLogOff",
     true,
     false,
     false,
     false,
     "",
     -1,
     "Data/Logs/x.log",
     {"message Error: Log file can't be inside the monitored path", "focus edt2"}, StartFailure::LogInside},
};

class StartChecks : public StartFixture, public ::testing::WithParamInterface<CheckCase>
{
};

} // namespace

// The first failing check shows its message and moves the focus; nothing else changes.
TEST_P(StartChecks, FirstFailingCheckAloneIsReported)
{
    const CheckCase &c = GetParam();
    if (c.folder)
        monitor.selectFolder(path("Data"));
    monitor.ExecEnabled = c.exec;
    monitor.ArgsEnabled = c.args;
    monitor.LogEnabled = c.log;
    monitor.setProgramPath(c.program);
    if (c.argument >= 0)
        monitor.checkArgument(c.argument);
    if (*c.logPath)
        monitor.setLogPath(path(c.logPath));
    const qsizetype lines = monitor.liveLog().count();
    view.changed.clear();

    EXPECT_TRUE(press());
    EXPECT_EQ(view.calls, c.calls);
    EXPECT_EQ(monitor.lastRefusal(), c.kind);
    EXPECT_FALSE(monitor.monitoring());
    EXPECT_EQ(service.registerCount(), 0);
    EXPECT_EQ(monitor.liveLog().count(), lines);
    EXPECT_TRUE(view.changed.empty());
    EXPECT_EQ(monitor.btn1Caption(), "4. Start Monitoring");
}

INSTANTIATE_TEST_SUITE_P(Checks, StartChecks, ::testing::ValuesIn(CheckCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The registration's recursion is the subfolder switch's, either way: a start that forced it on
// would report (and run the program for) every change deep below a folder watched alone.
TEST_F(StartFixture, SubfolderSwitchDecidesWhetherTheRegistrationRecurses)
{
    for (const bool sub : {false, true}) {
        SCOPED_TRACE(sub ? "on" : "off");
        monitor.setChecked(1, sub);
        start();
        EXPECT_EQ(service.last().recursive, sub);
        EXPECT_EQ(monitor.ShNotify1().WatchSubFolders(), sub);
        ASSERT_TRUE(press());
        ASSERT_FALSE(monitor.monitoring());
    }
}

TEST_F(StartFixture, StartThenStopInOrder)
{
    monitor.selectFolder(path("Data"));
    monitor.setChecked(1, true);
    monitor.setChecked(5, true);
    monitor.setChecked(13, true);
    monitor.setChecked(3, true);
    monitor.setLogPath(path("outside/run.log"));
    const qsizetype from = monitor.liveLog().count();
    view.changed.clear();

    ASSERT_TRUE(press());
    ASSERT_EQ(service.registerCount(), 1);
    EXPECT_EQ(service.last().folder, bytes("Data"));
    EXPECT_TRUE(service.last().recursive);
    EXPECT_EQ(monitor.ShNotify1().NotifyEvents(),
              (watch::TShellNotifyEventsSet {watch::neFileCreate, watch::neFolderRename}));
    EXPECT_EQ(monitor.progressBarState(), ProgressBarState::pbstMarquee);
    EXPECT_TRUE(monitor.marqueeEnabled());
    EXPECT_EQ(monitor.btn1Caption(), "Stop Monitoring");
    for (Control c : SettingsControls)
        EXPECT_FALSE(monitor.isEnabled(c)) << controlName(c);
    EXPECT_TRUE(monitor.isEnabled(Control::btn1));
    ASSERT_GE(view.changed.size(), 3u);
    EXPECT_EQ(view.changed[0], "prgrsbr1");
    EXPECT_EQ(view.changed[1], "btn1");
    EXPECT_EQ(view.changed[2], "tv1"); // DisableControlls after the caption

    EXPECT_TRUE(press());
    EXPECT_FALSE(monitor.monitoring());
    EXPECT_EQ(service.liveCount(), 0);
    EXPECT_EQ(monitor.progressBarState(), ProgressBarState::pbstNormal);
    EXPECT_FALSE(monitor.marqueeEnabled());
    EXPECT_EQ(monitor.btn1Caption(), "4. Start Monitoring");

    EXPECT_EQ(logSince(from),
              (QStringList {"G " + FixedStamp + " Dirvane Monitor started Monitoring folder: Data",
                            "G " + FixedStamp + " Dirvane Monitor stopped for Folder: Data"}));
    EXPECT_EQ(readAll(path("outside/run.log")),
              ("***" + FixedStamp + " Start monitoring folder: Data***\r\n***" + FixedStamp
               + " Stop monitoring folder: Data***\r\n")
                  .toUtf8());
    EXPECT_TRUE(errors.empty());
}

TEST_F(StartFixture, StartWithNoEventSwitchWatchesTheEmptySet)
{
    start(false);
    EXPECT_TRUE(monitor.ShNotify1().NotifyEvents().empty());
    EXPECT_FALSE(QFile::exists(path("outside/run.log")));
}

// After a stop, controls follow the flags: edt1 and chk18 the program, edt2 the log, cbb1 the
// arguments; every other settings control is enabled.
TEST_F(StartFixture, StopRestoresEnabledStatesFromTheFlags)
{
    const struct
    {
        bool exec, log, args;
    } cases[]
        = {{false, false, false}, {true, false, false}, {true, true, true}, {false, true, true}};
    // The checks run at the stop too: give them what they ask for.
    monitor.setProgramPath("/bin/true");
    monitor.checkArgument(0);
    for (const auto &c : cases) {
        start(false);
        monitor.ExecEnabled = c.exec;
        monitor.LogEnabled = c.log;
        monitor.ArgsEnabled = c.args;
        ASSERT_TRUE(press());
        for (Control control : SettingsControls) {
            const std::string n = controlName(control);
            const bool expected = n == "edt1" || n == "chk18" ? c.exec
                : n == "edt2"                                 ? c.log
                : n == "cbb1"                                 ? c.args
                                                              : true;
            EXPECT_EQ(monitor.isEnabled(control), expected)
                << n << " " << c.exec << c.log << c.args;
        }
        monitor.LogEnabled = false; // the next start writes no log lines
        monitor.ExecEnabled = monitor.ArgsEnabled = false;
    }
}

// "Invalid folder" from the watcher ends the start before anything changed.
TEST_F(StartFixture, VanishedFolderEndsTheStartWithNothingChanged)
{
    monitor.selectFolder(path("Database"));
    ASSERT_TRUE(QDir(path("Database")).removeRecursively());
    const qsizetype lines = monitor.liveLog().count();
    view.changed.clear();
    EXPECT_FALSE(press());
    EXPECT_EQ(errors, std::vector<std::string> {"Invalid folder."});
    EXPECT_FALSE(monitor.monitoring());
    EXPECT_EQ(monitor.liveLog().count(), lines);
    EXPECT_TRUE(view.changed.empty());
    EXPECT_EQ(monitor.btn1Caption(), "4. Start Monitoring");
}

// A folder the change service cannot watch used to start like any other, and then nothing was
// ever reported: now the start fails with the reason, and nothing of a start is left behind.
TEST_F(StartFixture, FolderTheServiceCannotWatchIsAFailedStart)
{
    monitor.selectFolder(path("Data"));
    monitor.setChecked(3, true);
    monitor.setLogPath(path("outside/run.log"));
    service.refuse = true;
    service.refusal = QStringLiteral("Cannot monitor folder /x: permission denied; the folder "
                                     "cannot be read.");
    service.refusalCauseGiven = watch::RefusalCause::Denied;
    const qsizetype lines = monitor.liveLog().count();
    std::optional<watch::RefusalCause> cause;
    EXPECT_FALSE(guarded([&] {
        try {
            monitor.btn1Click();
        } catch (const EWatchError &e) {
            cause = e.cause();
            throw;
        }
    }));
    EXPECT_EQ(cause, watch::RefusalCause::Denied) << "a run without a window must not retry it";
    EXPECT_EQ(errors, std::vector<std::string> {service.refusal.toStdString()});
    EXPECT_FALSE(monitor.monitoring());
    EXPECT_EQ(monitor.liveLog().count(), lines);
    EXPECT_FALSE(QFile::exists(path("outside/run.log")));
    EXPECT_EQ(monitor.btn1Caption(), "4. Start Monitoring");
    for (Control control : SettingsControls) {
        if (control != Control::edt1 && control != Control::chk18 && control != Control::cbb1) {
            EXPECT_TRUE(monitor.isEnabled(control)) << controlName(control);
        }
    }

    // Without a reason from the service the box still names the folder.
    errors.clear();
    service.refusal.clear();
    EXPECT_FALSE(press());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Data"), std::string::npos) << errors[0];

    service.refuse = false;
    EXPECT_TRUE(press());
    EXPECT_TRUE(monitor.monitoring());
}

// What the service could not watch is a line of its own: not red, not an event (no popup, no
// alert, no program) and not in the log file.
TEST_F(StartFixture, WatchNoticeIsALineOfItsOwn)
{
    monitor.PopupEnabled = monitor.AlertEnabled = true;
    start(true);
    const QByteArray logBefore = readAll(path("outside/run.log"));
    const qsizetype from = monitor.liveLog().count();
    view.calls.clear();
    const watch::WatchNotice notice {watch::NoticeCause::PermissionDenied, 2, "/x/a"};
    service.deliver({watch::ChangeNotification(0, std::nullopt, std::nullopt, 0, notice)});
    ASSERT_TRUE(dirvane::test::waitUntil([&] { return monitor.liveLog().count() > from; }));
    EXPECT_EQ(logSince(from),
              QStringList {"N " + FixedStamp
                           + " Not watched (permission denied): 2 folders below the watched "
                             "folder, the first /x/a; changes inside are not reported."});
    EXPECT_EQ(monitor.liveLog().currentColor(), LineColor::Green);
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(readAll(path("outside/run.log")), logBefore);
}

// Across the real change service: a watched folder removed on disk reaches the live log as the
// notice line in the monitor's words, after the deletion that caused it, and its return as the
// second one.
TEST_F(StartFixture, WatchedFolderGoneAndBackOnDiskIsWordedByTheMonitor)
{
    core::Monitor real;
    real.setView(&view);
    ASSERT_TRUE(QDir(dir.path()).mkpath("Gone"));
    real.selectFolder(path("Gone"));
    real.setChecked(12, true); // Folder Delete
    ASSERT_TRUE(guarded([&] { real.btn1Click(); }));
    ASSERT_TRUE(real.monitoring());
    const QString shown = QString::fromUtf8(bytes("Gone"));
    ASSERT_TRUE(QDir(path("Gone")).removeRecursively());
    auto has = [&](const QString &line) { return real.liveLog().lines().contains(line); };
    const QString gone = FixedStamp + " The watched folder " + shown
        + " is gone (deleted); monitoring goes on and waits for a folder at that path.";
    ASSERT_TRUE(dirvane::test::waitUntil([&] { return has(gone); }, 10000))
        << real.liveLog().lines().join('\n').toStdString();
    const QStringList lines = real.liveLog().lines();
    const qsizetype deleted
        = lines.indexOf(FixedStamp + ": Folder delete event, folder name: " + shown);
    ASSERT_GE(deleted, 0) << lines.join('\n').toStdString();
    EXPECT_LT(deleted, lines.indexOf(gone));
    ASSERT_TRUE(QDir(dir.path()).mkpath("Gone"));
    EXPECT_TRUE(dirvane::test::waitUntil(
        [&] {
            return has(FixedStamp + " The watched folder " + shown
                       + " is there again; watching resumes. What it holds now is not reported "
                         "one by one.");
        },
        10000))
        << real.liveLog().lines().join('\n').toStdString();
    ASSERT_TRUE(guarded([&] { real.btn1Click(); }));
}

// A log file that cannot be written at the start: the error is shown, but the watcher runs and
// the controls are locked to match; at the stop the controls are unlocked all the same.
TEST_F(StartFixture, LogFailureAtStartOrStopKeepsControlsInStepWithTheWatcher)
{
    monitor.selectFolder(path("Data"));
    monitor.setChecked(3, true);
    monitor.setLogPath(path("outside/missing/run.log"));
    EXPECT_FALSE(press());
    EXPECT_EQ(errors, std::vector<std::string> {"Invalid filename."});
    EXPECT_TRUE(monitor.monitoring());
    EXPECT_EQ(monitor.btn1Caption(), "Stop Monitoring");
    EXPECT_FALSE(monitor.isEnabled(Control::chk5));

    EXPECT_FALSE(press());
    EXPECT_FALSE(monitor.monitoring());
    EXPECT_EQ(monitor.btn1Caption(), "4. Start Monitoring");
    EXPECT_TRUE(monitor.isEnabled(Control::chk5));
    EXPECT_TRUE(monitor.isEnabled(Control::edt2));
}

// The checks guard a start only: a log file that came to lie inside the watched folder while
// monitoring (its folder replaced by a link into it) does not hold the watch hostage. Stop
// ends it, unlocks the controls and writes its stop line; the next start is refused.
TEST_F(StartFixture, StopIsNeverRefusedByTheStartChecks)
{
    start();
    ASSERT_TRUE(QDir().rename(path("outside"), path("outside.old")));
    ASSERT_TRUE(QFile::link(path("Data"), path("outside")));
    const qsizetype from = monitor.liveLog().count();

    EXPECT_TRUE(press());
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(monitor.monitoring());
    EXPECT_EQ(monitor.btn1Caption(), "4. Start Monitoring");
    EXPECT_TRUE(monitor.isEnabled(Control::edt2));
    EXPECT_EQ(logSince(from),
              QStringList {"G " + FixedStamp + " Dirvane Monitor stopped for Folder: Data"});
    EXPECT_TRUE(readAll(path("Data/run.log"))
                    .endsWith(" Stop monitoring folder: Data***\r\n"));

    EXPECT_TRUE(press());
    EXPECT_FALSE(monitor.monitoring());
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back().text, "Log file can't be inside the monitored path");
}

// The start and stop lines name the folder by its display name.
TEST_F(StartFixture, StartLineUsesTheDisplayName)
{
    monitor.selectFolder(QDir::homePath());
    const QString name = monitor.selectedFolder()->DisplayName();
    ASSERT_NE(name, QDir::homePath());
    monitor.setLogPath(path("outside/run.log"));
    monitor.setChecked(3, true);
    // The temporary folder may lie below home: accept a refusal there, it is the check at work.
    if (logInsideFolder(bytes("outside/run.log"), QFile::encodeName(QDir::homePath()),
                        monitor.isChecked(1)))
        GTEST_SKIP() << "temporary folder inside home";
    ASSERT_TRUE(press());
    EXPECT_TRUE(readAll(path("outside/run.log"))
                    .contains((" Start monitoring folder: " + name + "***").toUtf8()));
}

namespace {
struct BindingCase
{
    const char *name;
    uint32_t code;
    const char *item1;
    const char *item2;
    const char *wording;
};
const BindingCase BindingCases[] = {
    {"create", watch::SHCNE_CREATE, "Data/f.txt", nullptr, ": File create event, file name: "},
    {"delete", watch::SHCNE_DELETE, "Data/f.txt", nullptr, ": File delete event, file name: "},
    {"change", watch::SHCNE_UPDATEITEM, "Data/f.txt", nullptr, ": File change event, file name: "},
    {"rename", watch::SHCNE_RENAMEITEM, "Data/f.txt", "Data/g.txt",
     ": File rename event, file name: "},
    {"association", watch::SHCNE_ASSOCCHANGED, nullptr, nullptr,
     ": Association change event at folde: "},
    {"space", watch::SHCNE_FREESPACE, nullptr, nullptr,
     ": Folder Space change event, folder name: "},
    {"mkdir", watch::SHCNE_MKDIR, "Data/d", nullptr, ": Folder create event, folder name: "},
    {"rmdir", watch::SHCNE_RMDIR, "Data/d", nullptr, ": Folder delete event, folder name: "},
    {"renamefolder", watch::SHCNE_RENAMEFOLDER, "Data/d", "Data/e",
     ": Folder rename event, folder: "},
    {"updatedir", watch::SHCNE_UPDATEDIR, "Data/d", nullptr,
     ": Folder change event, folder name: "},
    {"mediainserted", watch::SHCNE_MEDIAINSERTED, "Data/d", nullptr,
     ": Media Insert event, media name: "},
    {"mediaremoved", watch::SHCNE_MEDIAREMOVED, "Data/d", nullptr,
     ": Media Remove event, media name: "},
};
} // namespace

// The twelve reports are bound to the watcher's twelve events: a notification through the
// watcher gives the report of its kind.
TEST_F(StartFixture, WatcherEventsReachTheirReports)
{
    for (int n = 5; n <= 16; ++n)
        monitor.setChecked(n, true);
    start(false);
    for (const BindingCase &c : BindingCases) {
        const qsizetype from = monitor.liveLog().count();
        watch::IdList l1, l2;
        if (c.item1)
            l1 = bytes(c.item1);
        if (c.item2)
            l2 = bytes(c.item2);
        service.receive(c.code, l1, l2);
        ASSERT_TRUE(dirvane::test::waitUntil([&] { return monitor.liveLog().count() > from; }))
            << c.name;
        const QStringList lines = logSince(from);
        EXPECT_EQ(lines.size(), 1) << c.name;
        EXPECT_TRUE(lines.value(0).startsWith("R " + FixedStamp + QLatin1String(c.wording)))
            << c.name << ": " << lines.value(0).toStdString();
    }
}

// The watch, the start line and the stop line name one folder: while monitoring, a folder
// change (a stale click, rows of the tree removed under the highlight) is refused, and the view
// is asked to show the folder still held.
TEST_F(StartFixture, FolderCannotChangeWhileMonitoring)
{
    start(false);
    const qsizetype lines = monitor.liveLog().count();
    view.changed.clear();
    EXPECT_TRUE(guarded([&] { monitor.selectFolder(path("Database")); }));
    EXPECT_TRUE(guarded([&] { monitor.selectDesktop(); }));
    EXPECT_TRUE(guarded([&] { monitor.selectFolder(path("no such folder")); }));
    ASSERT_TRUE(monitor.selectedFolder());
    EXPECT_EQ(monitor.selectedFolder()->Path(), path("Data"));
    EXPECT_EQ(monitor.liveLog().count(), lines);
    EXPECT_EQ(view.changed, (std::vector<std::string> {"tv1", "tv1", "tv1"}));
    EXPECT_TRUE(errors.empty());

    ASSERT_TRUE(press());
    EXPECT_EQ(logSince(lines).last(),
              "G " + FixedStamp + " Dirvane Monitor stopped for Folder: Data");
    // Idle again: the folder can change.
    monitor.selectFolder(path("Database"));
    EXPECT_EQ(monitor.selectedFolder()->Path(), path("Database"));
}

// ---------------------------------------------------------------- filters

TEST_F(StartFixture, PatternsReachTheWatchAndTheFirstLinesSayHowMany)
{
    monitor.setExcludePatterns({"node_modules/", "# comment", "*.swp"});
    monitor.setIncludePatterns({"*.c"});
    const qsizetype from = monitor.liveLog().count();
    start(false);
    const auto &filters = service.last().options.filters;
    ASSERT_TRUE(filters);
    EXPECT_EQ(filters->excludeCount(), 2);
    EXPECT_EQ(filters->includeCount(), 1);
    const QStringList lines = logSince(from);
    const QString started = "G " + FixedStamp + " Dirvane Monitor started Monitoring folder: Data";
    ASSERT_TRUE(lines.contains(started));
    ASSERT_EQ(lines.last(), "B Filters in force: 3 patterns (2 exclude, 1 include)");
    EXPECT_EQ(lines[lines.size() - 2], started);

    // Like every setting, the patterns stay while monitoring: the field is shown the ones held.
    view.changed.clear();
    monitor.setExcludePatterns({"other"});
    EXPECT_EQ(monitor.excludePatterns(), QList<QByteArray>({"node_modules/", "# comment", "*.swp"}));
    EXPECT_EQ(view.changed, std::vector<std::string>({"mmoExclude"}));
    ASSERT_TRUE(press());
}

TEST_F(StartFixture, WithoutPatternsTheStartIsAsEver)
{
    start(false);
    EXPECT_FALSE(service.last().options.filters);
    EXPECT_TRUE(logSince(0).last().contains(" Dirvane Monitor started Monitoring folder: Data"));
}

TEST_F(StartFixture, AnUnreadablePatternRefusesTheStartAndShowsItsField)
{
    monitor.selectFolder(path("Data"));
    monitor.setIncludePatterns({"*.c", "src/[abc"});
    view.calls.clear();
    EXPECT_FALSE(press());
    EXPECT_FALSE(monitor.monitoring());
    EXPECT_EQ(service.registerCount(), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("The pattern \"src/[abc\" (include2) cannot be read", 0), 0u)
        << errors[0];
    EXPECT_EQ(view.calls, std::vector<std::string>({"focus mmoInclude"}));
}
