/*
 * Drives a real main window with mouse clicks, key presses and hand-made events, then checks
 * widgets, monitor state and live log lines. The fixture builds a new window for each test on its
 * own inotify service and an empty temporary folder, and its scripted dialogs record file requests
 * and message boxes for the tests to compare. One table of expected controls serves the layout,
 * balloon and accessibility tests. Tests that expect a file event have to keep an order: choose
 * the folder, start monitoring, wait until the watcher has listed the folder, and only then write
 * the file.
 */
#include "ui/MainWindow.h"

#include "UiTestSupport.h"
#include "core/Monitor.h"
#include "ui/Artwork.h"
#include "ui/BalloonHint.h"
#include "ui/CaptionPanel.h"
#include "ui/CheckListCombo.h"
#include "ui/DesktopAlert.h"
#include "ui/FileEdit.h"
#include "ui/FolderTree.h"
#include "ui/LiveLogView.h"
#include "ui/MarqueeProgressBar.h"
#include "watch/Errors.h"
#include "watch/linux/InotifyService.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace dirvane;
using dirvane::test::ScriptedDialogs;
using dirvane::test::waitUntil;

namespace {

// The window as it must look: one row per control.
struct ControlRow
{
    // Object name by which findChild finds the widget; it also labels the row in failure messages.
    const char *name;
    const char *parent;
    // Relative to the parent widget, not to the window: chk1 at {5, 104} lies inside pnl3, which
    // itself sits at {3, 3} on its page.
    QRect geometry;
    const char *caption; // nullptr: none
    // The balloon and accessibility tests also use the null pointer as a flag, to tell rows with a
    // hint from rows without one.
    const char *hint; // nullptr: none
    // The state right after the window is built, before any click.
    bool enabled;
};

// Geometry and wording are compared exactly, so a change to the window's texts or positions needs
// the same change here. The three panels of the first page stack with gaps of 6 pixels: pnl3 ends
// at 3 + 126 = 129 and pnl4 starts at 135; pnl4 ends at 225 and pnl2 starts at 231, ending at 357.
const ControlRow kLayout[] = {
    {"pgc1", "Form1", {0, 0, 422, 388}, nullptr, nullptr, true},
    {"pnl5", "Form1", {3, 391, 415, 67}, nullptr, nullptr, true},
    {"pnl3",
     "ts1",
     {3, 3, 408, 126},
     "1. Select a Folder To Watch",
     "Select a folder to watch",
     true},
    {"pnl4",
     "ts1",
     {3, 135, 408, 90},
     "2. Select the Events to Monitor",
     "Select the events to monitor",
     true},
    {"pnl2",
     "ts1",
     {3, 231, 408, 126},
     "3. Select the Actions to Trigger on Events",
     "Set the actions to take on event",
     true},
    {"tv1", "pnl3", {4, 17, 396, 87}, nullptr, "Browse and select a folder to monitor", true},
    {"chk1",
     "pnl3",
     {5, 104, 394, 17},
     "Watch Sub Folders",
     "Check to monitor subfolders also",
     true},
    {"chk5", "pnl4", {4, 18, 97, 17}, "File Create", "Create an event on new file", true},
    {"chk6", "pnl4", {4, 41, 97, 17}, "File Delete", "Create an event on file delete", true},
    {"chk7",
     "pnl4",
     {4, 64, 97, 17},
     "File Change",
     "Create an event on existing file change (size, attributes, etc.)",
     true},
    {"chk8", "pnl4", {89, 18, 97, 17}, "File Rename", "Create an event on file rename", true},
    {"chk9",
     "pnl4",
     {89, 41, 112, 17},
     "Association Change",
     "Create an event on file association change",
     true},
    {"chk10",
     "pnl4",
     {89, 64, 112, 17},
     "Free Space Change",
     "Create an event on free space size change under monitored folder or drive",
     true},
    {"chk11", "pnl4", {214, 19, 97, 17}, "Folder Create", "Create an event on folder create", true},
    {"chk12", "pnl4", {214, 41, 97, 17}, "Folder Delete", "create an event on folder delete", true},
    {"chk13", "pnl4", {214, 64, 97, 17}, "Folder Rename", "Create an event on folder rename", true},
    {"chk14", "pnl4", {315, 18, 90, 17}, "Folder Change", "Create an event on folder change", true},
    {"chk15",
     "pnl4",
     {315, 41, 90, 17},
     "Media Insert",
     "Create an event on meida (CD/DVD) insert",
     true},
    {"chk16",
     "pnl4",
     {315, 64, 89, 17},
     "Media Remove",
     "Create an event on media (DC/DVD) remove",
     true},
    {"chk2",
     "pnl2",
     {4, 13, 315, 17},
     "Execute a program or a batch file:",
     "Check to enter a program to execute on event",
     true},
    {"edt1",
     "pnl2",
     {4, 30, 185, 21},
     nullptr,
     "Browse or enter full path to program that will execute on event",
     false},
    {"edt2",
     "pnl2",
     {4, 73, 399, 21},
     nullptr,
     "Browse or enter full path and name of the log file",
     false},
    {"chk3",
     "pnl2",
     {4, 55, 315, 17},
     "Write to a log file:",
     "Check to write all events to a log file",
     true},
    {"chk4",
     "pnl2",
     {4, 99, 333, 17},
     "Popup a message on selected events",
     "Enable popup message for selected events",
     true},
    {"chk17",
     "pnl2",
     {224, 100, 190, 17},
     "Desktop alert on selected events",
     "Display desktop alerts (same as outlook new mail) on events",
     true},
    {"chk18",
     "pnl2",
     {197, 13, 185, 17},
     "Add changed object as argument:",
     "Check to enable using arguments with executed program",
     false},
    {"cbb1", "pnl2", {197, 30, 206, 21}, nullptr, "Select the argument to return", false},
    {"pnl1", "ts2", {3, 3, 408, 354}, "Events Live Log", nullptr, true},
    {"mmo1", "pnl1", {4, 16, 396, 330}, nullptr, "Watch the live events log here", true},
    {"btn2", "pnl5", {3, 3, 40, 43}, "Tray", "Minimize to tray", true},
    {"btn5", "pnl5", {46, 3, 40, 43}, "Save", "Save This Monitor Configuration", true},
    {"btn7", "pnl5", {90, 3, 40, 43}, "Load", "Load a Monitor Configuration", true},
    {"btn1", "pnl5", {137, 3, 130, 43}, "4. Start Monitoring", "Start / Stop the monitor", true},
    {"btn6", "pnl5", {275, 3, 40, 43}, "Clear", "Clear (reset) all fields", true},
    {"btn3", "pnl5", {319, 3, 45, 43}, "About", "About Dirvane 2.0", true},
    {"btn4", "pnl5", {368, 3, 40, 43}, "Exit", "Exit Dirvane", true},
    {"prgrsbr1", "pnl5", {3, 50, 406, 10}, nullptr, nullptr, true},
};

// Keyboard order through the window: page control, then each panel's controls in theirs.
const char *const kTabOrder[] = {
    "pgc1",  "chk2",  "edt1",  "edt2", "chk3", "chk4", "chk17", "chk18", "cbb1",  "tv1",
    "chk1",  "chk5",  "chk6",  "chk7", "chk8", "chk9", "chk10", "chk11", "chk12", "chk13",
    "chk14", "chk15", "chk16", "btn1", "btn2", "btn3", "btn4",  "btn6",  "btn5",  "btn7",
};

// Check boxes and push buttons are both QAbstractButton, so the first cast covers them. A widget
// that is neither a button nor a caption panel, such as the tree or an edit field, gives an empty
// string, which compares equal to a null caption in the table.
QString captionOf(QWidget *w)
{
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *panel = qobject_cast<ui::CaptionPanel *>(w))
        return panel->caption();
    return {};
}

