/*
 * Exercises saving a Monitor's settings to an ini file, loading them back and applying dropped
 * files, with real files in a scratch folder, a fake change service and a view that records
 * message boxes. The tests built on the shared fixture set up its monitor through the setters, run
 * a save or a load, and compare file bytes, settings, new live log lines and recorded boxes. A
 * refused load shows itself either as a thrown exception or as a recorded box, so the failure
 * tests check which of the two came and what had been applied by then. Integer parsing is tested
 * apart, without a monitor.
 */
#include "config/Configuration.h"
#include "config/Options.h"

#include "FakeChangeService.h"
#include "Files.h"
#include "RecordingView.h"
#include "TestUtil.h"
#include "core/Errors.h"
#include "core/Monitor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <climits>
#include <gtest/gtest.h>
#include <sys/stat.h>

using dirvane::config::DropFiles;
using dirvane::config::IniFileError;
using dirvane::config::InvalidIntegerError;
using dirvane::config::LoadFromIni;
using dirvane::config::parseInteger;
using dirvane::config::SaveConfiguration;
using dirvane::config::SaveToIni;
using dirvane::core::MessageKind;
using dirvane::core::Monitor;
using dirvane::core::MonitorSettings;

using dirvane::test::readAll;
using dirvane::test::writeAll;

namespace {

using FakeView = dirvane::test::RecordingView;

// Compared as a whole message, kind and text, so it matches only the plain refusal. The refusal of
// an unreadable pattern begins with the same words but goes on to name the pattern, and is checked
// by its start instead.
const FakeView::Message Incompatible {dirvane::core::MessageKind::Error,
                                      QStringLiteral("Configuration file incompatible")};

// Everything a load can change, for comparing two monitors.
struct Snapshot
{
    // Empty both when no folder is selected and when the selected one has no item list, so these
    // two states compare equal.
    QByteArray folder;
    // Has to keep the type of the settings' own array: snapshot copies it whole, and another
    // length there would not compile.
    std::array<bool, 19> checked;
    QString programPath, logPath;
    int choice;
    // Kept beside the boxes because a flag can differ from its box: turning the program off clears
    // ArgsEnabled while box 18 stays checked.
    bool exec, log, popup, alert, args;
    bool operator==(const Snapshot &) const = default;
};

// Fills the fields by position. The last five are all bool, so swapping two of them would still
// compile and would only mislabel the values; keep this order the same as in Snapshot.
Snapshot snapshot(const Monitor &m)
{
    const MonitorSettings &s = m.settings();
    return {s.folder && s.folder->ItemIdList() ? *s.folder->ItemIdList() : QByteArray(),
            s.checked,
            s.programPath,
            s.logPath,
            s.argumentChoice,
            m.ExecEnabled,
            m.LogEnabled,
            m.PopupEnabled,
            m.AlertEnabled,
            m.ArgsEnabled};
}

// Each test gets a fresh monitor whose folder is not yet selected, plus two existing folders, so
// that a test can start on one and see whether a load moved it to the other.
class Configuration : public testing::Test
{
protected:
    // The folders are created on disk because a load refuses a path that does not exist with
    // "Invalid folder".
    Configuration()
    {
        monitor.setView(&view);
        // Paths are held as bytes, the form in which ItemIdList is compared, so that names which
        // are not valid UTF-8 can be tested too.
        watched = QFile::encodeName(QDir::cleanPath(dir.filePath("watched")));
        other = QFile::encodeName(QDir::cleanPath(dir.filePath("other")));
        QDir().mkpath(QFile::decodeName(watched));
        QDir().mkpath(QFile::decodeName(other));
    }

    QString file(const QString &name) const { return dir.filePath(name); }
    // Returns the full path so that the call can stand inside LoadFromIni. Tests that write one
    // name in a loop rely on the new content replacing the old.
    QString write(const QString &name, const QByteArray &content) const
    {
        writeAll(file(name), content);
        return file(name);
    }
    QStringList lines() { return monitor.liveLog().lines(); }
    // Lines added since the test's mark.
    QStringList newLines() { return lines().mid(mark); }
    // The mark is a position, not a copy of the lines, so newLines is right only as long as no
    // line in front of it is removed. Without a call it is 0 and newLines returns the whole log.
    void markLog() { mark = int(lines().size()); }

    // A monitor with every kind of setting in use.
    void configureEverything(Monitor &m)
    {
        m.selectFolderPath(watched);
        // Boxes 5 to 16 are the twelve event keys in file order: 5 is fcreate, 7 fchange, 9 asso,
        // 12 ddelete, 16 mremove. Box 1 is sub, 4 is popup and 17 is desktop.
        for (int n : {1, 5, 7, 9, 12, 16, 4, 17})
            m.setChecked(n, true);
        // Box 2 goes with the program path and the exec key, box 3 with the log path, box 18 with
        // the argument choice. The program is switched on before box 18 because switching it off
        // clears ArgsEnabled.
        m.setChecked(2, true);
        m.setProgramPath(QStringLiteral("/usr/bin/my tool"));
        m.setChecked(3, true);
        m.setLogPath(QStringLiteral("/var/tmp/events.log"));
        m.setChecked(18, true);
        m.checkArgument(7);
    }

