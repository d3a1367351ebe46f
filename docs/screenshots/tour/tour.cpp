// Walks the real window through the states shown in the README: after each step it prints
// "READY <name> <x> <y> <width> <height>" (the area to capture, in screen pixels) and waits for a
// line on standard input before it goes on, so the script can take the picture from outside.

#include "core/Monitor.h"
#include "ui/AboutBox.h"
#include "ui/BalloonHint.h"
#include "ui/DesktopAlert.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QHelpEvent>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

void settle(int ms = 400)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

void ready(const char *name, const QRect &area)
{
    settle();
    std::printf("READY %s %d %d %d %d\n", name, area.x(), area.y(), area.width(), area.height());
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
}

void touch(const QString &path)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write("report\n");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString home = QDir::homePath();
    const QString watched = home + QStringLiteral("/Desktop/Reports");
    QDir().mkpath(watched + QStringLiteral("/2024"));

    // A plain desktop behind the windows; Xvfb's own root is black.
    QWidget backdrop(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, "
                                          "stop:0 #3a6ea5, stop:1 #9cc3e6);"));
    backdrop.show();

    dirvane::ui::TForm1 form;
    dirvane::core::Monitor &m = form.monitor();
    dirvane::runGuarded([&] {
        m.ResetLiveLog();
        m.selectFolder(watched);
        for (int chk : {1, 5, 6, 7, 8, 11, 12, 13, 17})
            m.setChecked(chk, true);
        m.setChecked(2, true);
        m.setProgramPath(QStringLiteral("/bin/true"));
        m.setChecked(18, true);
        m.checkArgument(0);
        m.setChecked(3, true);
        m.setLogPath(home + QStringLiteral("/dirvane-log.txt"));
    });
    form.show();
    // Pictures taken with a stand-in face would show a layout the program does not have.
    const QString face
        = QFontInfo(form.findChild<QCheckBox *>(QStringLiteral("chk1"))->font()).family();
    std::fprintf(stderr, "tour: the controls are drawn with %s\n", qPrintable(face));
    auto frame = [&] { return form.frameGeometry(); };
    ready("settings", frame());

    // A balloon hint over the sub-folder switch.
    auto *chk1 = form.findChild<QCheckBox *>(QStringLiteral("chk1"));
    const QPoint at(60, 8);
    QHelpEvent help(QEvent::ToolTip, at, chk1->mapToGlobal(at));
    QApplication::sendEvent(chk1, &help);
    settle(600);
    const QRect balloon = form.balloonHints()->balloon()->frameGeometry();
    ready("balloon", frame().united(balloon).adjusted(0, 0, 8, 8));
    form.balloonHints()->balloon()->hide();

    // The Options page: what a project folder leaves out, and the answer for one path.
    dirvane::runGuarded([&] {
        m.setExcludePatterns({"node_modules/", ".git/", "/build/", "*.swp", "*.log", "!keep.log"});
        m.setIncludePatterns({});
    });
    auto *pages = form.findChild<QTabWidget *>(QStringLiteral("pgc1"));
    pages->setCurrentIndex(2);
    form.findChild<QLineEdit *>(QStringLiteral("edtTestPath"))
        ->setText(QStringLiteral("web/node_modules/left-pad/index.js"));
    settle(300);
    ready("options", frame());
    dirvane::runGuarded([&] { m.setExcludePatterns({}); });
    pages->setCurrentIndex(0);

    dirvane::runGuarded([&] { m.btn1Click(); });
    settle(300);
    touch(watched + QStringLiteral("/summary.txt"));
    settle(300);
    touch(watched + QStringLiteral("/summary.txt"));
    settle(300);
    QDir().mkdir(watched + QStringLiteral("/drafts"));
    settle(300);
    QFile::rename(watched + QStringLiteral("/summary.txt"),
                  watched + QStringLiteral("/summary final.txt"));
    settle(300);
    QFile::remove(watched + QStringLiteral("/summary final.txt"));
    settle(800);
    form.findChild<QTabWidget *>(QStringLiteral("pgc1"))->setCurrentIndex(1);
    ready("livelog", frame());

    // Back to the settings page to show the running state.
    form.findChild<QTabWidget *>(QStringLiteral("pgc1"))->setCurrentIndex(0);
    ready("monitoring", frame());

    // A long path, as real events often carry: the alert must keep its file name in view.
    const QString deep = watched
        + QStringLiteral("/2024/quarterly-statements/north-east-region/final-approved-versions");
    QDir().mkpath(deep);
    settle(500);
    touch(deep + QStringLiteral("/board-summary-2024-Q4.txt"));
    settle(800);

    dirvane::ui::DesktopAlert *alert = form.desktopAlert();
    alert->setPointerProbe([] { return true; }); // keep it up for the picture
    // The alert carries an event line, never a program line: take the newest one.
    QString eventLine;
    for (int i = m.liveLog().count() - 1; i >= 0 && eventLine.isEmpty(); --i)
        if (!m.liveLog().text(i).startsWith(QLatin1String("Program: "))
            && m.liveLog().text(i).contains(QLatin1String("board-summary")))
            eventLine = m.liveLog().text(i);
    form.showDesktopAlert(eventLine);
    settle(600);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ready("alert", QRect(screen.right() - 420, screen.bottom() - 140, 421, 141));
    alert->closeAlert();

    dirvane::ui::TAboutBox about(&form);
    about.show();
    ready("about", about.frameGeometry());
    about.close();

    dirvane::runGuarded([&] { m.btn1Click(); });
    return 0;
}
