/*
 * Checks how the monitor's switches, argument list, folder and patterns change state, and what
 * each change tells the outside. Most tests drive a Monitor and read the result back from its live
 * log, where every expected line starts with a colour letter, B for blue or K for black. The tests
 * on SettingsAlone drive Settings directly and take the place of its owner, recording each
 * callback. The recurring rule is that a change is reported once and that setting a value already
 * held is silent. Event switches reach the watcher through SetFlags, so those tests call it before
 * they read the event set.
 */
#include "CoreFixture.h"

#include <QDir>
#include <functional>

using namespace dirvane;
using namespace dirvane::core;
using dirvane::test::MonitorFixture;

namespace {

// One row per switch that writes a live log line. The flag is a pointer to member, so a single
// test body can check a different Monitor field for each row.
struct SwitchCase
{
    int chk;
    const char *lineOn;
    const char *lineOff;
    bool Monitor::*flag; // nullptr: the switch sets no flag
};

// Switches 2 and 3 have no row because they write no line; they have a test of their own below.
// Row 18 runs with switch 2 still off, so it also shows that ArgsEnabled follows switch 18 while
// that control is greyed.
const SwitchCase SwitchCases[] = {
    {1, "Sub Folder Monitor Added", "Sub Folder Monitor Removed", nullptr},
    {4, "Events Popup Messages enabled", "Events Popup Message Disabled", &Monitor::PopupEnabled},
    {5, "File Create Monitor Added", "File Create Monitor Removed", nullptr},
    {6, "File Delete Monitor Added", "File Delete Monitor Removed", nullptr},
    {7, "File Change Monitor Added", "File Change Monitor Removed", nullptr},
    {8, "File Rename Monitor Added", "File Rename Monitor Removed", nullptr},
    {9, "Association Change Monitor Added", "Association Change Monitor Removed", nullptr},
    {10, "Free Space Change Monitor Added", "Free Space Change Monitor Removed", nullptr},
    {11, "Folder Create Monitor Added", "Folder Create Monitor Removed", nullptr},
    {12, "Folder Delete Monitor Added", "Folder Delete Monitor Removed", nullptr},
    {13, "Folder Rename Monitor Added", "Folder Rename Monitor Removed", nullptr},
    {14, "Folder Update Monitor Added", "Folder Update Monitor Removed", nullptr},
    {15, "Media Insert Monitor Added", "Media Insert Monitor Removed", nullptr},
    {16, "Media Removed Monitor Added", "Media Removed Monitor Removed", nullptr},
    {17, "Events Desktop Alert enabled", "Events Desktop Alert Disabled", &Monitor::AlertEnabled},
    {18, "Use Arguments Enabled", "Use Arguments Disabled", &Monitor::ArgsEnabled},
};

// GoogleTest builds a new fixture for each row, so every switch starts unchecked with an empty
// live log, and the line positions used in the test can be absolute.
class SwitchLines : public MonitorFixture, public ::testing::WithParamInterface<SwitchCase>
{
};

} // namespace

// Each switch logs once per change of value, in blue, and nothing when set to what it has.
TEST_P(SwitchLines, OneBlueLinePerChangeAndNoneWithoutChange)
{
    const SwitchCase &c = GetParam();
    // Off is the starting value, so this is already a set without change and must leave the log
    // empty.
    monitor.setChecked(c.chk, false);
    EXPECT_EQ(monitor.liveLog().count(), 0);

    monitor.setChecked(c.chk, true);
    // The repeat is the point: the whole log is compared below, so a second line from this call
    // would fail the test.
    monitor.setChecked(c.chk, true);
    EXPECT_EQ(logSince(), QStringList {QStringLiteral("B ") + QLatin1String(c.lineOn)});
    // Rows without a flag hold a null member pointer, which must not be dereferenced.
    if (c.flag) {
        EXPECT_TRUE(monitor.*c.flag);
    }

    monitor.setChecked(c.chk, false);
    // Skips the one "on" line at index 0, so only what switching off wrote is compared.
    EXPECT_EQ(logSince(1), QStringList {QStringLiteral("B ") + QLatin1String(c.lineOff)});
    if (c.flag) {
        EXPECT_FALSE(monitor.*c.flag);
    }
}