    dirvane::test::ScratchDir dir;
    QByteArray watched, other;
    dirvane::test::FakeChangeService service;
    FakeView view;
    // Holds pointers to service and view, so it is declared after them: members are destroyed in
    // reverse order, and the monitor goes first.
    Monitor monitor {nullptr, &service};
    int mark = 0;
};

// A complete file by the keys of the table, built from the rows given.
QByteArray fullFile(const QByteArray &folder, const QByteArray &actions)
{
    // Switches on sub, fcreate, fchange and mremove, which are boxes 1, 5, 7 and 16. The actions
    // text goes in unchecked at the end, so callers can leave keys out or append whole sections,
    // provided it ends with a line break.
    return "[folder]\r\npath=" + folder
        + "\r\nsub=1\r\n[events]\r\nfcreate=1\r\nfdelete=0\r\nfchange=1\r\nfrename=0\r\n"
          "asso=0\r\nspace=0\r\ndcreate=0\r\nddelete=0\r\ndrename=0\r\ndchange=0\r\n"
          "minsert=0\r\nmremove=1\r\n[actions]\r\n"
        + actions;
}

// ---------------------------------------------------------------- save and load

TEST_F(Configuration, NewFileHoldsTheEntriesInTableOrder)
{
    configureEverything(monitor);
    SaveToIni(monitor, file("all.ini"));
    // Compares every byte, which fixes the key order, the CRLF line ends, 0 or 1 for a switch, and
    // the program path written bare although it contains a blank.
    EXPECT_EQ(readAll(file("all.ini")),
              "[folder]\r\npath=" + watched
                  + "\r\nsub=1\r\n"
                    "[events]\r\nfcreate=1\r\nfdelete=0\r\nfchange=1\r\nfrename=0\r\nasso=1\r\n"
                    "space=0\r\ndcreate=0\r\nddelete=1\r\ndrename=0\r\ndchange=0\r\nminsert=0\r\n"
                    "mremove=1\r\n"
                    "[actions]\r\nexec=/usr/bin/my tool\r\nlog=/var/tmp/events.log\r\npopup=1\r\n"
                    "desktop=1\r\narguments=1\r\nargindex=7\r\n");

    // Without an argument choice there is no argindex; with the boxes off, exec and log are
    // empty although the paths are still typed in.
    Monitor fresh {nullptr, &service};
    // Box 2 stays off here, so the program path set on the next line must not reach the file.
    fresh.selectFolderPath(watched);
    fresh.setProgramPath(QStringLiteral("/bin/true"));
    SaveToIni(fresh, file("none.ini"));
    const QByteArray none = readAll(file("none.ini"));
    // One '=' for each key: 2 in [folder], 12 in [events] and 5 in [actions] make 19, and an
    // argindex would make it 20. This counts on a scratch path without a '=' of its own.
    EXPECT_EQ(none.count('='), 19);
    EXPECT_TRUE(
        none.endsWith("[actions]\r\nexec=\r\nlog=\r\npopup=0\r\ndesktop=0\r\narguments=0\r\n"));
}

TEST_F(Configuration, SaveThenLoadReproducesEverySetting)
{
    configureEverything(monitor);
    SaveToIni(monitor, file("cfg.ini"));

    Monitor loaded {nullptr, &service};
    loaded.setView(&view);
    // Box 6 is fdelete. Without a box that starts out on, a load that skipped the switches saved
    // as 0 would pass as well.
    loaded.setChecked(6, true); // on here, off in the file
    LoadFromIni(loaded, file("cfg.ini"));
    EXPECT_EQ(snapshot(loaded), snapshot(monitor));
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(loaded.liveLog().lines().back(),
              "Monitoring Configuration loaded from: " + file("cfg.ini"));
}

TEST_F(Configuration, LoadingEqualValuesAddsOnlyTheLoadedFromLine)
{
    configureEverything(monitor);
    SaveToIni(monitor, file("cfg.ini"));
    // This first load levels out whatever the setters left different from a loaded state, so the
    // second one, after the mark, has nothing to change.
    LoadFromIni(monitor, file("cfg.ini"));
    markLog();
    LoadFromIni(monitor, file("cfg.ini"));
    EXPECT_EQ(newLines(), QStringList {"Monitoring Configuration loaded from: " + file("cfg.ini")});
}

TEST_F(Configuration, LoadRunsTheHandlersInFileOrder)
{
    // $0E is hexadecimal for 14, the highest valid index, and the log line then names that entry
    // of the argument list.
    const QString cfg = write("cfg.ini",
                              fullFile(watched,
                                       "exec=/bin/true\r\nlog=\r\npopup=1\r\n"
                                       "desktop=0\r\narguments=1\r\n"
                                       "argindex=$0E\r\n"));
    monitor.setChecked(3, true); // turned off by the empty log value
    markLog();
    LoadFromIni(monitor, cfg);
    // Lines appear only for what changes: fdelete=0 and desktop=0 meet boxes that are already off
    // and add none. Switching the program on and the log off adds no line either, which is why the
    // flags are checked separately below.
    EXPECT_EQ(newLines(),
              (QStringList {
                  "Monitored Folder change to: " + QFile::decodeName(watched),
                  "Sub Folder Monitor Added",
                  "File Create Monitor Added",
                  "File Change Monitor Added",
                  "Media Removed Monitor Added",
                  "Events Popup Messages enabled",
                  "Use Arguments Enabled",
                  "Selected Argument: Media Remove - MediaName",
                  "Monitoring Configuration loaded from: " + cfg,
              }));
    EXPECT_TRUE(monitor.ExecEnabled);
    EXPECT_FALSE(monitor.LogEnabled);
    EXPECT_EQ(monitor.argumentChoice(), 14);
}

TEST_F(Configuration, SwitchValuesAreComparedAsText)
{
    // Outer blanks and one matching pair of quotes are removed, then the rest must be exactly "1".
    // So '1' in quotes is on, while 01 and 1.0 are off although they equal one as numbers, and a
    // lone opening quote stays part of the value.
    const std::vector<std::pair<QByteArray, bool>> rows {
        {"1", true},     {"1   ", true}, {"\"1\"", true}, {"'1'", true},  {"01", false},
        {"true", false}, {"yes", false}, {"", false},     {"1.0", false}, {"\"1", false},
    };
    for (const auto &[value, on] : rows) {
        // Starts from the opposite state, so every row has to change the box and none passes
        // because nothing was done.
        monitor.setChecked(1, !on);
        // The file has no [events], so the load ends with the incompatible box, but only after the
        // folder settings were applied, and those are all this test looks at. The odd letter case
        // shows that section and key names are matched without regard to case.
        LoadFromIni(monitor,
                    write("sub.ini", "[FOLDER]\r\nPath=" + watched + "\r\nSUB=" + value + "\r\n"));
        EXPECT_EQ(monitor.isChecked(1), on) << value.toStdString();
    }
}

TEST_F(Configuration, PathAndSwitchesAreIndependent)
{
    // An empty exec clears and unchecks the program even with arguments on.
    monitor.setChecked(2, true);
    monitor.setProgramPath(QStringLiteral("/bin/old"));
    monitor.checkArgument(3);
    LoadFromIni(monitor,
                write("a.ini", fullFile(watched, "exec=\r\narguments=1\r\nargindex=3\r\n")));
    EXPECT_FALSE(monitor.isChecked(2));
    EXPECT_TRUE(monitor.programPath().isEmpty());
    EXPECT_FALSE(monitor.ExecEnabled);
    EXPECT_TRUE(monitor.isChecked(18));
    EXPECT_TRUE(monitor.ArgsEnabled);

    // An arguments value other than "1" leaves the argument list alone, whatever argindex says.
    LoadFromIni(monitor, write("b.ini", fullFile(watched, "arguments=yes\r\nargindex=99\r\n")));
    // The 99 is out of range and would raise an error if it were read. With "yes" counting as off,
    // argindex is not looked at and the earlier choice of 3 stands.
    EXPECT_FALSE(monitor.isChecked(18));
    EXPECT_FALSE(monitor.ArgsEnabled);
    EXPECT_EQ(monitor.argumentChoice(), 3);

    // Another index replaces the choice: one entry stays checked.
    LoadFromIni(monitor, write("c.ini", fullFile(watched, "arguments=1\r\nargindex=0x0\r\n")));
    // 0x0 is index 0, a real entry; having no choice is -1, so code that tests the index for truth
    // would fail here.
    EXPECT_EQ(monitor.argumentChoice(), 0);
    EXPECT_FALSE(monitor.isArgumentChecked(3));
    EXPECT_EQ(monitor.argumentText(), "File Create - FileName");
}

// The flag follows the file's switch even when the box does not change: here the empty exec
// turns the program off, which clears ArgsEnabled, and the argument box, already checked, runs no
// handler. A load that left out its own assignment would start without the argument.
TEST_F(Configuration, ArgumentSwitchAlreadyOnIsEnabledAgainByTheLoad)
{
    monitor.setChecked(2, true);
    monitor.setProgramPath(QStringLiteral("/bin/old"));
    monitor.setChecked(18, true);
    monitor.checkArgument(3);
    ASSERT_TRUE(monitor.ArgsEnabled);
    LoadFromIni(monitor,
                write("a.ini", fullFile(watched, "exec=\r\narguments=1\r\nargindex=3\r\n")));
    EXPECT_FALSE(monitor.isChecked(2));
    EXPECT_FALSE(monitor.ExecEnabled);
    EXPECT_TRUE(monitor.isChecked(18));
    EXPECT_TRUE(monitor.ArgsEnabled);
}

// The choice is saved whenever there is one, also with its box unchecked: the box and the list
// are separate settings, and a load with arguments=1 must find the index the user chose.
TEST_F(Configuration, ArgumentChoiceIsSavedWhateverItsSwitch)
{
    monitor.selectFolderPath(watched);
    monitor.setChecked(2, true);
    monitor.setChecked(18, true);
    monitor.checkArgument(5);
    // Unchecking box 18 must leave the choice at 5; a handler that reset the choice would lose the
    // argindex line below.
    monitor.setChecked(18, false);
    SaveToIni(monitor, file("off.ini"));
    const QByteArray saved = readAll(file("off.ini"));
    EXPECT_TRUE(saved.endsWith("arguments=0\r\nargindex=5\r\n")) << saved.toStdString();
}

TEST_F(Configuration, SavingOverAnOlderFileKeepsWhatItDoesNotWrite)
{
    const QString cfg = write("old.ini",
                              "; hand-written\r\n[extra]\r\nmine=1\r\n"
                              "[actions]\r\nexec=/bin/old\r\nnote=keep\r\nargindex=5\r\n");
    monitor.selectFolderPath(watched);
    SaveToIni(monitor, cfg);
    const QByteArray saved = readAll(cfg);
    // Sections and keys already in the file keep their places: exec is emptied where it stands,
    // and note and argindex stay untouched. Keys that were missing are added at the end of their
    // section, and the missing [folder] at the end of the file.
    EXPECT_TRUE(saved.startsWith("; hand-written\r\n[extra]\r\nmine=1\r\n[actions]\r\nexec=\r\n"
                                 "note=keep\r\nargindex=5\r\nlog=\r\npopup=0\r\ndesktop=0\r\n"
                                 "arguments=0\r\n[folder]\r\npath="))
        << saved.toStdString();
    EXPECT_EQ(saved.count("argindex"), 1);

    // The stale argindex is read again only when arguments is "1".
    LoadFromIni(monitor, cfg);
    // The value -1 means that no argument is chosen. The save wrote arguments=0, so the 5 still in
    // the file has no effect.
    EXPECT_EQ(monitor.argumentChoice(), -1);
}

// An empty path is not treated as an invalid folder: the load leaves the selected folder as it is
// and goes on with the events, as box 5 shows.
TEST_F(Configuration, SaveWithoutAFolderKeepsTheFolderOnLoad)
{
    Monitor blank {nullptr, &service};
    blank.setChecked(5, true);
    SaveToIni(blank, file("nofolder.ini"));
    EXPECT_TRUE(readAll(file("nofolder.ini")).startsWith("[folder]\r\npath=\r\nsub=0\r\n"));

    monitor.selectFolderPath(other);
    markLog();
    LoadFromIni(monitor, file("nofolder.ini"));
    EXPECT_EQ(*monitor.selectedFolder()->ItemIdList(), other);
    EXPECT_TRUE(monitor.isChecked(5));
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(newLines().back(), "Monitoring Configuration loaded from: " + file("nofolder.ini"));
}

TEST_F(Configuration, SaveFailureReportsTheFileAndAddsNoLine)
{
    configureEverything(monitor);
    markLog();
    const QString missing = file("no/such/folder/cfg.ini");
    try {
        // The parent folders do not exist, so the file cannot be created and the save must throw.
        SaveConfiguration(monitor, missing);
        FAIL();
    } catch (const IniFileError &e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + missing);
    }
    // The "saved as" line may be added only after the file is written, or the log would report a
    // save that failed.
    EXPECT_TRUE(newLines().isEmpty());