// Creates the file or replaces its content. The QFile destructor closes and flushes it, so the
// bytes are on disk when the function returns. ASSERT_TRUE needs a void function and leaves only
// this helper: after a failed open the calling test still goes on.
void writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Builds a configuration in which only the folder, the subfolder switch and the file-create switch
// vary; the other keys written are empty or 0. With sub true and fileCreate false it holds "sub=1"
// and "fcreate=0". The path goes in as file system bytes, not as decoded text.
QByteArray configText(const QString &folder, bool sub, bool fileCreate)
{
    return "[folder]\r\npath=" + QFile::encodeName(folder) + "\r\nsub=" + (sub ? "1" : "0")
        + "\r\n[events]\r\nfcreate=" + (fileCreate ? "1" : "0")
        + "\r\nfdelete=0\r\n[actions]\r\nexec=\r\nlog=\r\npopup=0\r\ndesktop=0\r\narguments=0\r\n";
}

} // namespace

// Member order matters here: members are destroyed in reverse, so the window, declared last, goes
// before the service it holds a pointer to and before the temporary folder.
class MainWindowTest : public ::testing::Test
{
protected:
    // A fatal failure in here makes the test framework skip the test body. The wait for exposure
    // matters because clicks, painting and the sweep tests need a window that is really on screen.
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        watched = temp.path() + QStringLiteral("/watched");
        ASSERT_TRUE(QDir().mkpath(watched));
        form = std::make_unique<ui::TForm1>(nullptr, &service);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // The window is destroyed explicitly while the service, the dialogs and the watched folder
    // still exist.
    void TearDown() override { form.reset(); }