// The generator names each case after its switch, for example chk17. GoogleTest needs these names
// to be unique and free of blanks, so the line texts could not serve.
INSTANTIATE_TEST_SUITE_P(Switches, SwitchLines, ::testing::ValuesIn(SwitchCases),
                         [](const auto &info) { return "chk" + std::to_string(info.param.chk); });

// Switches 2 and 3 each open up input controls as well as setting a flag. The argument list cbb1
// needs both switch 2 and switch 18, while edt1 and chk18 need switch 2 alone.
TEST_F(MonitorFixture, ProgramAndLogSwitchesSetFlagsAndEnabledStatesWithoutLines)
{
    EXPECT_FALSE(monitor.isEnabled(Control::edt1));
    EXPECT_FALSE(monitor.isEnabled(Control::chk18));
    EXPECT_FALSE(monitor.isEnabled(Control::cbb1));
    EXPECT_FALSE(monitor.isEnabled(Control::edt2));

    monitor.setChecked(2, true);
    EXPECT_TRUE(monitor.ExecEnabled);
    EXPECT_TRUE(monitor.isEnabled(Control::edt1));
    EXPECT_TRUE(monitor.isEnabled(Control::chk18));
    EXPECT_FALSE(monitor.isEnabled(Control::cbb1)); // the argument switch is still off
    EXPECT_FALSE(monitor.ArgsEnabled);

    monitor.setChecked(3, true);
    EXPECT_TRUE(monitor.LogEnabled);
    EXPECT_TRUE(monitor.isEnabled(Control::edt2));
    monitor.setChecked(3, false);
    EXPECT_FALSE(monitor.LogEnabled);
    EXPECT_FALSE(monitor.isEnabled(Control::edt2));

    // Counted at the end, so it covers switch 2 going on and switch 3 going both on and off.
    EXPECT_EQ(monitor.liveLog().count(), 0);
}

// Turning the program off keeps the argument switch's check mark but greys it and drops
// ArgsEnabled; turning it on again brings both back.
TEST_F(MonitorFixture, ProgramSwitchOffAndOnAgainRestoresArguments)
{
    monitor.setChecked(2, true);
    monitor.setChecked(18, true);
    ASSERT_TRUE(monitor.ArgsEnabled);
    ASSERT_TRUE(monitor.isEnabled(Control::cbb1));

    monitor.setChecked(2, false);
    EXPECT_FALSE(monitor.ExecEnabled);
    EXPECT_FALSE(monitor.ArgsEnabled);
    EXPECT_TRUE(monitor.isChecked(18));
    EXPECT_FALSE(monitor.isEnabled(Control::chk18));
    EXPECT_FALSE(monitor.isEnabled(Control::cbb1));
    EXPECT_FALSE(monitor.isEnabled(Control::edt1));

    // Only switch 2 is touched here, so ArgsEnabled has to be worked out again from the check mark
    // that switch 18 kept.
    monitor.setChecked(2, true);
    EXPECT_TRUE(monitor.ArgsEnabled);
    EXPECT_TRUE(monitor.isEnabled(Control::chk18));
    EXPECT_TRUE(monitor.isEnabled(Control::cbb1));
}

// Choosing entry 4 replaces entry 0 without a line for the entry that lost its mark. Of the five
// calls in this test three change something, so the log ends with three lines: two selections and
// one clearing.
TEST_F(MonitorFixture, ArgumentListIsARadioList)
{
    monitor.checkArgument(0);
    monitor.checkArgument(4);
    monitor.checkArgument(4);
    EXPECT_EQ(monitor.argumentChoice(), 4);
    EXPECT_FALSE(monitor.isArgumentChecked(0));
    EXPECT_EQ(monitor.argumentText(), QStringLiteral("File Rename - NewFile"));
    EXPECT_EQ(logSince(),
              (QStringList {"B Selected Argument: File Create - FileName",
                            "B Selected Argument: File Rename - NewFile"}));

    monitor.clearArgument();
    monitor.clearArgument();
    EXPECT_EQ(monitor.argumentChoice(), -1);
    // Index 2 skips the two selection lines; the second clearArgument finds nothing chosen and
    // adds no line.
    EXPECT_EQ(logSince(2), QStringList {"B No Arguments Selected"});
}