    SaveConfiguration(monitor, file("ok.ini"));
    EXPECT_EQ(newLines(), QStringList {"Monitoring Configuration saved as: " + file("ok.ini")});
}

TEST_F(Configuration, FolderNameWithALineBreakIsNotSaved)
{
    // Written as is, the name would add lines of its own: here a program to run on each event.
    const QByteArray crafted = watched + "/x\r\n[actions]\r\nexec=/tmp/evil";
    // The slashes inside the text make this a chain of nested folders, the first with line breaks
    // in its name. It has to exist, so that the refusal below comes from the save and not from a
    // missing folder.
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(crafted)));
    const QString cfg = write("cfg.ini", "[folder]\r\npath=/old\r\n");
    monitor.selectFolderPath(crafted);
    EXPECT_THROW(SaveToIni(monitor, cfg), IniFileError);
    // The old content is intact byte for byte, so the name has to be checked before the file is
    // opened for writing.
    EXPECT_EQ(readAll(cfg), "[folder]\r\npath=/old\r\n");
}

TEST_F(Configuration, FolderNamesWithBlanksAndNonUtf8BytesRoundTrip)
{
    // The name comes last in the value, so its trailing blank is an outer blank that reading would
    // drop if written bare. The quotes around q do not enclose the whole value and must not be
    // removed as a pair.
    for (const QByteArray &name :
         {QByteArray(" padded "), QByteArray("caf\xe9"), QByteArray("'q'")}) {
        const QByteArray path = watched + '/' + name;
        // Created from the raw bytes because \xe9 alone is not valid UTF-8 and would not survive a
        // conversion to QString and back.
        ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
        monitor.selectFolderPath(path);
        SaveToIni(monitor, file("cfg.ini"));
        Monitor loaded {nullptr, &service};
        LoadFromIni(loaded, file("cfg.ini"));
        ASSERT_TRUE(loaded.selectedFolder());
        EXPECT_EQ(*loaded.selectedFolder()->ItemIdList(), path);
    }
}