    // Searches the whole widget tree by object name and type, so a narrower T also fails when the
    // widget exists but is of another class. It has to return a value and therefore cannot use
    // ASSERT; a missing widget is recorded as a failure and comes back as nullptr.
    template<typename T = QWidget> T *control(const char *name)
    {
        auto *w = form->findChild<T *>(QLatin1String(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // Returned by value, so a test can keep the lines from before an action and compare them with
    // those after it.
    QStringList logLines() { return form->monitor().liveLog().lines(); }
    // Selects through the model, not by pixel position, so the folder need not be scrolled into
    // view. The path is turned into file system bytes first, because that is the form in which the
    // model looks up its rows.
    void chooseFolderInTree(const QString &path)
    {
        ui::FolderTree *tree = form->folderTree();
        const QModelIndex index = tree->shellModel()->indexForPath(QFile::encodeName(path));
        ASSERT_TRUE(index.isValid());
        tree->setCurrentIndex(index); // what a click does
    }
    // Sends the enter and the drop event straight to the window. sendEvent returns after the
    // handler has run, so callers can check the outcome at once.
    void dropOnWindow(const QStringList &files)
    {
        // The events keep only a pointer to this object, so it has to outlive both of them.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &f : files)
            urls << QUrl::fromLocalFile(f);
        data.setUrls(urls);
        const QPoint at(200, 420); // the button strip: no drop target of its own
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        // Qt delivers a drop only after the enter event was accepted; sending the drop regardless
        // would test a path that a real drag cannot take.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
    }

    // The watcher lists its folder on its reader thread after Start; changes made before that
    // listing is done may be taken for what was already there.
    void waitUntilWatching()
    {
        // Call this after the click that starts monitoring, since the registration id is read at
        // the moment of the call.
        ASSERT_TRUE(service.waitUntilWatching(form->monitor().ShNotify1().RegistrationId(), 10000));
    }

    // Stands in for file dialogs and message boxes: it keeps the requests and messages in order,
    // and hands out file names set beforehand with nextFileName.
    ScriptedDialogs dialogs;
    watch::InotifyService service;
    QTemporaryDir temp;
    QString watched;
    std::unique_ptr<ui::TForm1> form;
};

TEST_F(MainWindowTest, LayoutCaptionsHintsAndInitialStates)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Dirvane 2.3"));
    // The button strip starts at 391 and is 67 high, so it ends at 458; 3 pixels of margin below
    // it make 461.
    EXPECT_EQ(form->size(), QSize(422, 461));
    // Equal minimum and maximum sizes are what makes the window impossible to resize.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    // A size in pixels, not points, keeps the text in step with the fixed pixel geometry whatever
    // the screen's resolution.
    EXPECT_EQ(form->font().pixelSize(), 11);
    // The metric-compatible Tahoma when it is installed: the layout is measured for it.
    if (QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))) {
        // QFontInfo reports the face actually used after font matching, while QFont would only
        // repeat the name that was asked for.
        for (const char *name : {"chk1", "chk9", "btn1", "mmo1", "edt1"})
            EXPECT_EQ(QFontInfo(control(name)->font()).family(), QStringLiteral("Tahoma")) << name;
        // In that face no caption is cut off.
        for (QCheckBox *box : form->findChildren<QCheckBox *>()) {
            // The style decides where the text begins after the check mark, so the start is asked
            // for instead of assumed. If the contents began at x = 20, a box 97 wide would have 77
            // pixels left for its caption.
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const QRect text
                = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            EXPECT_LE(text.left() + box->fontMetrics().horizontalAdvance(box->text()), box->width())
                << box->objectName().toStdString();
        }
        // Six pixels are kept for the button's frame: a button 40 wide may hold a caption of at
        // most 34.
        for (QPushButton *button : form->findChildren<QPushButton *>())
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 6, button->width())
                << button->objectName().toStdString();
    }

    for (const ControlRow &row : kLayout) {
        QWidget *w = control(row.name);
        // Fatal here because the following lines dereference the pointer.
        ASSERT_TRUE(w);
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(row.parent)) << row.name;
        EXPECT_EQ(w->geometry(), row.geometry) << row.name;
        EXPECT_EQ(captionOf(w), QLatin1String(row.caption)) << row.name;
        EXPECT_EQ(w->toolTip(), QLatin1String(row.hint)) << row.name;
        EXPECT_EQ(w->isEnabled(), row.enabled) << row.name;
        if (auto *box = qobject_cast<QCheckBox *>(w)) {
            EXPECT_FALSE(box->isChecked()) << row.name;
        }
    }

    auto *pages = control<QTabWidget>("pgc1");
    EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("ts1"));
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Settings"));
    EXPECT_EQ(pages->tabText(1), QStringLiteral("Live Log"));
    EXPECT_EQ(pages->tabToolTip(0), QStringLiteral("Monitor settings and operations"));
    EXPECT_EQ(pages->tabToolTip(1), QStringLiteral("Monitor Live Log"));
    EXPECT_TRUE(control<QPushButton>("btn1")->font().bold());
    EXPECT_EQ(QColor::fromRgb(ui::CaptionPanel::borderColor), QColor(166, 202, 240));
    EXPECT_FALSE(form->trayIcon()->isVisible());
    EXPECT_EQ(form->trayIcon()->toolTip(), QStringLiteral("Click to restore Dirvane"));
    // Every page widget fits its page.
    for (const char *page : {"ts1", "ts2"})
        for (QWidget *child : control(page)->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            EXPECT_TRUE(control(page)->rect().contains(child->geometry()))
                << page << " " << child->objectName().toStdString();

    // Walks the focus chain from pgc1 and notes the names it meets. The chain is a ring holding
    // far more than the table, such as panels and inner widgets, so the inner loop skips what has
    // no name, takes no focus or is not listed. Disabled controls such as edt1 stay in the chain,
    // which lets the full order be checked without enabling anything. After the last listed name
    // the walk simply wraps round to the start.
    QStringList order;
    QWidget *w = control("pgc1");
    for (size_t i = 0; i < std::size(kTabOrder); ++i) {
        order << w->objectName();
        do
            w = w->nextInFocusChain();
        while (w->objectName().isEmpty() || w->focusPolicy() == Qt::NoFocus
               || !std::any_of(std::begin(kTabOrder), std::end(kTabOrder),
                               [&](const char *n) { return w->objectName() == QLatin1String(n); }));
    }
    QStringList expected;
    for (const char *name : kTabOrder)
        expected << QLatin1String(name);
    EXPECT_EQ(order, expected);
}

TEST_F(MainWindowTest, FileDialogsOfTheBrowseButtonsSaveAndLoad)
{
    control<ui::FileEdit>("edt1")->browse();
    control<ui::FileEdit>("edt2")->browse();
    form->btn5Click();
    form->btn7Click();
    // Fatal, because the loop below indexes the recorded requests by row.
    ASSERT_EQ(dialogs.dialogs.size(), 4u);
    struct Row
    {
        QString title;
        ui::FileDialogRequest::Mode mode;
        QString suffix;
        QStringList filters;
        QString proposed;
    };
    using Mode = ui::FileDialogRequest::Mode;
    // In the order of the calls above: edt1, edt2, save, load. Matching is by position, so a new
    // call needs its row at the same place.
    const Row rows[] = {
        {"Program to run",
         Mode::Open,
         "", // a typed "/bin/ls" stays "/bin/ls"
         {"All files (*)", "Application files (*.exe)", "Batch files (*.bat)", "CMD files (*.cmd)",
          "VBS files (*.vbs)"},
         ""},
        {"Create a log file", Mode::Save, "txt", {"Textl files (*.txt)"}, ""},
        {"Save Monitor Configuration",
         Mode::Save,
         "ini",
         {"Ini Files (*.ini)"},
         "MonitorConfig.ini"},
        {"Load a Monitor Configuration File", Mode::Open, "ini", {"Ini Files (*.ini)"}, ""},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const ui::FileDialogRequest &got = dialogs.dialogs[i];
        EXPECT_EQ(got.title, rows[i].title);
        EXPECT_EQ(got.mode, rows[i].mode) << i;
        EXPECT_EQ(got.defaultSuffix, rows[i].suffix) << i;
        EXPECT_EQ(got.filters, rows[i].filters) << i;
        EXPECT_EQ(got.proposedName, rows[i].proposed) << i;
    }
    EXPECT_TRUE(dialogs.dialogs[0].mustExist);
    EXPECT_FALSE(dialogs.dialogs[1].mustExist); // the log file may not exist yet
    EXPECT_FALSE(dialogs.dialogs[3].mustExist);
}

