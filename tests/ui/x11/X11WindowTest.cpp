// The window on a real X server with a real window manager, driven through the real input path
// (XTest, by xdotool). Faults here live where Qt meets the X server and the window manager: the
// order of signals under a real click, what "minimised" means to openbox, which window the
// pointer is on. run-with-openbox.sh starts the server, openbox and this program.
#include "../UiTestSupport.h"
#include "core/Monitor.h"
#include "ui/BalloonHint.h"
#include "ui/DesktopAlert.h"
#include "ui/FolderTree.h"
#include "ui/LiveLogView.h"
#include "ui/MainWindow.h"
#include "ui/MarqueeProgressBar.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dirvane;
using dirvane::test::ScriptedDialogs;
using dirvane::test::waitUntil;

namespace {

// Generous: the machine running these is small and shared.
constexpr int kDeadlineMs = 20000;

// Runs a helper program to its end while the window keeps processing its events.
QString run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(kDeadlineMs))
        return QStringLiteral("<%1 did not start>").arg(program);
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, kDeadlineMs);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList &args)
{
    return run(QStringLiteral("xdotool"), args);
}

void moveTo(const QPoint &global)
{
    // xdotool's --sync waits for the pointer to move, which it never does when it is there
    // already: step aside first, so the move is a real one the window sees.
    if (QCursor::pos() == global)
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                 QString::number(global.x() + 3), QString::number(global.y() + 3)});
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
             QString::number(global.y())});
}

void clickAt(const QPoint &global)
{
    moveTo(global);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

void clickOn(QWidget *w)
{
    clickAt(w->mapToGlobal(w->rect().center()));
}

// "Normal", "Iconic" or "Withdrawn": the window manager's word on the window, not Qt's.
QString wmState(WId window)
{
    const QString out
        = run(QStringLiteral("xprop"),
              {QStringLiteral("-id"), QString::number(window), QStringLiteral("WM_STATE")});
    const int at = out.indexOf(QLatin1String("window state: "));
    if (at < 0)
        return QStringLiteral("Withdrawn");
    return out.mid(at + 14).section(QLatin1Char('\n'), 0, 0).trimmed();
}

QString activeWindow()
{
    return xdotool({QStringLiteral("getactivewindow")});
}

// The real-time clock the alert does not read; for the stall's length only.
void stallProcessFor(int ms)
{
    // Stops the whole process, as a loaded machine or a debugger does, and lets a child wake it.
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        timespec pause {0, long(ms) * 1000000L};
        ::nanosleep(&pause, nullptr);
        ::kill(self, SIGCONT);
        ::_exit(0);
    }
    if (child > 0) {
        ::kill(self, SIGSTOP);
        ::waitpid(child, nullptr, 0);
    }
}

// Clicks the widget until the condition holds, a few times at most.
bool clickUntil(QWidget *w, const std::function<bool()> &condition)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!w->isVisible())
            break;
        clickOn(w);
        if (waitUntil(condition, kDeadlineMs / 4))
            return true;
    }
    return condition();
}