// ---------------------------------------------------------------- load failures

struct FailureCase
{
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char *name;
    // The folder differs from test to test and is unknown when the table is built, so the test
    // body puts its path in.
    QByteArray content; // "@WATCHED@" stands for the watched folder
    const char *error; // the raised error's text, or nullptr for the incompatible box
    bool folderApplied; // folder and sub
    bool eventsApplied;
    bool actionsApplied; // chk2..chk4, chk17 and chk18 with their flags
};

// GoogleTest finds this by the type's namespace and uses it to print the parameter; without it a
// failing case would be shown as raw bytes.
void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << c.name;
}

// Adds the parameter through WithParamInterface because Configuration already derives from
// testing::Test; TestWithParam would bring in that base a second time.
class LoadFailure : public Configuration, public testing::WithParamInterface<FailureCase>
{
};

TEST_P(LoadFailure, StopsWithItsMessageKeepingWhatCameBefore)
{
    const FailureCase &c = GetParam();
    QByteArray content = c.content;
    content.replace("@WATCHED@", watched);
    const QString cfg = write("cfg.ini", content);
    // Starts on the other folder and with choice 2, so that applied and not applied look different
    // at every check below.
    monitor.selectFolderPath(other);
    monitor.checkArgument(2);
    markLog();

    QString raised;
    try {
        LoadFromIni(monitor, cfg);
    } catch (const dirvane::Exception &e) {
        raised = e.Message();
    }
    // Each case uses one way of reporting only: an exception comes without a box, and a box comes
    // without an exception.
    if (c.error) {
        EXPECT_EQ(raised, QString::fromUtf8(c.error));
        EXPECT_TRUE(view.messages.empty());
    } else {
        EXPECT_TRUE(raised.isEmpty()) << raised.toStdString();
        EXPECT_EQ(view.messages, std::vector<FakeView::Message> {Incompatible});
    }
    // Folder, events and actions are applied in this order, each as a group, so a failure in one
    // leaves the earlier groups in force and the later ones untouched.
    EXPECT_EQ(*monitor.selectedFolder()->ItemIdList(), c.folderApplied ? watched : other);
    EXPECT_EQ(monitor.isChecked(1), c.folderApplied);
    EXPECT_EQ(monitor.isChecked(5), c.eventsApplied);
    EXPECT_EQ(monitor.isChecked(4), c.actionsApplied);
    EXPECT_EQ(monitor.PopupEnabled, c.actionsApplied);
    EXPECT_EQ(monitor.isChecked(18), c.actionsApplied);
    EXPECT_EQ(monitor.ArgsEnabled, c.actionsApplied);
    // Holds for the argindex cases too, where everything else was applied: the index is parsed and
    // range-checked before it replaces the old choice.
    EXPECT_EQ(monitor.argumentChoice(), 2) << "the argument choice is never half-applied";
    for (const QString &line : newLines())
        EXPECT_FALSE(line.startsWith("Monitoring Configuration loaded from")) << line.toStdString();
}