TEST_F(MainWindowTest, FullPassFromSwitchesToARedLineForARealFileAndBackToIdle)
{
    chooseFolderInTree(watched);
    // A check box reacts only within its mark and caption. The default click goes to the widget's
    // centre, x = 197 for the 394 wide chk1, which can lie beyond a short caption; (6, 8) hits the
    // mark at half the height of a 17 pixel box.
    QTest::mouseClick(control("chk5"), Qt::LeftButton, {}, QPoint(6, 8));
    QTest::mouseClick(control("chk1"), Qt::LeftButton, {}, QPoint(6, 8));
    ASSERT_TRUE(form->monitor().isChecked(5));
    ASSERT_TRUE(form->monitor().isChecked(1));
    ASSERT_TRUE(form->monitor().selectedFolder());
    EXPECT_EQ(form->monitor().selectedFolder()->Path(), watched);
    EXPECT_TRUE(logLines().contains(QStringLiteral("File Create Monitor Added")));
    EXPECT_TRUE(logLines().contains(QStringLiteral("Monitored Folder change to: ") + watched));

    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messageTexts().join('|').toStdString();
    EXPECT_TRUE(form->monitor().monitoring());
    EXPECT_EQ(control<QPushButton>("btn1")->text(), QStringLiteral("Stop Monitoring"));
    // A QProgressBar whose minimum and maximum are both 0 is in busy mode, so the maximum tells
    // the two states apart: 0 while monitoring, 100 when idle.
    EXPECT_EQ(control<QProgressBar>("prgrsbr1")->maximum(), 0); // sweeping
    for (const char *locked :
         {"tv1", "chk1", "chk5", "chk17", "edt2", "btn4", "btn5", "btn6", "btn7", "cbb1"})
        EXPECT_FALSE(control(locked)->isEnabled()) << locked;
    // The start button has to stay usable since it is also the stop button, and the log page must
    // stay reachable during a run.
    for (const char *open : {"btn1", "btn2", "btn3", "pgc1", "mmo1"})
        EXPECT_TRUE(control(open)->isEnabled()) << open;

    waitUntilWatching();
    const QString file = watched + QStringLiteral("/created by test.txt");
    writeFile(file, "x");
    core::LiveLog &log = form->monitor().liveLog();
    // Log lines begin with a time, so they are matched by their ending. The full path keeps other
    // events from matching.
    const QString wording = QStringLiteral(": File create event, file name: ") + file;
    ASSERT_TRUE(waitUntil([&] {
        for (qsizetype i = 0; i < log.count(); ++i)
            if (log.text(i).endsWith(wording))
                return true;
        return false;
    })) << logLines().join('\n').toStdString();
    // Finds the index again for the colour check; the wait above has already seen such a line.
    qsizetype eventLine = -1;
    for (qsizetype i = 0; i < log.count(); ++i)
        if (log.text(i).endsWith(wording))
            eventLine = i;
    EXPECT_EQ(log.color(eventLine), core::LineColor::Red);
    // The view shows it once the event loop has turned.
    EXPECT_TRUE(waitUntil([&] { return form->liveLogView()->shownCount() == log.count(); }));

    // The same button as before now stops the run, and its caption goes back to the starting one.
    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    EXPECT_FALSE(form->monitor().monitoring());
    EXPECT_EQ(control<QPushButton>("btn1")->text(), QStringLiteral("4. Start Monitoring"));
    EXPECT_EQ(control<QProgressBar>("prgrsbr1")->maximum(), 100);
    for (const char *name : {"tv1", "chk1", "chk5", "btn4", "btn5", "btn6", "btn7"})
        EXPECT_TRUE(control(name)->isEnabled()) << name;
    // These stay grey after the stop because the switches they depend on, chk2 for the program and
    // chk3 for the log file, were never turned on in this test. Unlocking the controls must follow
    // the switches rather than enable everything.
    for (const char *name : {"edt1", "edt2", "chk18", "cbb1"})
        EXPECT_FALSE(control(name)->isEnabled()) << name;
    EXPECT_TRUE(
        logLines().last().contains(QStringLiteral(" Dirvane Monitor stopped for Folder: ")));
}

TEST_F(MainWindowTest, FailedCheckShowsAnErrorBoxAndErrorsReachTheApplicationBox)
{
    // No folder has been chosen, so the check made at the start fails and monitoring does not
    // begin.
    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].kind, core::MessageKind::Error);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Error"));
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("No folder selected to monitor"));
    EXPECT_FALSE(form->monitor().monitoring());

    // An exception that escapes a guarded action ends in a message box titled with the
    // application's name and version, unlike the failed check above, whose title is "Error". The
    // text also gains a full stop: "Invalid folder" is shown as "Invalid folder.".
    dirvane::runGuarded([] { throw dirvane::EInvalidFolder(QStringLiteral("Invalid folder")); });
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].kind, core::MessageKind::Error);
    EXPECT_EQ(dialogs.messages[1].title, QStringLiteral("Dirvane 2.3"));
    EXPECT_EQ(dialogs.messages[1].text, QStringLiteral("Invalid folder."));
}

