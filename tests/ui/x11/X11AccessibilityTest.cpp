// The window as a screen reader meets it: read over the accessibility bus of at-spi2-core by
// the screen readers' own Python client (atspi_reader.py), never through the widgets'
// properties, since what counts is what reaches the bus. run-with-openbox.sh --a11y starts the
// X server, openbox, a private session bus and, on demand, the accessibility bus.
#include "../UiTestSupport.h"
#include "core/Monitor.h"
#include "ui/AboutBox.h"
#include "ui/DesktopAlert.h"
#include "ui/FileEdit.h"
#include "ui/LiveLogView.h"
#include "ui/MainWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace dirvane;
using dirvane::test::ScriptedDialogs;
using dirvane::test::waitUntil;

namespace {

// Reads the running window back over the accessibility bus through a Python child process and
// compares the roles, names, descriptions and states that arrive there with the expected ones.
// runReader and listenWhile start the child with this process's id, and parse turns the JSON lines
// it prints into a flat list that find, str and list pick from. The child's questions are answered
// by this same process, so waiting for it must keep the event loop turning. A tree is a snapshot:
// after a change to the window a test has to read it again.
constexpr int kDeadlineMs = 30000;

// The path comes from the build as a macro, which must expand to a string literal because
// QStringLiteral takes nothing else.
QString reader()
{
    return QStringLiteral(DIRVANE_ATSPI_READER);
}

QStringList readerArgs(const QString &command, const QStringList &rest)
{
    // The order is script, command, process id, then the command's own arguments: listening for 3
    // seconds gives the script, "listen", the id, "3" and the event names.
    return QStringList {reader(), command, QString::number(::getpid())} + rest;
}

// The reader's JSON lines; the window keeps answering the bus while it runs.
QList<QJsonObject> parse(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        // A line that is no JSON yields a null document and is dropped. That takes care of the
        // listener's "ready" line and of the empty piece after the last line break.
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            objects << doc.object();
    }
    return objects;
}

QList<QJsonObject> runReader(const QString &command, const QStringList &rest = {})
{
    // The checks here are EXPECT rather than ASSERT, since an ASSERT can only be used in a
    // function that returns void. Anything the reader writes to its error output fails the test,
    // while the caller still gets the objects that could be parsed.
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), readerArgs(command, rest));
    EXPECT_TRUE(process.waitForStarted(kDeadlineMs));
    // QProcess::waitForFinished would block the event loop; the window could then not answer the
    // reader, and each would wait for the other.
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, kDeadlineMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        ADD_FAILURE() << "the reader did not finish";
    }
    const QByteArray errors = process.readAllStandardError();
    EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
    return parse(process.readAllStandardOutput());
}

QList<QJsonObject> readTree()
{
    return runReader(QStringLiteral("tree"));
}

// Listens for events of the window while act runs, then for the rest of the time given.
QList<QJsonObject> listenWhile(double seconds, const QStringList &events,
                               const std::function<void()> &act)
{
    QProcess process;
    process.start(
        QStringLiteral("/usr/bin/python3"),
        readerArgs(QStringLiteral("listen"), QStringList {QString::number(seconds)} + events));
    EXPECT_TRUE(process.waitForStarted(kDeadlineMs));
    QByteArray out;
    // The listener must have subscribed before act runs, or the first events would be missed; its
    // "ready" line says so. The output is gathered in out because it may arrive in pieces and
    // reading takes it out of the process. A listener that ends early also ends this wait, so its
    // error text is seen without sitting out the deadline.
    EXPECT_TRUE(waitUntil(
        [&] {
            out += process.readAllStandardOutput();
            return out.contains("ready\n") || process.state() == QProcess::NotRunning;
        },
        kDeadlineMs));
    // This runs in the test's own thread and may turn the event loop itself. It should take less
    // time than the seconds given, or what it causes last comes after the listener has gone.
    act();
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, kDeadlineMs);
    // Added to what was read while waiting, since events may have arrived in the same piece as
    // "ready".
    out += process.readAllStandardOutput();
    const QByteArray errors = process.readAllStandardError();
    EXPECT_TRUE(errors.trimmed().isEmpty()) << errors.toStdString();
    return parse(out);
}