const QByteArray folderPart = "[folder]\r\npath=@WATCHED@\r\nsub=1\r\n";
const QByteArray eventsPart = "[events]\r\nfcreate=1\r\n";
// Has no argindex although arguments is 1, so a load that gets this far fails at its last step
// unless a case appends a usable index.
const QByteArray actionsStart = "[actions]\r\npopup=1\r\narguments=1\r\n";

// The cases run in load order. A section header without keys counts the same as a missing section.
// A bad folder stops the load before its own sub=1 is applied. Valid indexes are 0 to 14, so 15
// and -1 parse but are out of bounds, while " two " fails to parse and is quoted without its outer
// blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailure,
    testing::Values(
        FailureCase {"noFolderSection", eventsPart + actionsStart, nullptr, false, false, false},
        FailureCase {"emptyFile", "", nullptr, false, false, false},
        FailureCase {"notIniText",
                     "\x7f"
                     "ELF\x02\x01 binary",
                     nullptr, false, false, false},
        FailureCase {"noEventsSection", folderPart + actionsStart, nullptr, true, false, false},
        FailureCase {"eventsHeaderOnly", folderPart + "[events]\r\n" + actionsStart, nullptr, true,
                     false, false},
        FailureCase {"noActionsSection", folderPart + eventsPart, nullptr, true, true, false},
        FailureCase {"actionsHeaderOnly", folderPart + eventsPart + "[actions]\r\n", nullptr, true,
                     true, false},
        FailureCase {"folderDoesNotExist",
                     "[folder]\r\npath=/no/such/folder\r\nsub=1\r\n" + eventsPart + actionsStart,
                     "Invalid folder", false, false, false},
        FailureCase {"folderIsAFile",
                     "[folder]\r\npath=/etc/passwd\r\n" + eventsPart + actionsStart,
                     "Invalid folder", false, false, false},
        FailureCase {"argindexAbsent", folderPart + eventsPart + actionsStart,
                     "'' is not a valid integer value", true, true, true},
        FailureCase {"argindexEmpty", folderPart + eventsPart + actionsStart + "argindex=\r\n",
                     "'' is not a valid integer value", true, true, true},
        FailureCase {"argindexText", folderPart + eventsPart + actionsStart + "argindex= two \r\n",
                     "'two' is not a valid integer value", true, true, true},
        FailureCase {"argindexTooHigh", folderPart + eventsPart + actionsStart + "argindex=15\r\n",
                     "List index out of bounds (15)", true, true, true},
        FailureCase {"argindexNegative", folderPart + eventsPart + actionsStart + "argindex=-1\r\n",
                     "List index out of bounds (-1)", true, true, true}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(Configuration, FilesThatAreNoIniFilesAreIncompatible)
{
    // A folder with an ini name exists but cannot be read as a file; it must end in the same box
    // as a missing file or an empty name.
    QDir().mkpath(file("folder.ini"));
    for (const QString &name : {file("missing.ini"), file("folder.ini"), QString()}) {
        // The view collects boxes across calls, so it is emptied to check that each name raises
        // exactly one.
        view.messages.clear();
        LoadFromIni(monitor, name);
        EXPECT_EQ(view.messages, std::vector<FakeView::Message> {Incompatible});
    }
}

TEST(ParseInteger, AcceptsDecimalAndHexadecimal)
{
    // Leading blanks are allowed, and a sign goes before the $ or 0x: -$10 is -(1*16+0) = -16.
    // Leading zeros do not mean octal. INT_MIN must pass although 2147483648 without the sign is
    // too large, so the range check has to take the sign into account.
    const std::vector<std::pair<QString, int>> good {
        {"0", 0},
        {"14", 14},
        {"  7", 7},
        {"+3", 3},
        {"-1", -1},
        {"$E", 14},
        {"$0e", 14},
        {"0x0E", 14},
        {"0X1f", 31},
        {"-$10", -16},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT_MIN},
    };
    for (const auto &[text, value] : good)
        EXPECT_EQ(parseInteger(text), value) << text.toStdString();

    // Trailing blanks are refused although leading ones are not, as are a prefix without digits, a
    // sign after the $, values beyond int, and a digit one from another script, which a Unicode
    // digit test would let through.
    for (const QString &text :
         QStringList {"", " ", "+", "-", "$", "0x", "1 2", "7 ", "1.5", "x1", "0xg", "$-1", "--1",
                      "2147483648", "99999999999999999999", "١"}) {
        try {
            parseInteger(text);
            ADD_FAILURE() << "accepted '" << text.toStdString() << "'";
        } catch (const InvalidIntegerError &e) {
            // The message quotes the text as passed in, blanks included: "7 " keeps its blank. The
            // trimming seen in the load failures happens when the ini value is read.
            EXPECT_EQ(e.Message(), "'" + text + "' is not a valid integer value");
        }
    }
}

// ---------------------------------------------------------------- dropped files