class X11WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        desktop = QDir::homePath() + QStringLiteral("/Desktop");
        ASSERT_TRUE(QDir().mkpath(desktop));
        form = std::make_unique<ui::TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kDeadlineMs));
        ASSERT_TRUE(waitUntil([&] { return wmState(form->winId()) == QLatin1String("Normal"); },
                              kDeadlineMs));
    }
    void TearDown() override
    {
        form.reset();
        if (trayer.state() != QProcess::NotRunning) {
            trayer.terminate();
            if (!trayer.waitForFinished(5000))
                trayer.kill();
        }
        for (const QString &name : made)
            QDir(name).removeRecursively();
    }

    QString makeFolder(const QString &name)
    {
        const QString path = desktop + QLatin1Char('/') + name;
        EXPECT_TRUE(QDir().mkpath(path));
        made << path;
        return path;
    }
    template<typename T = QWidget> T *control(const char *name)
    {
        auto *w = form->findChild<T *>(QLatin1String(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    QString coreFolder()
    {
        const watch::TShellItem *folder = form->monitor().selectedFolder();
        return folder ? folder->Path() : QString();
    }

    ScriptedDialogs dialogs;
    QString desktop;
    QStringList made;
    QProcess trayer;
    std::unique_ptr<ui::TForm1> form;
};

TEST_F(X11WindowTest, ClickOnTheHalfVisibleBottomRowOfTheTreeHighlightsTheWatchedFolder)
{
    for (const char *name : {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"})
        makeFolder(QLatin1String(name));
    ui::FolderTree *tree = form->folderTree();
    tree->shellModel()->refresh(tree->shellModel()->desktopIndex());
    QWidget *viewport = tree->viewport();
    QModelIndex cut;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QModelIndex at = tree->indexAt(QPoint(2, 2)); at.isValid();
                 at = tree->indexBelow(at)) {
                const QRect r = tree->visualRect(at);
                if (r.bottom() >= viewport->height() && r.top() < viewport->height() - 4) {
                    cut = at;
                    return true;
                }
            }
            return false;
        },
        kDeadlineMs))
        << "no row is cut by the bottom edge of the tree";
    const QString clicked = tree->shellModel()->pathTextOf(cut);
    const QRect r = tree->visualRect(cut);
    clickAt(viewport->mapToGlobal(QPoint(r.left() + 30, (r.top() + viewport->height()) / 2)));

    ASSERT_TRUE(waitUntil([&] { return coreFolder() == clicked; }, kDeadlineMs))
        << coreFolder().toStdString();
    // Whatever Qt does after the press, the highlight stays on the folder being watched.
    ASSERT_TRUE(
        waitUntil([&] { return tree->selectedPath() == QFile::encodeName(clicked); }, kDeadlineMs));
    QTest::qWait(300);
    EXPECT_EQ(tree->selectedPath().value_or(QByteArray()), QFile::encodeName(clicked));
    EXPECT_EQ(coreFolder(), clicked);
}

// The desktop's folder has two rows: the tree's top and "Desktop" under "Home". A click on the
// one under Home had highlighted the top one.
TEST_F(X11WindowTest, ClickOnDesktopUnderHomeHighlightsTheRowThatWasClicked)
{
    ui::FolderTree *tree = form->folderTree();
    ui::ShellTreeModel *model = tree->shellModel();
    const QModelIndex top = model->desktopIndex();
    QModelIndex home;
    for (int row = 0; row < model->rowCount(top); ++row)
        if (model->pathTextOf(model->index(row, 0, top)) == QDir::homePath())
            home = model->index(row, 0, top);
    ASSERT_TRUE(home.isValid());
    tree->expand(home);
    QModelIndex desktopUnderHome;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int row = 0; row < model->rowCount(home); ++row)
                if (model->pathTextOf(model->index(row, 0, home)) == desktop)
                    desktopUnderHome = model->index(row, 0, home);
            return desktopUnderHome.isValid();
        },
        kDeadlineMs));
    tree->scrollTo(desktopUnderHome);
    QTest::qWait(100);
    const QRect r = tree->visualRect(desktopUnderHome);
    clickAt(tree->viewport()->mapToGlobal(QPoint(r.left() + 20, r.center().y())));

    ASSERT_TRUE(waitUntil([&] { return coreFolder() == desktop; }, kDeadlineMs))
        << coreFolder().toStdString();
    QTest::qWait(300);
    const QModelIndexList selected = tree->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first(), desktopUnderHome)
        << "highlighted: " << model->pathTextOf(selected.first()).toStdString() << " under "
        << model->pathTextOf(selected.first().parent()).toStdString();
}