TEST_F(MainWindowTest, ControlsFollowTheRunProgramSwitchAndTheArgumentList)
{
    QTest::mouseClick(control("chk2"), Qt::LeftButton, {}, QPoint(6, 8));
    EXPECT_TRUE(control("edt1")->isEnabled());
    EXPECT_TRUE(control("chk18")->isEnabled());
    // The argument list depends on two switches: chk2 releases chk18, and only chk18 then releases
    // the list.
    EXPECT_FALSE(control("cbb1")->isEnabled());
    QTest::mouseClick(control("chk18"), Qt::LeftButton, {}, QPoint(6, 8));
    auto *list = control<ui::CheckListCombo>("cbb1");
    EXPECT_TRUE(list->isEnabled());
    // Emits the signal of a picked entry without opening the popup. Entry 4 is chosen first and
    // entry 0 second, which shows that the list holds a single choice: ticking 0 takes the tick
    // off 4.
    emit list->activated(4);
    EXPECT_EQ(list->text(), QStringLiteral("File Rename - NewFile"));
    EXPECT_EQ(form->monitor().argumentChoice(), 4);
    emit list->activated(0);
    EXPECT_EQ(list->checkedIndex(), 0);
    EXPECT_FALSE(list->isChecked(4));
    EXPECT_EQ(logLines().last(), QStringLiteral("Selected Argument: File Create - FileName"));

    // Typing in the program path reaches the monitor exactly as typed.
    auto *edt1 = control<ui::FileEdit>("edt1");
    edt1->lineEdit()->setFocus();
    // The spaces at both ends are there to show that the path is not trimmed on its way to the
    // monitor.
    QTest::keyClicks(edt1->lineEdit(), QStringLiteral(" /bin/true "));
    EXPECT_EQ(form->monitor().programPath(), QStringLiteral(" /bin/true "));

    // The run-program switch off greys the argument parts but keeps chk18's check.
    QTest::mouseClick(control("chk2"), Qt::LeftButton, {}, QPoint(6, 8));
    EXPECT_FALSE(control("chk18")->isEnabled());
    EXPECT_TRUE(control<QCheckBox>("chk18")->isChecked());
    EXPECT_FALSE(control("cbb1")->isEnabled());

    // Clear puts every control back.
    QTest::mouseClick(control("btn6"), Qt::LeftButton);
    EXPECT_EQ(list->text(), QString());
    EXPECT_FALSE(control<QCheckBox>("chk18")->isChecked());
    EXPECT_EQ(edt1->text(), QString());
    // Clearing empties the log down to its title line, so the messages written earlier in this
    // test must be gone.
    EXPECT_EQ(logLines(), QStringList {QStringLiteral("Dirvane 2.3")});
    // Clear leaves the tree with a selected path, although this test never picked a folder itself.
    EXPECT_TRUE(form->folderTree()->selectedPath().has_value());
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False lets the event travel on, so the watched widget still paints itself.
        return false;
    }
};

// The busy bar of the style repainted at the screen's rate all day long, also with nobody
// looking: about a thousand frames a second while monitoring.
TEST_F(MainWindowTest, TheSweepDrawsAFewFramesASecondAndNoneWhileNobodyCanSeeIt)
{
    // Answers the tray question with yes, so the tray path runs even on a desktop without a system
    // tray.
    form->setTrayAvailability([] { return true; });
    chooseFolderInTree(watched);
    QTest::mouseClick(control("chk5"), Qt::LeftButton, {}, QPoint(6, 8));
    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    ASSERT_TRUE(form->monitor().monitoring());
    ui::MarqueeProgressBar *bar = form->progressBar();
    ASSERT_TRUE(bar->marquee());
    ASSERT_TRUE(bar->animating());

    // It moves, a frame every FrameIntervalMs: over a second, a handful of paints, not hundreds.
    PaintCounter paints;
    bar->installEventFilter(&paints);
    QElapsedTimer clock;
    clock.start();
    const QRect firstBlock = bar->blockRect();
    // Waiting this way keeps the event loop turning, which the bar needs in order to move and
    // paint; a plain sleep would freeze it.
    ASSERT_TRUE(waitUntil([&] { return clock.elapsed() >= 1000; }));
    // If the interval were 100 ms, this would be 10 frames a second and the limit below 24 paints.
    // The limit leaves room for repaints that the window causes itself, and the lower bound of two
    // frames leaves room for a slow machine.
    const int framesPerSecond = 1000 / ui::MarqueeProgressBar::FrameIntervalMs;
    EXPECT_GE(bar->frame(), 2);
    EXPECT_NE(bar->blockRect(), firstBlock);
    EXPECT_LE(paints.count, 2 * framesPerSecond + 4);

    // Sent to the tray, minimised or covered: no frame at all (the window may still repaint
    // once as it goes).
    const auto stillFor = [&](int ms) {
        // Still means two things at once: the frame number has not changed over the whole period,
        // and the bar reports that it is not animating. The callers wait three frame intervals, in
        // which a running bar would have moved on.
        const int frame = bar->frame();
        QElapsedTimer quiet;
        quiet.start();
        waitUntil([&] { return quiet.elapsed() >= ms; });
        return bar->frame() == frame && !bar->animating();
    };
    form->btn2Click();
    ASSERT_FALSE(form->isVisible());
    EXPECT_TRUE(stillFor(3 * ui::MarqueeProgressBar::FrameIntervalMs));
    form->trycn1Click();
    // Showing and minimising go through the window system, so the bar's reaction is waited for
    // rather than checked at once.
    EXPECT_TRUE(waitUntil([&] { return bar->animating(); }));

    form->showMinimized();
    EXPECT_TRUE(waitUntil([&] { return !bar->animating(); }));
    EXPECT_TRUE(stillFor(3 * ui::MarqueeProgressBar::FrameIntervalMs));
    form->showNormal();
    EXPECT_TRUE(waitUntil([&] { return bar->animating(); }));

    // Covering is simulated through the setter, not with a second window. It takes effect
    // immediately, hence the check without a wait after it is turned off again.
    bar->setObscured(true);
    EXPECT_TRUE(stillFor(3 * ui::MarqueeProgressBar::FrameIntervalMs));
    bar->setObscured(false);
    EXPECT_TRUE(bar->animating());

    // Stopped: an empty bar that stands still.
    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    EXPECT_FALSE(bar->marquee());
    EXPECT_FALSE(bar->animating());
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(MainWindowTest, TrayHidesTheWindowAndAClickBringsItBackOnItsPageWhileMonitoringGoesOn)
{
    form->setTrayAvailability([] { return true; });
    chooseFolderInTree(watched);
    QTest::mouseClick(control("chk5"), Qt::LeftButton, {}, QPoint(6, 8));
    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    ASSERT_TRUE(form->monitor().monitoring());
    // Moves off the first page so that the restored window can prove it kept its page instead of
    // starting over at 0.
    control<QTabWidget>("pgc1")->setCurrentIndex(1);
    // Taken after the start, so that the start's own messages do not count as the event logged
    // while hidden.
    const qsizetype linesBefore = form->monitor().liveLog().count();

    QTest::mouseClick(control("btn2"), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->trayIcon()->isVisible());
    EXPECT_EQ(form->trayIcon()->toolTip(), QStringLiteral("Click to restore Dirvane"));

    waitUntilWatching();
    writeFile(watched + QStringLiteral("/while hidden"), "x");
    EXPECT_TRUE(waitUntil([&] { return form->monitor().liveLog().count() > linesBefore; }));

    // The signal that a click on the tray icon delivers; no real tray is needed for it.
    emit form->trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->trayIcon()->isVisible());
    EXPECT_EQ(control<QTabWidget>("pgc1")->currentIndex(), 1);
    EXPECT_TRUE(form->monitor().monitoring());
}