QString str(const QJsonObject &o, const char *key)
{
    // A missing key gives an empty string, and so does a value that is not a string: numbers such
    // as detail1 have to be read from the object directly.
    return o.value(QLatin1String(key)).toString();
}

QStringList list(const QJsonObject &o, const char *key)
{
    // A missing key gives an empty list, so a contains() on it is simply false.
    QStringList out;
    for (const QJsonValue &v : o.value(QLatin1String(key)).toArray())
        out << v.toString();
    return out;
}

const QJsonObject *find(const QList<QJsonObject> &tree, const QString &role, const QString &name)
{
    // The first match wins, and null means there is none. The result points into the caller's
    // list, so that list must be kept, and left unchanged, for as long as the pointer is used.
    for (const QJsonObject &o : tree)
        if (str(o, "role") == role && str(o, "name") == name)
            return &o;
    return nullptr;
}

std::string dump(const QList<QJsonObject> &tree)
{
    // One object a line. As the text streamed into a gtest check is built only when the check
    // fails, calls in that place cost nothing in a passing run.
    std::string out;
    for (const QJsonObject &o : tree)
        out += QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n";
    return out;
}

// Shows the window on a real X server and lets a test begin once Qt has switched accessibility on.
// The requirements are checked from the cheapest to the slowest, so a wrong environment is
// reported at once and not after a long wait. A failed ASSERT in SetUp skips the test's body but
// still runs TearDown, where resetting an empty form does no harm.
class X11AccessibilityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            << "run by run-with-openbox.sh --a11y";
        form = std::make_unique<ui::TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kDeadlineMs));
        // Qt asks the session bus for the accessibility bus's address without waiting.
        ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); }, kDeadlineMs))
            << "Qt did not reach the accessibility bus";
    }
    void TearDown() override { form.reset(); }

    template<typename T = QWidget> T *control(const char *name)
    {
        // Finds the control by object name and by type; a control of that name but another type
        // counts as missing. The failure is recorded with the name before null is returned.
        auto *w = form->findChild<T *>(QLatin1String(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    void showLiveLog() { control<QTabWidget>("pgc1")->setCurrentIndex(1); }
    // Lines added to the live log are taken in by the view on its next turn.
    void waitForLogView()
    {
        // Compares the two counts instead of waiting for a fixed time, so it returns at once when
        // the view has caught up and holds for a log of whatever length.
        ASSERT_TRUE(waitUntil(
            [&] { return form->liveLogView()->shownCount() == form->monitor().liveLog().count(); },
            kDeadlineMs));
    }

    // Declared before form so that it is destroyed after it: its destructor takes the scripted
    // answers away from the dialogs again.
    ScriptedDialogs dialogs;
    std::unique_ptr<ui::TForm1> form;
};

// One row of a table: role and name together pick the object, and the description is compared when
// one is given.
struct Expected
{
    const char *role;
    const char *name;
    const char *description; // nullptr: not checked
};

TEST_F(X11AccessibilityTest, EveryControlHasANameAFittingRoleAndItsHintAsDescription)
{
    // A name alone would not do as a key: "Execute a program or a batch file:" is both a check box
    // and the text field beside it, and "1. Select a Folder To Watch" is both a panel and the tree
    // within it.
    const Expected settings[] = {
        {"frame", "Dirvane 2.3", nullptr},
        {"panel", "1. Select a Folder To Watch", "Select a folder to watch"},
        {"panel", "2. Select the Events to Monitor", "Select the events to monitor"},
        {"panel", "3. Select the Actions to Trigger on Events", "Set the actions to take on event"},
        {"tree", "1. Select a Folder To Watch", "Browse and select a folder to monitor"},
        {"check box", "Watch Sub Folders", "Check to monitor subfolders also"},
        {"check box", "File Create", "Create an event on new file"},
        {"check box",
         "Execute a program or a batch file:", "Check to enter a program to execute on event"},
        {"text", "Execute a program or a batch file:",
         "Browse or enter full path to program that will execute on event"},
        {"push button", "Browse for the program to run", nullptr},
        {"text", "Write to a log file:", "Browse or enter full path and name of the log file"},
        {"push button", "Browse for the log file", nullptr},
        {"combo box", "Add changed object as argument:", "Select the argument to return"},
        {"push button", "4. Start Monitoring", "Start / Stop the monitor"},
        {"push button", "Tray", "Minimize to tray"},
        {"push button", "About", "About Dirvane 2.0"},
        {"progress bar", "Monitoring activity", nullptr},
        {"page tab", "Settings", nullptr},
        {"page tab", "Live Log", nullptr},
    };
    const QList<QJsonObject> tree = readTree();
    ASSERT_FALSE(tree.isEmpty());
    for (const Expected &row : settings) {
        const QJsonObject *o = find(tree, QLatin1String(row.role), QLatin1String(row.name));
        ASSERT_TRUE(o) << row.role << " \"" << row.name << "\" is missing:\n" << dump(tree);
        if (row.description) {
            EXPECT_EQ(str(*o, "description"), QLatin1String(row.description)) << row.name;
        }
    }
    // No control of the window goes without a name.
    const QStringList controls = {QStringLiteral("push button"),  QStringLiteral("check box"),
                                  QStringLiteral("text"),         QStringLiteral("combo box"),
                                  QStringLiteral("progress bar"), QStringLiteral("page tab"),
                                  QStringLiteral("tree"),         QStringLiteral("image"),
                                  QStringLiteral("label"),        QStringLiteral("list item")};
    // Objects without the "showing" state, as on a tab that is not in front, are passed over, and
    // so are roles outside the list, such as panels.
    for (const QJsonObject &o : tree) {
        if (!controls.contains(str(o, "role")) || !list(o, "states").contains("showing"))
            continue;
        EXPECT_FALSE(str(o, "name").isEmpty()) << "unnamed: " << dump({o});
    }

    showLiveLog();
    const QList<QJsonObject> logPage = readTree();
    // The view shares its name with the panel around it, so the role tells the two apart here and
    // in the last check.
    const QJsonObject *log
        = find(logPage, QStringLiteral("text"), QStringLiteral("Events Live Log"));
    ASSERT_TRUE(log) << dump(logPage);
    EXPECT_EQ(str(*log, "description"), QStringLiteral("Watch the live events log here"));
    EXPECT_TRUE(list(*log, "states").contains("multi line")) << dump({*log});
    EXPECT_TRUE(list(*log, "states").contains("read only")) << dump({*log});
    // A log that is read only must still take the focus, or a keyboard user could not get into it
    // to read it.
    EXPECT_TRUE(list(*log, "states").contains("focusable")) << dump({*log});
    EXPECT_FALSE(list(*log, "states").contains("editable")) << dump({*log});
    EXPECT_TRUE(find(logPage, QStringLiteral("panel"), QStringLiteral("Events Live Log")))
        << dump(logPage);
}

TEST_F(X11AccessibilityTest, TheOptionsPageNamesEveryFieldAndItsAnswer)
{
    control<QTabWidget>("pgc1")->setCurrentIndex(2);
    control<QLineEdit>("edtTestPath")->setText(QStringLiteral("a.swp"));
    // Set after the path was typed, and through the monitor, so the answer checked below has to
    // follow a change of patterns and not just typing in the test field.
    form->monitor().setExcludePatterns({"*.swp"});
    const Expected options[] = {
        {"page tab", "Options", nullptr},
        {"panel", "Exclude and Include Patterns", nullptr},
        {"text", "Exclude patterns", nullptr},
        {"text", "Include patterns", nullptr},
        {"text", "Test a path", nullptr},
        {"push button", "Pick a path to test", "Pick a file or folder to test"},
    };
    QList<QJsonObject> tree;
    // Each try runs the reader afresh, because the page's appearance may reach the bus after the
    // tab was switched. The last tree read stays in the variable for the checks below.
    ASSERT_TRUE(waitUntil(
        [&] {
            tree = readTree();
            return find(tree, QStringLiteral("text"), QStringLiteral("Exclude patterns"));
        },
        kDeadlineMs))
        << dump(tree);
    for (const Expected &row : options) {
        const QJsonObject *o = find(tree, QLatin1String(row.role), QLatin1String(row.name));
        ASSERT_TRUE(o) << row.role << " \"" << row.name << "\" is missing:\n" << dump(tree);
        if (row.description) {
            EXPECT_EQ(str(*o, "description"), QLatin1String(row.description)) << row.name;
        }
    }
    // Needs no check for null: the wait above ended on finding this very object in this same tree.
    const QJsonObject *exclude = find(tree, QStringLiteral("text"), QStringLiteral("Exclude patterns"));
    EXPECT_TRUE(list(*exclude, "states").contains("multi line")) << dump({*exclude});
    EXPECT_TRUE(list(*exclude, "states").contains("editable")) << dump({*exclude});
    // The answer is read as it stands.
    EXPECT_TRUE(find(tree, QStringLiteral("label"),
                     QStringLiteral("Not reported: the file matches exclude1 \"*.swp\".")))
        << dump(tree);
    for (const QJsonObject &o : tree) {
        const QString role = str(o, "role");
        if ((role == "text" || role == "push button" || role == "label")
            && list(o, "states").contains("showing")) {
            EXPECT_FALSE(str(o, "name").isEmpty()) << "unnamed: " << dump({o});
        }
    }
}

TEST_F(X11AccessibilityTest, TheLiveLogReadsEveryLineWithItsKind)
{
    core::LiveLog &log = form->monitor().liveLog();
    const struct
    {
        core::LineColor color;
        const char *text;
        const char *kind;
    } lines[] = {
        {core::LineColor::Blue, "Watch Sub Folders checked", "settings"},
        {core::LineColor::Green, "***12/16/26 10:00:00 Start monitoring folder: Desktop***",
         "start or stop"},
        {core::LineColor::Red, "12/16/26 10:00:01: File create event, file name: /tmp/a b.txt",
         "event"},
        {core::LineColor::Notice, "A folder below the watched one could not be watched", "notice"},
    };
    // Drops whatever the window logged while starting, so the log holds exactly the title and the
    // four lines of the table, five in all.
    log.Clear();
    log.setCurrentColor(core::LineColor::Black);
    log.AddLine(u"Dirvane 2.3");
    QStringList expected {QStringLiteral("Dirvane 2.3")};
    QStringList kinds {QStringLiteral("title")};
    for (const auto &line : lines) {
        // The colour is a setting of the log that AddLine applies to the line it adds, so it has
        // to be set first.
        log.setCurrentColor(line.color);
        log.AddLine(QString::fromLatin1(line.text));
        expected << QLatin1String(line.text);
        kinds << QLatin1String(line.kind);
    }
    showLiveLog();
    waitForLogView();

    const QList<QJsonObject> tree = readTree();
    const QJsonObject *view = find(tree, QStringLiteral("text"), QStringLiteral("Events Live Log"));
    ASSERT_TRUE(view) << dump(tree);
    const QJsonObject text = view->value(QLatin1String("text")).toObject();
    // Joined by line breaks with none at the end, so a trailing empty line in the view would fail
    // here.
    EXPECT_EQ(text.value(QLatin1String("text")).toString(), expected.join(QLatin1Char('\n')));
    // A run of attributes a line, its colour as drawn on the white page.
    const QJsonArray runs = text.value(QLatin1String("runs")).toArray();
    // An ASSERT, because the loop below indexes the five colours by run and further runs would
    // read past their end.
    ASSERT_EQ(runs.size(), expected.size()) << dump({*view});
    // In the order the lines were added: title, settings, start or stop, event, notice. The bus
    // gives a colour as decimal red, green and blue.
    const char *colours[] = {"0,0,0", "0,0,255", "0,128,0", "238,0,0", "160,96,0"};
    for (int i = 0; i < runs.size(); ++i) {
        const QJsonObject attributes = runs[i].toArray()[2].toObject();
        EXPECT_EQ(attributes.value(QLatin1String("fg-color")).toString(), QLatin1String(colours[i]))
            << i;
        EXPECT_EQ(attributes.value(QLatin1String("bg-color")).toString(),
                  QStringLiteral("255,255,255"))
            << i;
    }
    // Each line is a part of the log too, named by its text and described by its kind.
    const QJsonArray at = view->value(QLatin1String("path")).toArray();
    QStringList partNames;
    QStringList partKinds;
    for (const QJsonObject &o : tree) {
        const QJsonArray path = o.value(QLatin1String("path")).toArray();
        // A child's path is its parent's path plus one step: for a view at [0,3,1] the lines are
        // at [0,3,1,0], [0,3,1,1] and so on. The length is compared first, which keeps std::equal
        // from running past a shorter path. Checking the whole beginning keeps out list items that
        // belong to something else.
        if (path.size() == at.size() + 1 && str(o, "role") == QLatin1String("list item")
            && std::equal(at.begin(), at.end(), path.begin())) {
            partNames << str(o, "name");
            partKinds << str(o, "description");
        }
    }
    // Compared as whole lists, so a missing, doubled or misplaced line fails as well.
    EXPECT_EQ(partNames, expected);
    EXPECT_EQ(partKinds, kinds);
}

TEST_F(X11AccessibilityTest, NewLinesAreAnnouncedPolitelyAtMostOnceASecond)
{
    core::LiveLog &log = form->monitor().liveLog();
    log.setCurrentColor(core::LineColor::Red);
    const int burst = 300;
    // Declared outside the lambda because it is started within it and read after the listener has
    // ended.
    QElapsedTimer burstTime;
    // Long enough for the last announcement however slowly a loaded machine runs the burst.
    const QList<QJsonObject> events = listenWhile(10, {QStringLiteral("object:announcement")}, [&] {
        log.AddLine(u"12/16/26 10:00:00: File create event, file name: /tmp/first");
        // Gives the first line time to be announced by itself, with its own text, before the burst
        // begins. The burst still starts within the same second, so its first lines have to be
        // held back.
        QTest::qWait(300);
        // A burst of two and a half seconds.
        burstTime.start();
        // Ten rounds of 30 lines; the waits between them let the window run its timers and send
        // announcements while lines keep coming.
        for (int i = 0; i < burst; i += 30) {
            for (int j = 0; j < 30; ++j)
                log.AddLine(QStringLiteral("12/16/26 10:00:01: File create event, file "
                                           "name: /tmp/%1")
                                .arg(i + j));
            QTest::qWait(250);
        }
    });
    // Read after listenWhile has returned, so it covers the rest of the listening time as well as
    // the burst. If 9.7 seconds have passed, the whole number is 9 and the last check allows 12
    // announcements.
    const int burstSeconds = int(burstTime.elapsed() / 1000);
    // At least two are needed: the first line's own text and one or more sums for the burst. It
    // also keeps first() from being called on an empty list.
    ASSERT_GE(events.size(), 2) << dump(events);
    EXPECT_EQ(str(events.first(), "any_data"),
              QStringLiteral("12/16/26 10:00:00: File create event, file name: /tmp/first"));
    // Starts at one for the first announcement, which carries a line's text and no number.
    int told = 1;
    for (int i = 0; i < events.size(); ++i) {
        const QJsonObject &e = events[i];
        EXPECT_EQ(str(e, "name"), QStringLiteral("Events Live Log")) << dump({e});
        EXPECT_EQ(e.value(QLatin1String("detail1")).toInt(), 1) << "not polite: " << dump({e});
        if (i == 0)
            continue;
        // The reader's times are in seconds. Announcements sent a full second apart may arrive 0.9
        // apart and still pass.
        const double gap = e.value(QLatin1String("time")).toDouble()
            - events[i - 1].value(QLatin1String("time")).toDouble();
        // Measured where the events arrive, which may shift one by a little.
        EXPECT_GE(gap, 0.75) << dump(events);
        const QString said = str(e, "any_data");
        ASSERT_TRUE(said.endsWith(QLatin1String(" new events"))) << said.toStdString();
        // Takes the number before the first space: "120 new events" adds 120. Sums of 120, 120 and
        // 60 would bring the total from 1 to 301, which is the burst plus the first line.
        told += said.section(QLatin1Char(' '), 0, 0).toInt();
    }
    // Every line is told of, and the burst in a few sentences rather than hundreds.
    EXPECT_EQ(told, burst + 1) << dump(events);
    EXPECT_LE(events.size(), burstSeconds + 3) << dump(events);
}

TEST_F(X11AccessibilityTest, TheDesktopAlertIsANotificationThatScreenReadersAreToldOf)
{
    ui::DesktopAlert *alert = form->desktopAlert();
    // The pointer "stays" on it, so it waits for the reader.
    alert->setPointerProbe([] { return true; });
    const QString line
        = QStringLiteral("12/16/26 10:00:00: File create event, file name: /tmp/new.txt");
    const QList<QJsonObject> events = listenWhile(
        3, {QStringLiteral("object:state-changed:showing")}, [&] { form->showDesktopAlert(line); });
    bool told = false;
    // A detail1 of 1 means that the state was gained, so an alert that is only disappearing does
    // not count. Either role will do for the event, but the tree read below must show
    // "notification".
    for (const QJsonObject &e : events)
        if ((str(e, "role") == QLatin1String("notification")
             || str(e, "role") == QLatin1String("alert"))
            && str(e, "name") == QLatin1String("Dirvane New Event")
            && e.value(QLatin1String("detail1")).toInt() == 1)
            told = true;
    EXPECT_TRUE(told) << dump(events);

    const QList<QJsonObject> tree = readTree();
    const QJsonObject *window
        = find(tree, QStringLiteral("notification"), QStringLiteral("Dirvane New Event"));
    ASSERT_TRUE(window) << dump(tree);
    const QJsonArray at = window->value(QLatin1String("path")).toArray();
    // The first step of a path tells the top-level windows apart: with the alert at [2], a label
    // at [2,0,1] is inside and one at [0,4] is not. Asking for a longer path leaves out the alert
    // itself and makes sure that path[0] exists.
    auto inside = [&](const QJsonObject &o) {
        const QJsonArray path = o.value(QLatin1String("path")).toArray();
        return path.size() > at.size() && path[0] == at[0];
    };
    bool text = false;
    bool close = false;
    for (const QJsonObject &o : tree) {
        if (!inside(o))
            continue;
        if (str(o, "role") == QLatin1String("label") && str(o, "name") == line)
            text = true;
        if (str(o, "role") == QLatin1String("push button")
            && str(o, "name") == QLatin1String("Close")
            && list(o, "actions").contains(QStringLiteral("Press")))
            close = true;
    }
    EXPECT_TRUE(text) << "no label with the event's text:\n" << dump(tree);
    EXPECT_TRUE(close) << "no close button:\n" << dump(tree);

    // The screen reader's "activate" on the close button closes the alert.
    runReader(QStringLiteral("press"), {QStringLiteral("Close")});
    // The press comes in over the bus and the alert may close a little after the reader has ended,
    // so this waits instead of checking once.
    EXPECT_TRUE(waitUntil([&] { return !alert->isVisible(); }, kDeadlineMs));
}

TEST_F(X11AccessibilityTest, TheAboutBoxNamesItsTitleAndItsClosePictureIsAButton)
{
    ui::TAboutBox *box = form->aboutBox();
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box, kDeadlineMs));
    const QList<QJsonObject> tree = readTree();
    // The main window's frame has the same name, so the role is what finds the box.
    const QJsonObject *dialog = find(tree, QStringLiteral("dialog"), QStringLiteral("Dirvane 2.3"));
    ASSERT_TRUE(dialog) << dump(tree);
    const QJsonValue top = dialog->value(QLatin1String("path")).toArray().first();
    // Looks only among objects under the dialog's top-level window, so a label or button of the
    // same name elsewhere cannot satisfy a check. The return type is spelled out because the
    // lambda returns a pointer in one place and nullptr in the other.
    auto inBox = [&](const QString &role, const QString &name) -> const QJsonObject * {
        for (const QJsonObject &o : tree)
            if (o.value(QLatin1String("path")).toArray().first() == top && str(o, "role") == role
                && str(o, "name") == name)
                return &o;
        return nullptr;
    };
    EXPECT_TRUE(inBox(QStringLiteral("label"), QStringLiteral("Dirvane 2.3"))) << dump(tree);
    EXPECT_TRUE(
        inBox(QStringLiteral("label"), QStringLiteral("Monitor Folder and Files Activities")))
        << dump(tree);
    const QJsonObject *close = inBox(QStringLiteral("push button"), QStringLiteral("Close"));
    ASSERT_TRUE(close) << dump(tree);
    EXPECT_TRUE(list(*close, "actions").contains(QStringLiteral("Press"))) << dump({*close});
    EXPECT_TRUE(list(*close, "states").contains(QStringLiteral("focusable"))) << dump({*close});

    runReader(QStringLiteral("press"), {QStringLiteral("Close")});
    EXPECT_TRUE(waitUntil([&] { return !box->isVisible(); }, kDeadlineMs));
}