TEST_F(Configuration, DroppedFilesAreAppliedInOrder)
{
    // The first and last file disagree on folder and popup, so the end state shows which was
    // applied last: other and popup=1 must give way to watched and popup=0.
    const QString a = write("a.ini", fullFile(other, "popup=1\r\n"));
    const QString b = write("b.ini", "not a configuration");
    const QString c = write("c.ini", fullFile(watched, "popup=0\r\n"));
    markLog();
    DropFiles(monitor, {a, b, c});
    EXPECT_EQ(*monitor.selectedFolder()->ItemIdList(), watched);
    EXPECT_FALSE(monitor.isChecked(4));
    // The file in the middle raises its box but no exception, so the drop goes on to the third
    // one.
    EXPECT_EQ(view.messages, std::vector<FakeView::Message> {Incompatible});
    EXPECT_EQ(newLines().filter("Monitoring Configuration loaded from: "),
              (QStringList {"Monitoring Configuration loaded from: " + a,
                            "Monitoring Configuration loaded from: " + c}));
}

TEST_F(Configuration, DropWhileMonitoringChangesNothing)
{
    const QString a = write("a.ini", fullFile(other, "popup=1\r\n"));
    monitor.selectFolderPath(watched);
    monitor.setChecked(5, true);
    monitor.btn1Click(); // monitoring: the Load button is disabled
    // Stops the test if monitoring did not start; the checks below would otherwise be about an
    // ordinary load.
    ASSERT_TRUE(monitor.monitoring());
    const Snapshot before = snapshot(monitor);
    markLog();
    DropFiles(monitor, {a, a, a});
    // Three files, one box: the question whether loading is allowed is asked once for the drop,
    // not for each file.
    EXPECT_EQ(view.messages,
              (std::vector<FakeView::Message> {
                  {dirvane::core::MessageKind::Information,
                   QStringLiteral("Can't change configuration while monitoring !")}}));
    EXPECT_EQ(snapshot(monitor), before);
    EXPECT_TRUE(newLines().isEmpty());
}

TEST_F(Configuration, ErrorEndsTheDropKeepingEarlierFiles)
{
    const QString a = write("a.ini", fullFile(other, "popup=1\r\n"));
    const QString bad = write("bad.ini", "[folder]\r\npath=/no/such/folder\r\n");
    const QString c = write("c.ini", fullFile(watched, "popup=0\r\n"));
    // An invalid folder is an exception and leaves DropFiles, unlike an incompatible file. The
    // third file is not reached: it would have moved the folder to watched and switched box 4 off.
    EXPECT_THROW(DropFiles(monitor, {a, bad, c}), dirvane::EInvalidFolder);
    EXPECT_EQ(*monitor.selectedFolder()->ItemIdList(), other);
    EXPECT_TRUE(monitor.isChecked(4));
}

TEST_F(Configuration, DropAsksTheLoadButton)
{
    const QString a = write("a.ini", fullFile(watched, "popup=1\r\n"));
    monitor.selectFolderPath(watched);
    monitor.setChecked(5, true);
    monitor.btn1Click(); // monitoring: the Load button is disabled
    ASSERT_TRUE(monitor.monitoring());
    markLog();
    DropFiles(monitor, {a});
    EXPECT_EQ(view.messages.size(), 1u);
    EXPECT_FALSE(monitor.isChecked(4));

    // The second click stops monitoring, and the same file is then accepted, so the refusal
    // depended on the monitor's state and not on the file.
    monitor.btn1Click();
    ASSERT_FALSE(monitor.monitoring());
    DropFiles(monitor, {a});
    EXPECT_TRUE(monitor.isChecked(4));
}

} // namespace

// ---------------------------------------------------------------- [filters]

namespace {

// The [actions] lines that a monitor with no actions set writes. They serve as expected output and
// as input, where arguments=0 means that no argindex is needed.
const QByteArray actionsLines = "exec=\r\nlog=\r\npopup=0\r\ndesktop=0\r\narguments=0\r\n";

} // namespace

TEST_F(Configuration, FiltersAreWrittenAfterTheActionsOnlyWhenAPatternIsSet)
{
    monitor.selectFolderPath(watched);
    SaveToIni(monitor, file("plain.ini"));
    EXPECT_FALSE(readAll(file("plain.ini")).contains("filters"));

    monitor.setExcludePatterns({"node_modules/", "*.swp"});
    monitor.setIncludePatterns({"*.c"});
    SaveToIni(monitor, file("filtered.ini"));
    // Patterns are numbered from 1 in list order, separately for excludes and includes, with the
    // excludes first.
    EXPECT_TRUE(readAll(file("filtered.ini"))
                    .endsWith("[actions]\r\n" + actionsLines
                              + "[filters]\r\nexclude1=node_modules/\r\nexclude2=*.swp\r\n"
                                "include1=*.c\r\n"));
}

// Values lose their outer blanks and one pair of quotes on reading: a pattern that needs them
// (an escaped trailing blank, a name in quotes) must come back as it was.
TEST_F(Configuration, PatternsRoundTripWithBlanksQuotesAndBytes)
{
    // Order counts as well as content. The pattern in double quotes must come back with its own
    // quotes, so the writer has to protect them from the pair that reading removes, and the ones
    // starting with # and ! must return as ordinary patterns.
    const QList<QByteArray> excludes = {"sp\\ ", " lead", "\"quoted\"", "'single'",
                                        "caf\xc3\xa9/", "raw\xff", "# a comment", "!keep"};
    monitor.selectFolderPath(watched);
    monitor.setExcludePatterns(excludes);
    monitor.setIncludePatterns({"src/**"});
    SaveToIni(monitor, file("cfg.ini"));

    Monitor loaded {nullptr, &service};
    loaded.setView(&view);
    LoadFromIni(loaded, file("cfg.ini"));
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(loaded.excludePatterns(), excludes);
    EXPECT_EQ(loaded.includePatterns(), QList<QByteArray>({"src/**"}));
}

