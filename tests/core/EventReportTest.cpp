/*
 * Drives a Monitor through its watcher handlers and checks what each change report leaves behind:
 * live log lines, log file bytes, notices, the program argument and the event data given to the
 * view. fire() turns a Kind into a handler call on the shell items of Items. ReportFixture selects
 * the watched folder first and then notes the length of the live log, so that reportLines() holds
 * what the test itself added. Tables of cases feed the wording, argument and order tests, while
 * the last test calls buildEventReport() directly. Expected lines rely on the fixed time stamp and
 * the attribute reader set in SetUp().
 */
#include "core/EventReport.h"

#include "CoreFixture.h"

#include <QDir>

using namespace dirvane;
using namespace dirvane::core;
using dirvane::test::FixedStamp;
using dirvane::test::MonitorFixture;
using watch::TShellItem;

namespace {

// The items one report gets: a created file, a renamed file (old and new), a folder, a medium.
struct Items
{
    // file and oldFile hold the same path, as do folder and medium; only the display name tells
    // the medium apart.
    TShellItem file, oldFile, newFile, folder, oldFolder, newFolder, medium;
};

// The Arguments test counts from FileCreate to MediaRemove and casts each number back, so a new
// value belongs between these two and needs its own case in fire(), which does nothing for a value
// it does not list.
enum Kind {
    FileCreate,
    FileDelete,
    FileChange,
    FileRename,
    Association,
    FreeSpace,
    FolderCreate,
    FolderDelete,
    FolderRename,
    FolderChange,
    MediaInsert,
    MediaRemove
};

// Calls the handler as the watcher would, with the monitor's own ShNotify1 as the sender.
void fire(Monitor &m, Kind kind, Items &it)
{
    auto *w = &m.ShNotify1();
    switch (kind) {
    case FileCreate:
        return m.ShNotify1FileCreate(w, &it.file);
    case FileDelete:
        return m.ShNotify1FileDelete(w, &it.file, nullptr);
    case FileChange:
        return m.ShNotify1FileChange(w, &it.file);
    case FileRename:
        return m.ShNotify1FileRename(w, &it.oldFile, &it.newFile);
    // This handler and the free space one get no item, so their lines are expected to name the
    // watched folder instead.
    case Association:
        return m.ShNotify1AssociationChange(w);
    case FreeSpace:
        return m.ShNotify1DriveSpaceChange(w, 2049);
    case FolderCreate:
        return m.ShNotify1FolderCreate(w, &it.folder);
    case FolderDelete:
        return m.ShNotify1FolderDelete(w, &it.folder);
    case FolderRename:
        return m.ShNotify1FolderRename(w, &it.oldFolder, &it.newFolder);
    case FolderChange:
        return m.ShNotify1FolderChange(w, &it.folder);
    case MediaInsert:
        return m.ShNotify1MediaInsert(w, &it.medium);
    case MediaRemove:
        return m.ShNotify1MediaRemove(w, &it.medium);
    }
}

// Gives each test a selected folder with known content and the shell items to report on.
class ReportFixture : public MonitorFixture
{
protected:
    void SetUp() override
    {
        MonitorFixture::SetUp();
        // Also creates watched itself, which the file below and selectFolder() need.
        QDir(dir.path()).mkpath("watched/sub");
        QDir(dir.path()).mkpath("watched/newsub");
        // The temporary QFile closes at the end of the statement and leaves an empty b.txt, the
        // new name of the file rename.
        QFile(path("watched/b.txt")).open(QIODevice::WriteOnly);
        monitor.selectFolder(path("watched"));
        // Taken after selectFolder(), so that lines written up to here do not count as report
        // lines.
        first = monitor.liveLog().count();
        // Archive only, whatever the file system says.
        watch::setFileAttributeReader([](const QByteArray &) { return 0x20u; });
        // The values follow the member order of Items. Neither a.txt nor oldsub is created in this
        // function: their reports have to work from the name alone.
        items = std::make_unique<Items>(
            Items {TShellItem(bytes("watched/a.txt")), TShellItem(bytes("watched/a.txt")),
                   TShellItem(bytes("watched/b.txt")), TShellItem(bytes("watched/sub")),
                   TShellItem(bytes("watched/oldsub")), TShellItem(bytes("watched/newsub")),
                   TShellItem(bytes("watched/sub"))});
        // The medium's path is watched/sub, so a report that used the path instead of the display
        // name would fail the comparison.
        items->medium.setDisplayName("USB STICK");
    }
    // Each entry starts with a colour letter and a blank, "R " for red, which tests cut off with
    // mid(2) where they need the bare line.
    QStringList reportLines() const { return logSince(first); }