// Valid indexes run from 0 to 14. Entry 14 is chosen first, so the test can show that the refused
// indexes 15 and -1, one past either end, leave the choice and the log as they were.
TEST_F(MonitorFixture, ArgumentIndexOutOfRangeRaisesAndChangesNothing)
{
    monitor.checkArgument(14);
    EXPECT_EQ(monitor.argumentText(), QStringLiteral("Media Remove - MediaName"));
    for (int bad : {15, -1}) {
        try {
            monitor.checkArgument(bad);
            ADD_FAILURE() << "no error for " << bad;
        } catch (const EListError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (%1)").arg(bad));
        }
    }
    EXPECT_EQ(monitor.argumentChoice(), 14);
    // The one line comes from choosing entry 14; the refused calls wrote none.
    EXPECT_EQ(monitor.liveLog().count(), 1);
}

namespace {
// Pairs an event switch with the single member it must put into the watcher's event set.
struct FlagCase
{
    int chk;
    watch::TShellNotifyEvents member;
};
const FlagCase FlagCases[] = {
    {5, watch::neFileCreate},    {6, watch::neFileDelete},        {7, watch::neFileChange},
    {8, watch::neFileRename},    {9, watch::neAssociationChange}, {10, watch::neDriveSpaceChange},
    {11, watch::neFolderCreate}, {12, watch::neFolderDelete},     {13, watch::neFolderRename},
    {14, watch::neFolderUpdate}, {15, watch::neMediaInsert},      {16, watch::neMediaRemove},
};
} // namespace

// Tests each switch alone and then all twelve together. Alone, a wrong mapping shows up as the
// wrong member; together, a switch that displaces another's member shows up as a missing one.
TEST_F(MonitorFixture, SetFlagsMapsEachEventSwitchToItsMember)
{
    monitor.SetFlags();
    EXPECT_TRUE(monitor.ShNotify1().NotifyEvents().empty());

    watch::TShellNotifyEventsSet all;
    for (const FlagCase &c : FlagCases) {
        monitor.setChecked(c.chk, true);
        monitor.SetFlags();
        EXPECT_EQ(monitor.ShNotify1().NotifyEvents(), watch::TShellNotifyEventsSet {c.member})
            << "chk" << c.chk;
        // Switched off before the next row, so the next SetFlags must yield one member only. That
        // also proves SetFlags replaces the previous set instead of adding to it.
        monitor.setChecked(c.chk, false);
        all.insert(c.member);
    }
    for (const FlagCase &c : FlagCases)
        monitor.setChecked(c.chk, true);
    monitor.setChecked(1, true); // not an event switch
    monitor.SetFlags();
    EXPECT_EQ(monitor.ShNotify1().NotifyEvents(), all);
}

TEST_F(MonitorFixture, FolderSelectionLogsOnChangeOnly)
{
    monitor.selectFolder(dir.path());
    // The same folder in another spelling: it counts as no change, so the log keeps its single
    // line and Path() still gives the plain form.
    monitor.selectFolder(dir.path() + "/./");
    ASSERT_NE(monitor.selectedFolder(), nullptr);
    EXPECT_EQ(monitor.selectedFolder()->Path(), dir.path());
    EXPECT_EQ(logSince(), QStringList {"B Monitored Folder change to: " + dir.path()});
}

TEST_F(MonitorFixture, SelectingWhatIsNoFolderRaisesInvalidFolder)
{
    monitor.selectFolder(dir.path());
    const QString file = makeFile("plain.txt");
    // A NUL ends the name for the system: the folder before it is not the one named.
    const QString cut = dir.path() + QChar(u'\0') + QStringLiteral("/elsewhere");
    // Four ways to name no folder: nothing there, a plain file, an empty name, and a name cut by a
    // NUL whose first part is a real folder.
    for (const QString &bad : {path("missing"), file, QString(), cut}) {
        try {
            monitor.selectFolder(bad);
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const EInvalidFolder &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid folder"));
        }
    }
    // A refused selection must leave the earlier folder in place; the single log line is the one
    // that folder wrote.
    EXPECT_EQ(monitor.selectedFolder()->Path(), dir.path());
    EXPECT_EQ(monitor.liveLog().count(), 1);
}

TEST_F(MonitorFixture, RelativeFolderIsTakenFromTheWorkingFolder)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    monitor.selectFolder("sub");
    // Restored before the check on purpose: Path() must have been made absolute at selection time
    // and not depend on the working folder later. The working folder belongs to the whole process,
    // so later tests would see it too.
    QDir::setCurrent(previous);
    EXPECT_EQ(monitor.selectedFolder()->Path(), path("sub"));
}