TEST_F(X11WindowTest, WatchedFolderDeletedWhileMonitoringStaysTheMonitoredFolder)
{
    const QString watched = makeFolder(QStringLiteral("watched"));
    const QString sibling = makeFolder(QStringLiteral("watched2"));
    core::Monitor &monitor = form->monitor();
    monitor.selectFolder(watched);
    ui::FolderTree *tree = form->folderTree();
    ASSERT_EQ(tree->selectedPath().value_or(QByteArray()), QFile::encodeName(watched));
    monitor.setChecked(12, true);
    monitor.btn1Click();
    ASSERT_TRUE(monitor.monitoring());
    const int linesAtStart = monitor.liveLog().lines().size();

    ASSERT_TRUE(QDir(watched).removeRecursively());
    // The tree reads the folder again on its own; wait until its row is gone.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QModelIndex desk = tree->shellModel()->desktopIndex();
            for (int row = 0; row < tree->shellModel()->rowCount(desk); ++row)
                if (tree->shellModel()->pathTextOf(tree->shellModel()->index(row, 0, desk))
                    == watched)
                    return false;
            return true;
        },
        kDeadlineMs));
    QTest::qWait(300);

    EXPECT_EQ(coreFolder(), watched);
    EXPECT_NE(tree->selectedPath().value_or(QByteArray()), QFile::encodeName(sibling));
    for (const QString &line : monitor.liveLog().lines().mid(linesAtStart))
        EXPECT_FALSE(line.contains(QLatin1String("Monitored Folder change to:")))
            << line.toStdString();

    monitor.btn1Click(); // stop
    ASSERT_FALSE(monitor.monitoring());
    EXPECT_TRUE(monitor.liveLog().lines().last().endsWith(QLatin1String("watched")))
        << monitor.liveLog().lines().last().toStdString();
    dialogs.messages.clear();
    control<QPushButton>("btn1")->click(); // start again: the folder is gone
    EXPECT_FALSE(monitor.monitoring());
    EXPECT_EQ(dialogs.messageTexts(), QStringList {QStringLiteral("Invalid folder.")});
}

TEST_F(X11WindowTest, AlertFadesOutAndClosesAfterTheProcessStallsWhileShowingIt)
{
    ui::DesktopAlert *alert = form->desktopAlert();
    struct Stall : QObject
    {
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                stallProcessFor(80);
            return false;
        }
    } stall;
    alert->installEventFilter(&stall);
    moveTo(QPoint(10, 10)); // the pointer away from the alert's corner
    form->showDesktopAlert(QStringLiteral("/tmp/stalled/file.txt"));
    alert->removeEventFilter(&stall);
    ASSERT_TRUE(alert->isVisible());
    EXPECT_TRUE(waitUntil([&] { return alert->phase() == ui::AlertPhase::Hidden; }, kDeadlineMs))
        << "phase " << int(alert->phase()) << ", opacity " << alert->windowOpacity();
    EXPECT_TRUE(waitUntil([&] { return !alert->isVisible(); }, kDeadlineMs));
    EXPECT_TRUE(
        waitUntil([&] { return wmState(alert->winId()) != QLatin1String("Normal"); }, kDeadlineMs));
}

TEST_F(X11WindowTest, TrayIconClickBringsTheWindowBackNormalAfterAMinimiseWithoutTray)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a tray host is already running";
    const WId window = form->winId();
    // No tray: the window minimises.
    ASSERT_TRUE(
        clickUntil(control("btn2"), [&] { return wmState(window) == QLatin1String("Iconic"); }));

    // Back from the taskbar: the window manager restores it, not the program.
    xdotool({QStringLiteral("windowactivate"), QString::number(window)});
    ASSERT_TRUE(waitUntil([&] { return wmState(window) == QLatin1String("Normal"); }, kDeadlineMs));

    // A GTK program: without a session bus it would spend seconds looking for the
    // accessibility bus before it takes the tray.
    QProcessEnvironment trayerEnvironment = QProcessEnvironment::systemEnvironment();
    trayerEnvironment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    trayer.setProcessEnvironment(trayerEnvironment);
    trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                  QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                  QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--heighttype"),
                  QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("32"),
                  QStringLiteral("--SetDockType"), QStringLiteral("true")});
    ASSERT_TRUE(trayer.waitForStarted(kDeadlineMs));
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kDeadlineMs));

    // Right after the tray host came up the window manager may still be busy with the new
    // panel and let a click go by: press again (only while the window is still there).
    ASSERT_TRUE(clickUntil(control("btn2"),
                           [&] { return !form->isVisible() && form->trayIcon()->isVisible(); }))
        << "visible " << form->isVisible() << ", window manager: " << wmState(window).toStdString();
    // The icon's own window, once the tray host has taken it in.
    QWidget *icon = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0
                    && w->isVisible())
                    icon = w;
            return icon != nullptr;
        },
        kDeadlineMs));
    QString geometry;
    ASSERT_TRUE(waitUntil(
        [&] {
            geometry = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                QString::number(icon->winId())});
            return geometry.contains(QLatin1String("X="))
                && !geometry.contains(QLatin1String("X=0\n"));
        },
        kDeadlineMs))
        << geometry.toStdString();
    auto field = [&](const char *key) {
        for (const QString &line : geometry.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String(key) + QLatin1Char('=')))
                return line.section(QLatin1Char('='), 1).toInt();
        return 0;
    };
    const QPoint iconCentre(field("X") + field("WIDTH") / 2, field("Y") + field("HEIGHT") / 2);
    for (int attempt = 0; attempt < 4 && !form->isVisible(); ++attempt) {
        clickAt(iconCentre);
        waitUntil([&] { return form->isVisible(); }, kDeadlineMs / 4);
    }

    ASSERT_TRUE(waitUntil([&] { return wmState(window) == QLatin1String("Normal"); }, kDeadlineMs))
        << wmState(window).toStdString();
    EXPECT_TRUE(waitUntil([&] { return activeWindow() == QString::number(window); }, kDeadlineMs))
        << activeWindow().toStdString();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(waitUntil([&] { return !form->trayIcon()->isVisible(); }, kDeadlineMs));
}