TEST_F(MainWindowTest, WithoutATrayTheTrayButtonMinimises)
{
    // With no tray there would be no icon to bring a hidden window back, so the button has to
    // leave it in the task bar.
    form->setTrayAvailability([] { return false; });
    form->btn2Click();
    EXPECT_TRUE(form->isMinimized());
    EXPECT_FALSE(form->trayIcon()->isVisible());
}

TEST_F(MainWindowTest, AlertClickShowsTheLiveLogAndLeavesTheTrayIcon)
{
    form->setTrayAvailability([] { return true; });
    form->sendToTray();
    ASSERT_FALSE(form->isVisible());
    form->showDesktopAlert(QStringLiteral("12/15/25 10:00:00: File create event, file name: /x"));
    ui::DesktopAlert *alert = form->desktopAlert();
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->headerText(), QStringLiteral("Dirvane New Event"));
    QTest::mouseClick(alert->messageWidget(), Qt::LeftButton);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(control<QTabWidget>("pgc1")->currentIndex(), 1);
    // Differs from a click on the tray icon, which restores the window and removes the icon as
    // well.
    EXPECT_TRUE(form->trayIcon()->isVisible());

    // The second half starts from a minimised window on page 0, so both the restore and the switch
    // to the log page must come from the alert's handler.
    form->showMinimized();
    control<QTabWidget>("pgc1")->setCurrentIndex(0);
    form->alrt1MessageClick();
    EXPECT_FALSE(form->isMinimized());
    EXPECT_EQ(control<QTabWidget>("pgc1")->currentIndex(), 1);
}

TEST_F(MainWindowTest, CopySelectedTextFromTheLiveLog)
{
    form->monitor().ResetLiveLog();
    form->monitor().BlueLineColor();
    form->monitor().AddLine(QStringLiteral("Sub Folder Monitor Added"));
    // The view takes over new log lines from the event loop, so it needs a turn before there is
    // text to select.
    QApplication::processEvents();
    // A marker: copying with nothing selected must leave the clipboard as it was, not empty it.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    form->CopyLogText1Click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    form->liveLogView()->selectAll();
    form->liveLogView()->popupMenu()->actions().first()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("Dirvane 2.3\nSub Folder Monitor Added"));
}

TEST_F(MainWindowTest, DroppedConfigurationFilesApplyWhileIdleAndAreRefusedWhileMonitoring)
{
    const QString first = temp.path() + QStringLiteral("/first.ini");
    const QString second = temp.path() + QStringLiteral("/second.ini");
    // The two files set opposite switches. Both boxes checked at the end shows that the files were
    // applied in the order given; the reverse order would leave both off.
    writeFile(first, configText(watched, false, false));
    writeFile(second, configText(watched, true, true));

    dropOnWindow({first, second});
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messageTexts().join('|').toStdString();
    EXPECT_TRUE(control<QCheckBox>("chk1")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("chk5")->isChecked());
    EXPECT_EQ(form->folderTree()->selectedPath(), QFile::encodeName(watched));
    EXPECT_EQ(logLines().filter(QStringLiteral("Monitoring Configuration loaded from: ")).size(),
              2);

    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    ASSERT_TRUE(form->monitor().monitoring());
    dropOnWindow({first, second});
    // Two refused files give one message, not one for each file.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].title, QStringLiteral("Information"));
    EXPECT_EQ(dialogs.messages[0].text,
              QStringLiteral("Can't change configuration while monitoring !"));
    EXPECT_TRUE(control<QCheckBox>("chk1")->isChecked());
    // The switches alone would not prove the refusal, because applying both files again would end
    // in the same state. The unchanged count of load messages does.
    EXPECT_EQ(logLines().filter(QStringLiteral("Monitoring Configuration loaded from: ")).size(),
              2);
}

// The tree holds each folder's name as the file system spells it; a name that is not valid UTF-8
// reaches the monitor as those bytes, not decoded and encoded again into another name.
TEST_F(MainWindowTest, FolderWhoseNameIsNotUtf8IsSelectedFromTheTree)
{
    // The byte 0xE9 opens a three-byte sequence in UTF-8, but the name ends right after it, so the
    // name cannot be decoded and encoded back to the same bytes.
    const QByteArray folder = QFile::encodeName(watched) + "/caf\xe9";
    // The system call takes the raw bytes; creating the folder through QDir would pass the name
    // through a QString first.
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    ui::FolderTree *tree = form->folderTree();
    const QModelIndex index = tree->shellModel()->indexForPath(folder);
    ASSERT_TRUE(index.isValid());
    tree->setCurrentIndex(index); // what a click does
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messageTexts().join('|').toStdString();
    ASSERT_TRUE(form->monitor().selectedFolder());
    EXPECT_EQ(core::itemPathBytes(form->monitor().selectedFolder()), folder);
    EXPECT_EQ(tree->selectedPath(), folder);
}