TEST_F(Configuration, SavingFewerPatternsOverAFileLeavesNoneOfTheOldOnesBehind)
{
    monitor.selectFolderPath(watched);
    // Writes exclude1 to exclude3 and include1. The next save needs exclude1 alone, and numbered
    // keys left over from this one would be read back as patterns.
    monitor.setExcludePatterns({"a", "b", "c"});
    monitor.setIncludePatterns({"x"});
    SaveToIni(monitor, file("cfg.ini"));
    monitor.setExcludePatterns({"only"});
    monitor.setIncludePatterns({});
    SaveToIni(monitor, file("cfg.ini"));
    Monitor loaded {nullptr, &service};
    LoadFromIni(loaded, file("cfg.ini"));
    EXPECT_EQ(loaded.excludePatterns(), QList<QByteArray>({"only"}));
    EXPECT_TRUE(loaded.includePatterns().isEmpty());

    // A list emptied entirely must also clear the file, even though a save without patterns writes
    // no [filters] section to a new one.
    monitor.setExcludePatterns({});
    SaveToIni(monitor, file("cfg.ini"));
    EXPECT_FALSE(readAll(file("cfg.ini")).contains("="  "only"));
    LoadFromIni(loaded, file("cfg.ini"));
    EXPECT_TRUE(loaded.excludePatterns().isEmpty());
}

TEST_F(Configuration, FiltersAreReadWithTheRulesOfTheOtherSections)
{
    // The number in the key sets the order, not its place in the file: Exclude2 comes first here
    // but ends up second. An empty value gives no pattern, and excludeX and exclude04 are not
    // taken as numbered keys.
    const QString name = write("cfg.ini",
                               fullFile(watched, actionsLines)
                                   + "[FILTERS]\r\n Exclude2 = \"*.tmp\" \r\nEXCLUDE1=build/\r\n"
                                     "include1='*.c'\r\nexclude3=\r\nexcludeX=ignored\r\n"
                                     "exclude04=ignored\r\n");
    monitor.setView(&view);
    LoadFromIni(monitor, name);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(monitor.excludePatterns(), QList<QByteArray>({"build/", "*.tmp"}));
    EXPECT_EQ(monitor.includePatterns(), QList<QByteArray>({"*.c"}));

    // A file without the section leaves no pattern in force.
    LoadFromIni(monitor, write("plain.ini", fullFile(watched, actionsLines)));
    // Loading replaces the lists and does not merge, so patterns from the file before cannot go on
    // hiding events.
    EXPECT_TRUE(monitor.excludePatterns().isEmpty());
    EXPECT_TRUE(monitor.includePatterns().isEmpty());
}

TEST_F(Configuration, AnUnreadablePatternRefusesTheFileAndNamesThePattern)
{
    monitor.setExcludePatterns({"kept"});
    monitor.setChecked(4, true); // the file says popup=0
    // The bracket in a[bc is never closed. The valid pattern before it must not be applied either.
    const QString name = write("cfg.ini", fullFile(watched, actionsLines)
                                              + "[filters]\r\nexclude1=ok\r\nexclude2=a[bc\r\n");
    markLog();
    LoadFromIni(monitor, name);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].kind, MessageKind::Error);
    EXPECT_TRUE(view.messages[0].text.startsWith(
        "Configuration file incompatible: the pattern \"a[bc\" (exclude2) cannot be read"))
        << view.messages[0].text.toStdString();
    // The reason is also kept as a value, so a caller can tell this refusal without reading the
    // text of the box.
    EXPECT_EQ(monitor.lastRefusal(), dirvane::core::StartFailure::IniIncompatible);
    EXPECT_EQ(monitor.excludePatterns(), QList<QByteArray>({"kept"}));
    // Refused before anything of the file is applied: no half-loaded set-up is left.
    EXPECT_TRUE(monitor.isChecked(4));
    for (const QString &line : newLines())
        EXPECT_FALSE(line.startsWith("Monitoring Configuration loaded from")) << line.toStdString();
}

TEST_F(Configuration, AnUnreadablePatternIsNotSaved)
{
    monitor.selectFolderPath(watched);
    SaveToIni(monitor, file("cfg.ini"));
    const QByteArray before = readAll(file("cfg.ini"));
    // The setter takes the pattern without complaint, since [:nope:] being no character class is
    // found only on saving. The save must find it before writing, as the unchanged bytes below
    // show.
    monitor.setIncludePatterns({"[[:nope:]]"});
    EXPECT_THROW(SaveToIni(monitor, file("cfg.ini")), dirvane::core::EFilterPattern);
    EXPECT_EQ(readAll(file("cfg.ini")), before);
}

// ---------------------------------------------------------------- [options]

TEST_F(Configuration, OptionsAreWrittenOnlyWhenOneDiffersFromItsDefault)
{
    monitor.selectFolderPath(watched);
    SaveToIni(monitor, file("off.ini"));
    EXPECT_FALSE(readAll(file("off.ini")).contains("[options]"));

    monitor.setCatchUp(true);
    SaveToIni(monitor, file("on.ini"));
    // With no pattern set there is no [filters], so [options] follows directly after the last
    // action.
    EXPECT_TRUE(readAll(file("on.ini")).endsWith("arguments=0\r\n[options]\r\ncatchup=1\r\n"))
        << readAll(file("on.ini")).constData();

    // Turned off over a file that holds the key, the key follows: a stale "1" would turn it on
    // again at the next load.
    monitor.setCatchUp(false);
    SaveToIni(monitor, file("on.ini"));
    EXPECT_TRUE(readAll(file("on.ini")).endsWith("[options]\r\ncatchup=0\r\n"));
}