TEST_F(X11WindowTest, BalloonStaysWhenThePointerMovesOnePixelDownRight)
{
    QWidget *about = control("btn3");
    moveTo(QPoint(5, 5));
    moveTo(about->mapToGlobal(about->rect().center()));
    ui::BalloonHint *balloon = form->balloonHints()->balloon();
    ASSERT_TRUE(waitUntil([&] { return balloon->isVisible(); }, kDeadlineMs));
    xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--sync"), QStringLiteral("1"),
             QStringLiteral("1")});
    // Nothing should happen: watch it for a while.
    EXPECT_FALSE(waitUntil([&] { return !balloon->isVisible(); }, 1500));
    EXPECT_EQ(balloon->text(), QStringLiteral("About Dirvane 2.0"));
}

TEST_F(X11WindowTest, EnterAndKeypadEnterPressTheFocusedButton)
{
    const WId window = form->winId();
    xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window)});
    auto *clear = control<QPushButton>("btn6");
    for (const char *key : {"Return", "KP_Enter"}) {
        // Clear turns the switch off again and leaves the one line "Dirvane 2.3".
        form->monitor().setChecked(5, true);
        ASSERT_TRUE(form->monitor().isChecked(5));
        form->activateWindow();
        clear->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil(
            [&] { return QApplication::focusWidget() == clear && form->isActiveWindow(); },
            kDeadlineMs));
        xdotool({QStringLiteral("key"), QLatin1String(key)});
        EXPECT_TRUE(waitUntil([&] { return !form->monitor().isChecked(5); }, kDeadlineMs)) << key;
        EXPECT_EQ(form->monitor().liveLog().lines(), QStringList {QStringLiteral("Dirvane 2.3")})
            << key;
    }
}

// Qt says nothing when another window covers ours; the bar asks the X server itself. Minimised
// by the window manager (from its side, not through Qt) the window is unmapped.
TEST_F(X11WindowTest, TheSweepStandsStillWhileAnotherWindowCoversTheWindowOrItIsMinimised)
{
    ui::MarqueeProgressBar *bar = form->progressBar();
    bar->setMarquee(true);
    ASSERT_TRUE(waitUntil([&] { return bar->animating(); }, kDeadlineMs));

    QWidget cover(nullptr, Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint);
    cover.setGeometry(form->frameGeometry().adjusted(-20, -20, 20, 20));
    cover.show();
    EXPECT_TRUE(waitUntil([&] { return !bar->animating(); }, kDeadlineMs));
    const int frame = bar->frame();
    cover.hide();
    EXPECT_TRUE(waitUntil([&] { return bar->animating() && bar->frame() > frame; }, kDeadlineMs));

    const WId window = form->winId();
    xdotool({QStringLiteral("windowminimize"), QString::number(window)});
    ASSERT_TRUE(waitUntil([&] { return wmState(window) == QLatin1String("Iconic"); }, kDeadlineMs));
    EXPECT_TRUE(waitUntil([&] { return !bar->animating(); }, kDeadlineMs));
    xdotool({QStringLiteral("windowactivate"), QString::number(window)});
    ASSERT_TRUE(waitUntil([&] { return wmState(window) == QLatin1String("Normal"); }, kDeadlineMs));
    EXPECT_TRUE(waitUntil([&] { return bar->animating(); }, kDeadlineMs));
}

} // namespace