TEST_F(MainWindowTest, SaveAndLoadThroughTheirDialogs)
{
    chooseFolderInTree(watched);
    QTest::mouseClick(control("chk7"), Qt::LeftButton, {}, QPoint(6, 8));
    const QString file = temp.path() + QStringLiteral("/saved.ini");
    // Sets the answer before the click, because the dialog is answered during it. The load further
    // down needs its answer set again.
    dialogs.nextFileName(file);
    QTest::mouseClick(control("btn5"), Qt::LeftButton);
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(logLines().last(), QStringLiteral("Monitoring Configuration saved as: ") + file);

    // Clearing in between makes sure that what is checked after the load came from the file.
    QTest::mouseClick(control("btn6"), Qt::LeftButton);
    EXPECT_FALSE(control<QCheckBox>("chk7")->isChecked());
    dialogs.nextFileName(file);
    QTest::mouseClick(control("btn7"), Qt::LeftButton);
    EXPECT_TRUE(control<QCheckBox>("chk7")->isChecked());
    EXPECT_EQ(form->folderTree()->selectedPath(), QFile::encodeName(watched));
    // The dialogs propose the last name chosen.
    form->btn5Click();
    EXPECT_EQ(dialogs.dialogs.back().proposedName, file);
}

TEST_F(MainWindowTest, ClosingWhileMonitoringStopsTheWatcherWithoutStopLines)
{
    // No event switch is turned on here; a chosen folder is enough to start.
    chooseFolderInTree(watched);
    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    ASSERT_TRUE(form->monitor().monitoring());
    EXPECT_FALSE(control("btn4")->isEnabled());
    // Compared after the close: the line about the monitor having stopped, which the stop button
    // writes, must not appear on this path.
    const QStringList before = logLines();
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->monitor().monitoring());
    EXPECT_EQ(logLines(), before);
}

TEST_F(MainWindowTest, EveryControlWithAHintShowsItAsABalloon)
{
    for (const ControlRow &row : kLayout) {
        QWidget *w = control(row.name);
        const QPoint at(2, 2);
        // Sent directly, so the test need not hover and wait, and it also reaches controls on a
        // page that is not in front.
        QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &help);
        if (row.hint) {
            EXPECT_TRUE(form->balloonHints()->balloon()->isVisible()) << row.name;
            EXPECT_EQ(form->balloonHints()->balloon()->text(), QLatin1String(row.hint)) << row.name;
        } else if (!qstrcmp(row.name, "pnl1") || !qstrcmp(row.name, "pnl5")) {
            // Checked for the two panels named here; pgc1 and prgrsbr1 have no hint either, but
            // take neither branch.
            EXPECT_FALSE(form->balloonHints()->balloon()->isVisible()) << row.name;
        }
        // Ends the hover before the next row, so that a balloon left over from this one is not
        // taken for the next row's.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
    }
}

TEST_F(MainWindowTest, PagesLeaveThePanelsTheirMarginsAndEveryHintIsTheAccessibleDescription)
{
    // The panels are 408 wide and end 357 down: the page leaves 3 pixels on the right and below.
    auto *pages = control<QTabWidget>("pgc1");
    for (int page = 0; page < 2; ++page) {
        // A page in a stack is laid out when it becomes the current one, so each is brought to the
        // front before it is measured.
        pages->setCurrentIndex(page);
        EXPECT_EQ(pages->currentWidget()->size(), QSize(414, 360)) << page;
    }
    for (const ControlRow &row : kLayout) {
        if (!row.hint)
            continue;
        QWidget *w = control(row.name);
        EXPECT_EQ(w->accessibleDescription(), QLatin1String(row.hint)) << row.name;
        // The widget's property alone is not enough: a screen reader gets its text through this
        // interface, so both are compared.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(w);
        ASSERT_TRUE(accessible) << row.name;
        EXPECT_EQ(accessible->text(QAccessible::Description), QLatin1String(row.hint)) << row.name;
    }
}

TEST_F(MainWindowTest, EnterAndKeypadEnterPressTheFocusedButton)
{
    auto *clear = control<QPushButton>("btn6");
    const Qt::KeyboardModifiers keypad(Qt::KeypadModifier);
    // Two modifier states times two keys gives four presses, covering the main Enter key and the
    // one on the keypad. The switch is set again before each press, so every round has something
    // to clear.
    for (const Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(), keypad}) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            // Clear turns the switch off again and leaves the one line "Dirvane 2.3".
            form->monitor().setChecked(5, true);
            QTest::keyClick(clear, key, mods);
            EXPECT_TRUE(waitUntil([&] { return !form->monitor().isChecked(5); }, 5000)) << key;
            EXPECT_EQ(logLines(), QStringList {QStringLiteral("Dirvane 2.3")});
        }
    }
    // A disabled button stays unpressed.
    form->monitor().setChecked(5, true);
    clear->setEnabled(false);
    QTest::keyClick(clear, Qt::Key_Return);
    // Gives a delayed press time to show itself; checking at once could pass before it had
    // happened.
    QTest::qWait(300);
    EXPECT_TRUE(form->monitor().isChecked(5));
}

TEST_F(MainWindowTest, AFileRowPickedLeavesTheHighlightOnTheWatchedFolder)
{
    const QString file = watched + QStringLiteral("/notes.txt");
    QFile(file).open(QIODevice::WriteOnly);
    chooseFolderInTree(watched);
    ui::FolderTree *tree = form->folderTree();
    tree->expand(tree->shellModel()->indexForPath(QFile::encodeName(watched)));
    const QModelIndex fileRow = tree->shellModel()->indexForPath(QFile::encodeName(file));
    ASSERT_TRUE(fileRow.isValid());
    // Making a file's row current must change neither the monitor's folder nor the tree's selected
    // path; both stay with the folder that contains the file.
    tree->setCurrentIndex(fileRow);
    EXPECT_EQ(form->monitor().selectedFolder()->Path(), watched);
    EXPECT_EQ(tree->selectedPath().value_or(QByteArray()), QFile::encodeName(watched));
}