    std::unique_ptr<Items> items;
    qsizetype first = 0;
};

// One report and the line it must give: the stamp, then wording, then subject.
struct WordingCase
{
    Kind kind;
    const char *name;
    const char *wording;
    const char *subject; // relative to the temporary folder, "@" for a display name
};

// The texts are compared character by character, with the leading colon and the trailing blank. In
// the FileRename row the last A is part of the expected line and not of the path, which ends in
// b.txt.
const WordingCase WordingCases[] = {
    {FileCreate, "FileCreate", ": File create event, file name: ", "watched/a.txt"},
    {FileDelete, "FileDelete", ": File delete event, file name: ", "watched/a.txt"},
    {FileChange, "FileChange",
     ": File change event, file name: ", "watched/a.txt Attributes: Archive"},
    {FileRename, "FileRename",
     ": File rename event, file name: ", "watched/a.txt changed to: #watched/b.txtA"},
    {Association, "Association", ": Association change event at folde: ", "watched"},
    {FreeSpace, "FreeSpace", ": Folder Space change event, folder name: ", "watched"},
    {FolderCreate, "FolderCreate", ": Folder create event, folder name: ", "watched/sub"},
    {FolderDelete, "FolderDelete", ": Folder delete event, folder name: ", "watched/sub"},
    {FolderRename, "FolderRename",
     ": Folder rename event, folder: ", "watched/oldsub changed to: #watched/newsub"},
    {FolderChange, "FolderChange", ": Folder change event, folder name: ", "watched/sub"},
    {MediaInsert, "MediaInsert", ": Media Insert event, media name: ", "@USB STICK"},
    {MediaRemove, "MediaRemove", ": Media Remove event, media name: ", "@USB STICK"},
};

class Wordings : public ReportFixture, public ::testing::WithParamInterface<WordingCase>
{
};

} // namespace

// With no action flag, a report is exactly one red line: stamp, wording, subject.
TEST_P(Wordings, OneRedLineWithWordingAndSubject)
{
    const WordingCase &c = GetParam();
    // "#" marks where a second path starts, "@" a display name.
    QString subject = QString::fromUtf8(c.subject);
    // The first path gets the temporary folder in front, a second one through the "#":
    // "watched/oldsub changed to: #watched/newsub" ends up with both paths absolute.
    if (subject.startsWith('@'))
        subject = subject.mid(1);
    else
        subject = dir.path() + '/' + subject.replace("#", dir.path() + '/');
    fire(monitor, c.kind, *items);
    // Comparing the whole list also fails on a second line or another colour.
    EXPECT_EQ(reportLines(), QStringList {"R " + FixedStamp + QLatin1String(c.wording) + subject});
    EXPECT_TRUE(view.calls.empty());
    // No argument entry is ticked in this test, so the argument must still be empty.
    EXPECT_EQ(monitor.EventArgument, ProgramArgument {});
}