TEST_F(Configuration, OptionsAreReadWithTheRulesOfTheOtherSections)
{
    struct Row
    {
        QByteArray section;
        bool catchUp;
    };
    // The switch is compared as text like the others, so 01 and yes are off. The empty row has no
    // section at all and must switch the option off, not leave it as it was.
    const std::vector<Row> rows {
        {"[options]\r\ncatchup=1\r\n", true},
        {"[OPTIONS]\r\nCatchUp = \"1\"\r\n", true},
        {"[options]\r\ncatchup=1  \r\n", true},
        {"[options]\r\ncatchup=yes\r\n", false},
        {"[options]\r\ncatchup=01\r\n", false},
        {"", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.section.constData());
        // Set to the opposite of the expected result, so a load that ignored the section would
        // fail in every row.
        monitor.setCatchUp(!row.catchUp);
        LoadFromIni(monitor, write("o.ini",
                                   fullFile(watched, "exec=\r\nlog=\r\npopup=0\r\ndesktop=0\r\n"
                                                     "arguments=0\r\n")
                                       + row.section));
        EXPECT_EQ(monitor.catchUp(), row.catchUp);
    }
}

TEST_F(Configuration, CatchUpRoundTripsAndIsLockedWhileMonitoring)
{
    configureEverything(monitor);
    monitor.setCatchUp(true);
    SaveToIni(monitor, file("c.ini"));
    Monitor loaded {nullptr, &service};
    LoadFromIni(loaded, file("c.ini"));
    EXPECT_TRUE(loaded.catchUp());
    // Loading catchup=1 into a monitor where it was off adds this line once.
    EXPECT_EQ(loaded.liveLog().lines().filter("Changes made while not monitoring will be reported")
                  .size(),
              1);

    monitor.btn1Click();
    ASSERT_TRUE(monitor.monitoring());
    // The option has to reach the service when monitoring starts; being stored in the monitor
    // alone would have no effect.
    EXPECT_TRUE(service.last().options.catchUp);
    EXPECT_FALSE(monitor.isEnabled(dirvane::core::Control::chkCatchUp));
    // The control is disabled while monitoring, and the setter itself ignores the change too, so
    // callers that bypass the window cannot alter a running registration.
    monitor.setCatchUp(false);
    EXPECT_TRUE(monitor.catchUp());
    monitor.btn1Click();
    EXPECT_TRUE(monitor.isEnabled(dirvane::core::Control::chkCatchUp));
    monitor.btn6Click(); // Clear
    EXPECT_FALSE(monitor.catchUp());
}

// ---------------------------------------------------------------- [options]

TEST_F(Configuration, BackendOptionIsSavedOnlyAwayFromItsDefaultAndReachesTheRegistration)
{
    using dirvane::watch::Backend;
    // Gives the saved files a folder and events, which the loaded monitor needs later when it is
    // started to see what it registers.
    configureEverything(monitor);
    SaveToIni(monitor, file("plain.ini"));
    EXPECT_FALSE(readAll(file("plain.ini")).contains("[options]"));

    dirvane::watch::RegistrationOptions asked;
    asked.backend = Backend::Fanotify;
    monitor.setRegistrationOptions(asked);
    SaveToIni(monitor, file("fan.ini"));
    EXPECT_TRUE(readAll(file("fan.ini")).endsWith("[options]\r\nbackend=fanotify\r\n"));

    Monitor loaded {nullptr, &service};
    loaded.setView(&view);
    LoadFromIni(loaded, file("fan.ini"));
    EXPECT_EQ(loaded.registrationOptions().backend, Backend::Fanotify);
    loaded.btn1Click();
    EXPECT_EQ(service.registrations.back().options.backend, Backend::Fanotify);
    loaded.btn1Click();

    // Back to the default over a file that holds the key: the key says so, it is not left stale.
    LoadFromIni(loaded, file("plain.ini"));
    // plain.ini has no [options], so the load sets the backend back to Auto instead of keeping
    // Fanotify.
    EXPECT_EQ(loaded.registrationOptions().backend, Backend::Auto);
    SaveToIni(loaded, file("fan.ini"));
    // The default is written out because the key is already there. No catchup key appears: it was
    // never in this file and is at its default.
    EXPECT_TRUE(readAll(file("fan.ini")).endsWith("[options]\r\nbackend=auto\r\n"));
}

TEST_F(Configuration, BackendValueNoKeyTakesIsRefusedBeforeAnythingIsApplied)
{
    using dirvane::watch::Backend;
    dirvane::watch::RegistrationOptions asked;
    // Neither the default nor the value in the file, so the last check can tell a kept setting
    // from a reset one.
    asked.backend = Backend::Inotify;
    monitor.setRegistrationOptions(asked);
    const Snapshot before = snapshot(monitor);
    // Everything but the backend is valid and differs from the current state, so anything applied
    // early would show in the snapshot. Fanotify with a capital is refused: key names ignore case,
    // but this value does not, and unlike a switch it has no reading as "off".
    const QString path = write("bad.ini", fullFile(other, "exec=\r\nlog=\r\npopup=1\r\n")
                                              + "[options]\r\nbackend=Fanotify\r\n");
    try {
        LoadFromIni(monitor, path);
        // Records the failure without leaving the test, so the checks of the unchanged state still
        // run.
        ADD_FAILURE() << "no error";
    } catch (const dirvane::config::InvalidOptionError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'Fanotify' is not a valid value of backend in "
                                              "[options]: it takes auto, inotify or fanotify"));
    }
    EXPECT_EQ(snapshot(monitor), before);
    EXPECT_EQ(monitor.registrationOptions().backend, Backend::Inotify);
}