TEST_F(X11AccessibilityTest, BrowseButtonsFollowTheirFieldsInTabOrderAndEnterOrSpacePressesThem)
{
    form->monitor().setChecked(2, true);
    form->monitor().setChecked(3, true);
    auto *edt1 = control<ui::FileEdit>("edt1");
    auto *edt2 = control<ui::FileEdit>("edt2");
    form->activateWindow();
    edt1->lineEdit()->setFocus(Qt::TabFocusReason);
    // The keys sent below go through the X server to its active window, so Qt's own focus widget
    // is not enough: the window must be active too.
    ASSERT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() == edt1->lineEdit() && form->isActiveWindow(); },
        kDeadlineMs));

    // Whether the object of this role and name says it has the focus; the objects that say so.
    QStringList focused;
    // Reads a fresh tree on each call and compares "role:name", as in "push button:Browse for the
    // log file". It goes on after a match so that the focused list is complete for the failure
    // message.
    auto hasFocusOnTheBus = [&](const QString &roleAndName) {
        focused.clear();
        bool found = false;
        for (const QJsonObject &o : readTree()) {
            const QString id = str(o, "role") + QLatin1Char(':') + str(o, "name");
            if (list(o, "states").contains(QStringLiteral("focused"))) {
                focused << id;
                found = found || id == roleAndName;
            }
        }
        return found;
    };
    auto key = [](const char *name) {
        // A real key press by way of the X server, unlike QTest's events, which are handed
        // straight to a widget. The call returns when xdotool has ended; the window handles the
        // key in the wait that follows.
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(name)});
    };
    // Starting from the first field, three Tabs lead to its button, to the second field and to
    // that field's button. A null browseKey means that the step checks the focus alone; the two
    // buttons are pressed with different keys, Space and Return.
    const struct
    {
        const char *press;
        const char *browseKey;
        const char *focused;
        const char *dialog;
    } steps[] = {
        {"Tab", "space", "push button:Browse for the program to run", "Program to run"},
        {"Tab", nullptr, "text:Write to a log file:", nullptr},
        {"Tab", "Return", "push button:Browse for the log file", "Create a log file"},
    };
    for (const auto &step : steps) {
        key(step.press);
        ASSERT_TRUE(
            waitUntil([&] { return hasFocusOnTheBus(QLatin1String(step.focused)); }, kDeadlineMs))
            << step.focused << " has not the focus: " << focused.join(u", ").toStdString();
        if (!step.browseKey)
            continue;
        // ScriptedDialogs keeps each request it gets. Without this the wait for the second button
        // would end at once on the first button's dialog.
        dialogs.dialogs.clear();
        key(step.browseKey);
        ASSERT_TRUE(waitUntil([&] { return !dialogs.dialogs.empty(); }, kDeadlineMs))
            << step.browseKey;
        EXPECT_EQ(dialogs.dialogs.front().title, QLatin1String(step.dialog));
    }
    // No file name was queued, so both dialogs were answered as cancelled, which must leave the
    // field empty.
    EXPECT_EQ(edt2->text(), QString());
}