// The generator names each case after its row. GoogleTest accepts only letters, digits and
// underscores there, and each name once.
INSTANTIATE_TEST_SUITE_P(Reports, Wordings, ::testing::ValuesIn(WordingCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Each change also goes out as data, for the journal's fields: its kind, its line, the object's
// path (a rename's new one), a rename's old path and the watched folder.
TEST_F(ReportFixture, EachChangeGoesOutAsDataWithItsPaths)
{
    struct Row
    {
        Kind kind;
        EventKind expected;
        const char *path;
        const char *oldPath;
    };
    // The rows cover an object with one path, both renames with two, and a change without an
    // object, where both paths stay empty.
    const Row rows[] = {
        {FileDelete, EventKind::FileDelete, "watched/a.txt", ""},
        {FileRename, EventKind::FileRename, "watched/b.txt", "watched/a.txt"},
        {FolderRename, EventKind::FolderRename, "watched/newsub", "watched/oldsub"},
        {FreeSpace, EventKind::FreeSpaceChange, "", ""},
    };
    for (const Row &row : rows) {
        // Emptied in each round, so that the single event found below belongs to this row.
        view.events.clear();
        fire(monitor, row.kind, *items);
        // Has to stop the test on failure, because the next line reads element 0.
        ASSERT_EQ(view.events.size(), 1u) << int(row.kind);
        const ReportedEvent &e = view.events[0];
        EXPECT_EQ(e.kind, row.expected);
        // The data carries the line without its colour prefix: the newest live log entry is
        // fetched and its first two characters dropped.
        EXPECT_EQ(e.line, logSince(monitor.liveLog().count() - 1).value(0).mid(2));
        // An empty column asks for an empty path; the check on the first character keeps bytes()
        // from being called with an empty name.
        EXPECT_EQ(e.path, *row.path ? bytes(row.path) : QByteArray()) << int(row.kind);
        EXPECT_EQ(e.oldPath, *row.oldPath ? bytes(row.oldPath) : QByteArray()) << int(row.kind);
        EXPECT_EQ(e.folder, bytes("watched"));
    }
}

namespace {

// One argument entry, the report it belongs to, and the argument that report must build from it.
struct ArgumentCase
{
    // The number given to checkArgument(), from 0 to 14 in the table.
    int index;
    Kind kind;
    const char *text; // paths relative to the temporary folder between quotes; "@" a name
    std::vector<const char *> arguments;
};

// Where an entry passes both names of a rename (3 and 9), the new name comes first, the reverse of
// the order in the log line. The text has each name in quotes, the argument list has them bare.
const ArgumentCase ArgumentCases[] = {
    {0, FileCreate, "\"watched/a.txt\"", {"watched/a.txt"}},
    {1, FileDelete, "\"watched/a.txt\"", {"watched/a.txt"}},
    {2, FileChange, "\"watched/a.txt\"", {"watched/a.txt"}},
    {3, FileRename, "\"watched/b.txt\" \"watched/a.txt\"", {"watched/b.txt", "watched/a.txt"}},
    {4, FileRename, "\"watched/b.txt\"", {"watched/b.txt"}},
    {5, FileRename, "\"watched/a.txt\"", {"watched/a.txt"}},
    {6, Association, "\"watched\"", {"watched"}},
    {7, FolderCreate, "\"watched/sub\"", {"watched/sub"}},
    {8, FolderDelete, "\"watched/sub\"", {"watched/sub"}},
    {9,
     FolderRename,
     "\"watched/newsub\" \"watched/oldsub\"",
     {"watched/newsub", "watched/oldsub"}},
    {10, FolderRename, "\"watched/newsub\"", {"watched/newsub"}},
    {11, FolderRename, "\"watched/oldsub\"", {"watched/oldsub"}},
    {12, FolderChange, "\"watched/sub\"", {"watched/sub"}},
    {13, MediaInsert, "\"@USB STICK\"", {"@USB STICK"}},
    {14, MediaRemove, "\"@USB STICK\"", {"@USB STICK"}},
};

class Arguments : public ReportFixture, public ::testing::WithParamInterface<ArgumentCase>
{
protected:
    // Fills in the temporary folder for both forms. In the quoted text each "watched after a quote
    // is replaced, so entry 3 gets two absolute paths; a bare watched/b.txt is handled by the last
    // line. A name marked with @ only loses the mark, quoted or not.
    QString expand(const char *s) const
    {
        QString t = QString::fromUtf8(s);
        t.replace("\"@", "\"");
        if (t.startsWith('@'))
            return t.mid(1);
        t.replace("\"watched", '"' + dir.path() + "/watched");
        return t.startsWith("watched") ? dir.path() + '/' + t : t;
    }
};

} // namespace

// Each entry is set only by its own report; every other report leaves EventArgument alone.
TEST_P(Arguments, OnlyTheEntrysOwnReportReplacesEventArgument)
{
    const ArgumentCase &c = GetParam();
    monitor.checkArgument(c.index);
    // A value that no report here would build, so that a wrong write cannot go unnoticed.
    const ProgramArgument before {"\"earlier\"", {"earlier"}};
    monitor.EventArgument = before;
    // All other reports run first against the ticked entry. The check stops at the first one that
    // changes the argument, since the marker would be gone for those after it.
    for (int k = FileCreate; k <= MediaRemove; ++k) {
        if (k == c.kind)
            continue;
        fire(monitor, Kind(k), *items);
        ASSERT_EQ(monitor.EventArgument, before) << "report " << k;
    }

    fire(monitor, c.kind, *items);
    ProgramArgument expected {expand(c.text), {}};
    // Arguments are compared as encoded file name bytes, the text as a QString.
    for (const char *a : c.arguments)
        expected.arguments << QFile::encodeName(expand(a));
    EXPECT_EQ(monitor.EventArgument.text, expected.text);
    EXPECT_EQ(monitor.EventArgument.arguments, expected.arguments);
}

INSTANTIATE_TEST_SUITE_P(Reports, Arguments, ::testing::ValuesIn(ArgumentCases),
                         [](const auto &info) {
                             // The index alone tells the cases apart, as several entries share one
                             // Kind: entries 3, 4 and 5 are all file renames.
                             return "entry" + std::to_string(info.param.index);
                         });

TEST_F(ReportFixture, FreeSpaceNeverTouchesEventArgument)
{
    // No entry belongs to the free space report, so it must leave the argument alone whichever
    // entry is ticked.
    for (int index = 0; index < ArgumentEntryCount; ++index) {
        monitor.checkArgument(index);
        monitor.EventArgument = {"\"kept\"", {"kept"}};
        fire(monitor, FreeSpace, *items);
        EXPECT_EQ(monitor.EventArgument.text, "\"kept\"") << index;
    }
}

// The words come as Hidden, ReadOnly, SysFile, Archive, which is not the order of the bits: 0x27
// is 0x01, 0x02, 0x04 and 0x20 together, yet its text starts with Hidden, the word for 0x02.
TEST_F(ReportFixture, AttributeWordsInTheirFixedOrder)
{
    const struct
    {
        uint32_t bits;
        const char *words;
    } cases[] = {
        {0x00, ""},
        {0x22, " Hidden Archive"},
        {0x27, " Hidden ReadOnly SysFile Archive"},
        {0x05, " ReadOnly SysFile"},
        {0x10 | 0x80 | 0x800, ""}, // other bits add nothing
        {watch::INVALID_FILE_ATTRIBUTES, ""}, // gone: no words rather than all of them
    };
    for (const auto &c : cases) {
        // The items were made in SetUp() while the reader still gave 0x20, so the changing words
        // show that attributes are read when the report is made.
        watch::setFileAttributeReader([&](const QByteArray &) { return c.bits; });
        const qsizetype from = monitor.liveLog().count();
        fire(monitor, FileChange, *items);
        // Each word brings its own leading blank, so with no words the line ends right at the
        // colon.
        EXPECT_EQ(logSince(from),
                  QStringList {"R " + FixedStamp + ": File change event, file name: "
                               + path("watched/a.txt") + " Attributes:" + QLatin1String(c.words)})
            << std::hex << c.bits;
    }
}

TEST_F(ReportFixture, ItemWithoutPathGivesLineEndingWithWordingAndEmptyQuotes)
{
    TShellItem nothing;
    // Entry 1 is the one for a deleted file, so the report below does set the argument.
    monitor.checkArgument(1);
    first = monitor.liveLog().count();
    // Called directly because fire() would pass the file from Items, which has a path.
    monitor.ShNotify1FileDelete(&monitor.ShNotify1(), &nothing, nullptr);
    EXPECT_EQ(reportLines(), QStringList {"R " + FixedStamp + ": File delete event, file name: "});
    // The argument is still replaced: the quotes are put around an empty name.
    EXPECT_EQ(monitor.EventArgument.text, "\"\"");
}

// A name cannot forge lines: control characters are escaped in the live log and the log file,
// while the program gets the real name.
TEST_F(ReportFixture, ControlCharactersEscapedInLinesButNotInArguments)
{
    // Holds a line break, a tab and an escape character. The \x1b ends at the bracket, which is
    // not a hexadecimal digit.
    const QByteArray raw = QFile::encodeName(dir.path()) + "/watched/evil\n12:00 forged\t\x1b[31m";
    TShellItem item {raw};
    monitor.checkArgument(0);
    // Turns the log file on through its switch instead of setting LogEnabled; without it log.txt
    // would not be written.
    monitor.setChecked(3, true);
    monitor.setLogPath(path("log.txt"));
    const qsizetype from = monitor.liveLog().count();
    monitor.ShNotify1FileCreate(&monitor.ShNotify1(), &item);

    const QString shown = dir.path() + "/watched/evil\\n12:00 forged\\t\\x1b[31m";
    EXPECT_EQ(logSince(from),
              QStringList {"R " + FixedStamp + ": File create event, file name: " + shown});
    // The only real line break in the file is the CR LF that ends the line.
    EXPECT_EQ(readAll(path("log.txt")),
              (FixedStamp + ": File create event, file name: " + shown).toUtf8() + "\r\n");
    EXPECT_EQ(monitor.EventArgument.arguments, QList<QByteArray> {raw});
    // The text is what the program line shows.
    EXPECT_EQ(monitor.EventArgument.text, '"' + shown + '"');
}

namespace {

// A choice of the four action flags and the order in which each output must receive its entries.
struct OrderCase
{
    const char *name;
    bool exec, log, popup, alert;
    std::vector<std::string> live; // "E" event line, "P" program line
    std::vector<std::string> file;
    std::vector<std::string> view;
};

// The two logs differ in order when both flags are on: the live log has the event line before the
// program line, the file has them the other way round. The popup comes before the alert.
const OrderCase OrderCases[] = {
    {"NoFlags", false, false, false, false, {"E"}, {}, {}},
    {"ExecOnly", true, false, false, false, {"E", "P"}, {}, {}},
    {"LogOnly", false, true, false, false, {"E"}, {"E"}, {}},
    {"ExecAndLog", true, true, false, false, {"E", "P"}, {"P", "E"}, {}},
    {"PopupThenAlert", false, false, true, true, {"E"}, {}, {"popup", "alert"}},
    {"Everything", true, true, true, true, {"E", "P"}, {"P", "E"}, {"popup", "alert"}},
    {"AlertOnly", false, false, false, true, {"E"}, {}, {"alert"}},
};

class ReportOrder : public ReportFixture, public ::testing::WithParamInterface<OrderCase>
{
};

} // namespace

TEST_P(ReportOrder, LinesAndNoticesInReportOrder)
{
    const OrderCase &c = GetParam();
    // A missing program: the launch starts nothing, but its program line is written all the same.
    monitor.setProgramPath(path("no-such-program"));
    monitor.setLogPath(path("log.txt"));
    monitor.ExecEnabled = c.exec;
    monitor.LogEnabled = c.log;
    monitor.PopupEnabled = c.popup;
    monitor.AlertEnabled = c.alert;
    const QString event = FixedStamp + ": File create event, file name: " + path("watched/a.txt");
    const QString program = "Program: " + path("no-such-program") + " ,Executed at " + FixedStamp;
    // Any line other than the two expected ones keeps its full text after a question mark, so a
    // failed comparison shows what was written.
    auto code = [&](const QString &line) -> std::string {
        return line == event ? "E" : line == program ? "P" : "? " + line.toStdString();
    };
    // The popup waits while the log file already holds the event line.
    QByteArray fileDuringPopup;
    // Takes a copy of the file while the popup is open, as the final content could not show that
    // the event line was there in time.
    view.whilePopupOpen = [&] { fileDuringPopup = readAll(path("log.txt")); };

    fire(monitor, FileCreate, *items);

    std::vector<std::string> live, file, shown;
    for (const QString &l : reportLines()) {
        EXPECT_TRUE(l.startsWith("R ")) << l.toStdString();
        live.push_back(code(l.mid(2)));
    }
    const QByteArray content = readAll(path("log.txt"));
    // readAll() gives this text when there is no file, and the list then stays empty, as the rows
    // without logging expect.
    if (content != "<missing>") {
        EXPECT_TRUE(content.endsWith("\r\n"));
        // Splitting at the line feed leaves a carriage return on each piece, which chopped(1)
        // removes, and an empty piece after the last line, which is skipped.
        for (const QByteArray &l : content.split('\n'))
            if (!l.isEmpty())
                file.push_back(code(QString::fromUtf8(l.chopped(1))));
    }
    // A recorded call is the notice's name, a blank and its text: the name goes into the order
    // list, the text must be the event line.
    for (const std::string &call : view.calls) {
        EXPECT_EQ(call.substr(call.find(' ') + 1), event.toStdString());
        shown.push_back(call.substr(0, call.find(' ')));
    }
    EXPECT_EQ(live, c.live);
    EXPECT_EQ(file, c.file);
    EXPECT_EQ(shown, c.view);
    if (c.popup && c.log) {
        EXPECT_TRUE(fileDuringPopup.contains(event.toUtf8()));
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportOrder, ::testing::ValuesIn(OrderCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A failing log write ends the report at that step: the program line of the live log and the
// notices are not done, the event line stays, and the error reaches the error display.
TEST_F(ReportFixture, LogFailureEndsTheReport)
{
    monitor.setProgramPath(path("no-such-program"));
    monitor.setLogPath(path("missing-folder/log.txt"));
    monitor.ExecEnabled = monitor.LogEnabled = monitor.PopupEnabled = monitor.AlertEnabled = true;
    EXPECT_FALSE(guarded([&] { fire(monitor, FileCreate, *items); }));
    EXPECT_EQ(errors, std::vector<std::string> {"Invalid filename."});
    // With execution on, the program line is the first one to go to the file. That write fails
    // after the event line reached the live log and before the program line does.
    EXPECT_EQ(reportLines(),
              QStringList {"R " + FixedStamp
                           + ": File create event, file name: " + path("watched/a.txt")});
    EXPECT_TRUE(view.calls.empty());
}

namespace {
// The argument switch, the argument, and the rest of the line that they must give.
struct ProgramLineCase
{
    const char *name;
    bool args;
    QString argument;
    QString expectedTail; // after "Program: <path>"
};
} // namespace

TEST_F(ReportFixture, ProgramLineForms)
{
    // The argument adds a blank and its text before the fixed " ,Executed at ". An empty one still
    // adds its blank, hence two in the last row, while a switched-off one adds nothing.
    const ProgramLineCase cases[] = {
        {"without arguments", false, "\"/x/a b\"", " ,Executed at " + FixedStamp},
        {"with arguments", true, "\"/x/a b\"", " \"/x/a b\" ,Executed at " + FixedStamp},
        {"empty argument: two blanks", true, "", "  ,Executed at " + FixedStamp},
    };
    monitor.setProgramPath(path("no-such-program"));
    monitor.ExecEnabled = true;
    for (const auto &c : cases) {
        monitor.ArgsEnabled = c.args;
        monitor.EventArgument = {c.argument, {}};
        // The expected line is red all the same, so ExecuteProgram() has to choose the colour
        // itself.
        monitor.BlueLineColor();
        const qsizetype from = monitor.liveLog().count();
        monitor.ExecuteProgram();
        EXPECT_EQ(logSince(from),
                  QStringList {"R Program: " + path("no-such-program") + c.expectedTail})
            << c.name;
        // With arguments off the launcher must get no text, although EventArgument is filled.
        EXPECT_EQ(monitor.lnchr1().Parameters().text, c.args ? c.argument : QString()) << c.name;
    }
}

// The program line of the log file and that of the live log each read the clock: a second that
// passes between them shows in the second line.
TEST_F(ReportFixture, EachProgramLineTakesItsOwnTimeStamp)
{
    std::time_t t = dirvane::test::FixedTime;
    // Each reading moves the time on by one second, so one extra reading before or between the two
    // lines would also fail this test.
    setClock([&] { return std::chrono::system_clock::from_time_t(t++); });
    monitor.setProgramPath(path("no-such-program"));
    monitor.setLogPath(path("log.txt"));
    monitor.ExecEnabled = monitor.LogEnabled = true;
    monitor.ExecuteProgram();
    const QString line = "Program: " + path("no-such-program") + " ,Executed at ";
    // The file's line is written first and takes the first reading, the live log's line takes the
    // second.
    EXPECT_EQ(readAll(path("log.txt")),
              (line + formatTimeStamp(dirvane::test::FixedTime)).toUtf8() + "\r\n");
    EXPECT_EQ(reportLines(),
              QStringList {"R " + line + formatTimeStamp(dirvane::test::FixedTime + 1)});
}

TEST_F(ReportFixture, ExecuteProgramWithExecOffDoesNothing)
{
    // A program that can really be started, so that only the switch keeps it from running.
    monitor.setProgramPath("/bin/true");
    monitor.ArgsEnabled = monitor.LogEnabled = true;
    monitor.setLogPath(path("log.txt"));
    monitor.GreenLineColor();
    monitor.ExecuteProgram();
    EXPECT_EQ(monitor.liveLog().count(), first);
    // A program line would have turned the colour red.
    EXPECT_EQ(monitor.liveLog().currentColor(), LineColor::Green);
    EXPECT_FALSE(monitor.lnchr1().Busy());
    EXPECT_FALSE(QFile::exists(path("log.txt")));
}

// A report is built from its kind's row alone, without a monitor: the subject from the items,
// the argument only for the kind's own entries.
TEST(EventReport, BuiltFromTheKindsRowWithoutAMonitor)
{
    TShellItem oldItem(QByteArray("/nowhere/old")), newItem(QByteArray("/nowhere/new"));
    // The first place is for the single item of other kinds; a rename uses only the old and the
    // new one.
    const EventItems rename {nullptr, &oldItem, &newItem};
    // Entry 10 is the folder rename's new name alone, and "T" stands where the time stamp goes.
    const EventReport own = buildEventReport(EventKind::FolderRename, rename, nullptr, 10, "T");
    EXPECT_EQ(own.line, "T: Folder rename event, folder: /nowhere/old changed to: /nowhere/new");
    // The argument is optional, so the test must stop here before the next line reads through it.
    ASSERT_TRUE(own.argument);
    EXPECT_EQ(own.argument->text, "\"/nowhere/new\"");
    // Entry 4 is the file rename's: a folder rename leaves the argument as it was.
    EXPECT_FALSE(buildEventReport(EventKind::FolderRename, rename, nullptr, 4, "T").argument);
    // With -1 no entry is ticked, so there is no argument to set.
    EXPECT_FALSE(buildEventReport(EventKind::FolderRename, rename, nullptr, -1, "T").argument);
}