TEST_F(MainWindowTest, BoldCaptionsAreVisiblyBold)
{
    // Ink of a caption drawn in the window's face, regular and bold.
    auto ink = [](const QFont &font) {
        QImage image(200, 16, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(2, 12, QStringLiteral("1. Select a Folder To Watch"));
        painter.end();
        // Adds up darkness over the picture: a white pixel adds 0, a black one 255, and a smoothed
        // edge of grey 155 adds 100. Thicker strokes give a larger sum.
        qint64 sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += 255 - qGray(image.pixel(x, y));
        return sum;
    };
    const qint64 regular = ink(ui::windowFont(false));
    const qint64 bold = ink(ui::windowFont(true));
    // Bold has to carry more than a quarter more ink: with 40000 for the regular face it must
    // exceed 50000. A face without a real or synthesised bold would give nearly equal sums.
    EXPECT_GT(bold, regular * 5 / 4) << "regular " << regular << ", bold " << bold;
}

TEST_F(MainWindowTest, TheLongestArgumentEntryIsShownWhole)
{
    auto *list = control<ui::CheckListCombo>("cbb1");
    // The list starts disabled. The wide list it is compared with is enabled, and grey text would
    // differ in every pixel.
    list->setEnabled(true);
    int longest = 0;
    for (int i = 1; i < core::ArgumentEntryCount; ++i)
        if (list->fontMetrics().horizontalAdvance(core::argumentEntryText(i))
            > list->fontMetrics().horizontalAdvance(core::argumentEntryText(longest)))
            longest = i;
    // Pins down which entry is the widest, so that a change to the entries or the font shows here
    // and not as a puzzling pixel difference.
    ASSERT_EQ(core::argumentEntryText(longest), QStringLiteral("Folder Rename - NewName OldName"));
    list->checkOnly(longest);
    // The same entry in a list with room to spare shows where the text ends.
    ui::CheckListCombo wide;
    // Font and height must match, or the two pictures could not be compared pixel by pixel from
    // the left edge.
    wide.setFont(list->font());
    wide.resize(400, list->height());
    wide.setEntries({core::argumentEntryText(longest)});
    wide.checkOnly(0);
    const QImage roomy = wide.grab().toImage();
    const QImage shown = list->grab().toImage();
    QStyleOptionComboBox option;
    option.initFrom(list);
    const int arrowLeft
        = list->style()
              ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, list)
              .left();
    const QRgb background = roomy.pixel(roomy.width() / 2, roomy.height() / 2);
    // Becomes the rightmost column with a pixel clearly darker than the background: with a
    // background of 255, a grey value below 195 counts. The margins of 4 keep the frame out of the
    // search, and the 40 on the right keep out the wide list's arrow.
    int textEnd = 0;
    for (int x = 4; x < roomy.width() - 40; ++x)
        for (int y = 4; y < roomy.height() - 4; ++y)
            if (qGray(roomy.pixel(x, y)) + 60 < qGray(background))
                textEnd = x;
    EXPECT_LT(textEnd, arrowLeft) << "the text runs under the arrow";
    // Up to the end of the text both pictures must agree. A shortened entry ending in dots would
    // already differ before that column, even if it stayed clear of the arrow.
    for (int x = 0; x <= std::min(textEnd, arrowLeft - 1); ++x)
        for (int y = 4; y < shown.height() - 4; ++y)
            ASSERT_EQ(shown.pixel(x, y), roomy.pixel(x, y)) << "column " << x << " row " << y;
}

TEST_F(MainWindowTest, TheOptionsPageSwitchReportsChangesMadeWhileNotMonitoring)
{
    // Kept so that the environment can be put back at the end. Pointing the variable into the
    // temporary folder keeps the test away from the user's own state directory and from what
    // earlier runs left there.
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(temp.path() + QStringLiteral("/state")));
    control<QTabWidget>("pgc1")->setCurrentIndex(2);
    auto *box = control<QCheckBox>("chkCatchUp");
    EXPECT_EQ(box->text(), QStringLiteral("Report changes made while not monitoring"));
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, 8));
    EXPECT_TRUE(form->monitor().catchUp());
    EXPECT_TRUE(logLines().contains(
        QStringLiteral("Changes made while not monitoring will be reported")));

    control<QTabWidget>("pgc1")->setCurrentIndex(0);
    chooseFolderInTree(watched);
    QTest::mouseClick(control("chk5"), Qt::LeftButton, {}, QPoint(6, 8));
    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    ASSERT_TRUE(form->monitor().monitoring());
    EXPECT_FALSE(box->isEnabled());
    // The first run has to finish listing the folder before it is stopped, because the next start
    // needs to know what was there. Without the wait, the file made below could not be told from
    // an old one.
    waitUntilWatching();
    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    EXPECT_TRUE(box->isEnabled());

    const QString file = watched + QStringLiteral("/made while off.txt");
    // Written between the two runs, so no watcher sees it appear; only the comparison at the next
    // start can report it.
    writeFile(file, "x");
    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    const QString wording = QStringLiteral(": File create event, file name: ") + file;
    ASSERT_TRUE(waitUntil([&] {
        return !logLines().filter(wording).isEmpty();
    })) << logLines().join('\n').toStdString();
    const QStringList lines = logLines();
    qsizetype notice = -1, event = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(QStringLiteral("Changes made while not monitoring, since ")))
            notice = i;
        if (lines[i].endsWith(wording))
            event = i;
    }
    EXPECT_GE(notice, 0);
    // The notice ends in the number of changes found, and exactly one file was made while
    // monitoring was off.
    EXPECT_TRUE(lines[notice].endsWith(QStringLiteral(": 1."))) << lines[notice].toStdString();
    // The notice comes before the changes it announces, and those are logged in the same wording
    // and colour as live events.
    EXPECT_LT(notice, event);
    EXPECT_EQ(form->monitor().liveLog().color(event), core::LineColor::Red);
    QTest::mouseClick(control("btn1"), Qt::LeftButton);
    // qgetenv gives a null array for a variable that was not set and an empty, non-null one for a
    // variable set to nothing, so the two cases are restored differently.
    if (state.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", state);
}