// On the real screen, under a light and a dark colour scheme: the log keeps its white page and
// its line colours. With DIRVANE_X11_SCREENSHOTS set to a folder, the screen is saved there
// (light.png, dark.png) for a person to look at.
TEST_F(X11AccessibilityTest, TheLiveLogKeepsItsPageAndColoursUnderALightAndADarkScheme)
{
    core::LiveLog &log = form->monitor().liveLog();
    const struct
    {
        core::LineColor color;
        const char *text;
    } lines[] = {
        {core::LineColor::Blue, "File Create Monitor Added"},
        {core::LineColor::Green, "***12/16/26 10:00:00 Start monitoring folder: Desktop***"},
        {core::LineColor::Red, "12/16/26 10:00:01: File create event, file name: /tmp/a.txt"},
        {core::LineColor::Notice, "A folder below the watched one could not be watched"},
    };
    for (const auto &line : lines) {
        log.setCurrentColor(line.color);
        log.AddLine(QString::fromLatin1(line.text));
    }
    showLiveLog();
    waitForLogView();
    form->liveLogView()->setFocus(Qt::TabFocusReason);

    // Base is nearly black here, so a view that took its page colour from the palette would fail
    // the check for white.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2e));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x22));
    dark.setColor(QPalette::AlternateBase, QColor(0x2e, 0x2e, 0x34));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x3a));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x8e, 0xe6));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    // Copied before the first change, both as the light scheme and to put back at the end.
    const QPalette light = QApplication::palette();
    const QString folder = qEnvironmentVariable("DIRVANE_X11_SCREENSHOTS");
    for (const auto &[scheme, palette] : {std::pair {"light", light}, std::pair {"dark", dark}}) {
        QApplication::setPalette(palette);
        // Lets the new palette be painted and reach the screen, since the picture is taken from
        // there.
        QTest::qWait(300);
        ui::LiveLogView *view = form->liveLogView();
        // Grabs the screen, not the widget, so it sees what was really shown. The area is the
        // viewport's, which leaves the frame and scroll bars out.
        const QImage shot = view->screen()
                                ->grabWindow(0, view->viewport()->mapToGlobal(QPoint(0, 0)).x(),
                                             view->viewport()->mapToGlobal(QPoint(0, 0)).y(),
                                             view->viewport()->width(), view->viewport()->height())
                                .toImage();
        // A point in the middle, 8 pixels above the lower edge, where the few lines do not reach.
        // A log long enough to fill the view could put text there.
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() - 8), QColor(Qt::white))
            << scheme;
        // Counts exact matches in the top 80 rows, so the red line has to lie within them. The
        // blended pixels at the edges of smoothed letters do not match, which is why a low bar of
        // more than 10 is used.
        int red = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixelColor(x, y) == ui::LiveLogView::screenColor(core::LineColor::Red))
                    ++red;
        EXPECT_GT(red, 10) << scheme;
        // Saves the whole screen with ImageMagick's import. Its result is not looked at, so a
        // missing tool or folder does not fail the test.
        if (!folder.isEmpty())
            QProcess::execute(
                QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"),
                 folder + QLatin1Char('/') + QLatin1String(scheme) + QStringLiteral(".png")});
    }
    // The palette belongs to the application and not to this window, so it would otherwise carry
    // over into tests that run later in the same process.
    QApplication::setPalette(light);
}

} // namespace