TEST_F(MonitorFixture, ClearOnAFreshMonitor)
{
    monitor.btn6Click();
    EXPECT_EQ(logSince(), QStringList {"K Dirvane 2.3"});
    EXPECT_EQ(monitor.liveLog().currentColor(), LineColor::Black);
    for (int n = 1; n <= 18; ++n)
        EXPECT_FALSE(monitor.isChecked(n)) << n;
    EXPECT_TRUE(monitor.programPath().isEmpty());
    EXPECT_TRUE(monitor.logPath().isEmpty());
    EXPECT_EQ(monitor.argumentChoice(), -1);
    // Having no folder chosen is represented by the desktop, not by a null pointer.
    ASSERT_NE(monitor.selectedFolder(), nullptr);
    EXPECT_TRUE(monitor.selectedFolder()->IsDesktop());
    EXPECT_FALSE(monitor.ExecEnabled || monitor.LogEnabled || monitor.PopupEnabled
                 || monitor.AlertEnabled || monitor.ArgsEnabled);
}

// "Clear" switches everything off, running each handler that a change calls for (so the fields
// and the argument list are greyed again with their switches), then leaves only the title line;
// EventArgument survives it.
TEST_F(MonitorFixture, ClearLeavesEverythingOffAndKeepsEventArgument)
{
    monitor.selectFolder(dir.path());
    // Switch 18 goes on before switch 2, so the argument list becomes usable only when switch 2
    // follows. The assertion below confirms that the fields are enabled; otherwise finding them
    // greyed after the clear would prove nothing.
    for (int n : {18, 2, 3, 16, 5, 1, 4, 17})
        monitor.setChecked(n, true);
    monitor.checkArgument(3);
    monitor.setProgramPath("/bin/true");
    monitor.setLogPath(path("log.txt"));
    ASSERT_TRUE(monitor.isEnabled(Control::edt1) && monitor.isEnabled(Control::cbb1)
                && monitor.isEnabled(Control::edt2));
    monitor.EventArgument = {"\"x\"", {"x"}};

    monitor.btn6Click();

    // The folder, switch and argument changes above all wrote lines, and switching off may write
    // more; none of them may remain beside the title.
    EXPECT_EQ(logSince(), QStringList {"K Dirvane 2.3"});
    EXPECT_EQ(monitor.liveLog().currentColor(), LineColor::Black);
    for (int n = 1; n <= 18; ++n)
        EXPECT_FALSE(monitor.isChecked(n)) << n;
    EXPECT_EQ(monitor.argumentChoice(), -1);
    EXPECT_TRUE(monitor.argumentText().isEmpty());
    EXPECT_TRUE(monitor.programPath().isEmpty());
    EXPECT_TRUE(monitor.logPath().isEmpty());
    EXPECT_TRUE(monitor.selectedFolder()->IsDesktop());
    EXPECT_FALSE(monitor.ExecEnabled || monitor.LogEnabled || monitor.PopupEnabled
                 || monitor.AlertEnabled || monitor.ArgsEnabled);
    for (Control greyed : {Control::edt1, Control::chk18, Control::cbb1, Control::edt2})
        EXPECT_FALSE(monitor.isEnabled(greyed)) << int(greyed);
    // These controls depend on no other switch, so clearing must not grey them.
    for (Control enabled : {Control::tv1, Control::chk1, Control::chk2, Control::chk3,
                            Control::chk17, Control::btn5, Control::btn7})
        EXPECT_TRUE(monitor.isEnabled(enabled)) << int(enabled);
    EXPECT_EQ(monitor.EventArgument, (ProgramArgument {"\"x\"", {"x"}}));
}

namespace {

// The settings on their own: a listener that keeps what it is told and a lock the test holds.
class SettingsAlone : public ::testing::Test, public SettingsListener
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    void settingChanged(Control control) override
    {
        // Kept as names in call order, repeats included, so a test can check how often a control
        // was reported as well as which one.
        changed.push_back(dirvane::test::controlName(control));
    }
    void settingsLine(const QString &text) override { lines << text; }
    // Settings asks its owner whether the folder may change; a test flips the member to play a
    // running watch.
    bool folderLocked() const override { return locked; }

