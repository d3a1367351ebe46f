#include "app/Startup.h"
#include "core/Monitor.h"

#include <QApplication>
#include <QFile>
#include <cstdio>

#if __has_include("ui/MainWindow.h")
#include "ui/AboutBox.h"
#include "ui/MainWindow.h"
#define DIRVANE_HAS_WINDOW 1
#else
#include <QWidget>
#define DIRVANE_HAS_WINDOW 0
#endif

namespace {

QStringList commandLineArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    return arguments;
}

#if DIRVANE_HAS_WINDOW
// The start-up's view of the main window.
class WindowStartupView : public dirvane::app::StartupView
{
public:
    explicit WindowStartupView(dirvane::ui::TForm1 &window)
        : m_window(window)
    {
    }
    void setDropTarget(bool accept) override { m_window.setAcceptsDroppedFiles(accept); }
    void sendToTray() override { m_window.sendToTray(); }

private:
    dirvane::ui::TForm1 &m_window;
};
#endif

} // namespace

int main(int argc, char **argv)
{
    // Answered before QApplication exists: these work without a display.
    if (const auto text = dirvane::app::infoOptionText(commandLineArguments(argc, argv))) {
        std::fputs(text->toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    QApplication app(argc, argv);
    // Every top-level window of ours has its own taskbar entry, so hiding the main window takes
    // the program off the taskbar. The title "Dirvane 2.3" is the window's caption and the error
    // box's title; Qt's display name is left unset, since Qt would append it to other captions.
    QApplication::setApplicationName(QStringLiteral("dirvane"));
    QApplication::setApplicationVersion(QStringLiteral("2.3"));
    QGuiApplication::setDesktopFileName(QStringLiteral("dirvane"));
    // Qt removes the options it takes (-style, -platform, ...) from argv.
    const QStringList arguments = commandLineArguments(argc, argv);

#if DIRVANE_HAS_WINDOW
    dirvane::ui::TForm1 form;
    WindowStartupView startupView(form);
    dirvane::app::Startup startup(form.monitor(), startupView, arguments);
    form.setCloseQuery([&startup] { return startup.FormCloseQuery(); });
    startup.FormCreate();

    dirvane::ui::TAboutBox aboutBox(&form);
    form.setAboutBox(&aboutBox);

    form.show();
    const int result = app.exec();
    startup.FormDestroy();
    return result;
#else
    // Stand-in until the main window exists.
    QWidget window;
    window.setWindowTitle(QString::fromLatin1(dirvane::app::ApplicationTitle));
    window.show();
    return app.exec();
#endif
}