    QTemporaryDir dir;
    ActionFlags flags;
    // Members are built in declaration order, so flags must stay above this line. The listener
    // members below do not exist yet at this point, so the constructor must not call back into the
    // listener.
    Settings settings {flags, *this};
    std::vector<std::string> changed;
    QStringList lines;
    bool locked = false;
};

} // namespace

// A value set to what it already holds runs no handler and tells nothing: not the view (which
// would repaint), not the live log, not the flags.
TEST_F(SettingsAlone, SettingTheValueHeldChangesAndTellsNothing)
{
    const QByteArray folder = QFile::encodeName(dir.path());
    const struct
    {
        const char *name;
        std::function<void(Settings &)> set;
    } cases[] = {
        {"switch", [](Settings &s) { s.setChecked(5, true); }},
        {"program switch", [](Settings &s) { s.setChecked(2, true); }},
        {"argument switch", [](Settings &s) { s.setChecked(18, true); }},
        {"program path", [](Settings &s) { s.setProgramPath("/bin/true"); }},
        {"log path", [](Settings &s) { s.setLogPath("/tmp/x.log"); }},
        {"argument", [](Settings &s) { s.checkArgument(4); }},
        {"folder", [folder](Settings &s) { s.selectFolderPath(folder); }},
        {"folder spelled otherwise", [folder](Settings &s) { s.selectFolderPath(folder + "/."); }},
    };
    // Each row is applied twice: the first call establishes the value, the records are emptied,
    // and the second call must stay silent. Rows share one Settings object, so the last row
    // already finds its folder held under the plain spelling.
    for (const auto &c : cases) {
        c.set(settings);
        const ActionFlags before = flags;
        changed.clear();
        lines.clear();
        c.set(settings);
        EXPECT_TRUE(changed.empty()) << c.name;
        EXPECT_TRUE(lines.isEmpty()) << c.name;
        // Of the rows, only switches 2 and 18 drive a flag, so these two flags are the ones
        // compared.
        EXPECT_EQ(flags.ExecEnabled, before.ExecEnabled) << c.name;
        EXPECT_EQ(flags.ArgsEnabled, before.ArgsEnabled) << c.name;
    }
    // The first clear really changes things, so its reports are thrown away; the calls after it
    // find everything empty and must be silent.
    settings.clear();
    changed.clear();
    lines.clear();
    settings.clearArgument();
    settings.clear();
    EXPECT_TRUE(changed.empty());
    EXPECT_TRUE(lines.isEmpty());
}

// While the folder is locked (being watched) no selection gets through, a valid one or not:
// the owner is only asked to show the folder held again.
TEST_F(SettingsAlone, LockedFolderRefusesEverySelection)
{
    settings.selectFolderPath(QFile::encodeName(dir.path()));
    ASSERT_TRUE(QDir(dir.path()).mkdir("other"));
    locked = true;
    changed.clear();
    lines.clear();

    settings.selectFolderPath(QFile::encodeName(dir.filePath("other")));
    // No exception may come out of this call, so the lock has to be dealt with before a missing
    // folder could raise an error.
    settings.selectFolderPath("/no such folder");
    settings.selectDesktop();

    EXPECT_EQ(settings.record().folder->Path(), dir.path());
    // One report per refused call, three in all: the tree has to be told to show the held folder
    // again even though nothing changed.
    EXPECT_EQ(changed, (std::vector<std::string> {"tv1", "tv1", "tv1"}));
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(MonitorFixture, PatternsKeepTheirLinesDropBlanksAndGoWithClear)
{
    const qsizetype from = monitor.liveLog().count();
    // Four entries go in, and the empty and the blank one are dropped, so the log line counts 2
    // patterns, not 4.
    monitor.setExcludePatterns({"node_modules/", "", "  ", "*.swp"});
    EXPECT_EQ(monitor.excludePatterns(), QList<QByteArray>({"node_modules/", "*.swp"}));
    // Compared after blanks are dropped, so the extra empty entry does not make this a change.
    monitor.setExcludePatterns({"node_modules/", "*.swp", ""}); // the same patterns: no line
    monitor.setIncludePatterns({"*.c"});
    EXPECT_EQ(logSince(from),
              (QStringList {"B Exclude patterns set: 2", "B Include patterns set: 1"}));
    monitor.btn6Click();
    EXPECT_TRUE(monitor.excludePatterns().isEmpty());
    EXPECT_TRUE(monitor.includePatterns().isEmpty());
}
