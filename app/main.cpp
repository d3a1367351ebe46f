#include "app/DisplayPlatform.h"
#include "app/NoWindow.h"
#include "app/Startup.h"
#include "base/StandardError.h"
#include "base/Version.h"
#include "core/Monitor.h"
#include "core/StartFailure.h"
#include "ui/AboutBox.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

QStringList commandLineArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QFile::decodeName(argv[i]));
    return arguments;
}

// The arguments as the system passed them: a file name is used as these bytes, never decoded
// and encoded again (that would change a name that is not valid UTF-8).
QList<QByteArray> commandLineBytes(int argc, char **argv)
{
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}

// Ends the event loop when the main window has closed. Qt's own rule (quit when the last visible
// window closes) would end the program whenever a message box is closed while the main window
// sits hidden in the notification area.
class QuitWhenClosed : public QObject
{
public:
    explicit QuitWhenClosed(QWidget &window)
        : m_window(window)
    {
        QApplication::setQuitOnLastWindowClosed(false);
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The window's own handler may still refuse the close: look once it has run.
        if (watched == &m_window && event->type() == QEvent::Close)
            QTimer::singleShot(0, this, [this] {
                if (!m_window.isVisible())
                    QCoreApplication::quit();
            });
        return false;
    }

private:
    QWidget &m_window;
};

} // namespace

int main(int argc, char **argv)
{
    // Without a window no QApplication is ever made: no display is needed and no window
    // platform plugin is loaded.
    if (argc >= 2 && std::strcmp(argv[1], "--no-window") == 0)
        return dirvane::app::runWithoutWindow(argc, argv);

    // Answered before QApplication exists: these work without a display.
    if (const auto text = dirvane::app::infoOptionText(commandLineArguments(argc, argv))) {
        std::fputs(text->toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    const auto env = [](const char *name) { return qgetenv(name); };
    const QByteArray platform
        = dirvane::app::preferredPlatform(env, commandLineArguments(argc, argv));
    if (!platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", platform);
    if (!dirvane::app::displayAnswers(env, commandLineArguments(argc, argv), platform,
                                      dirvane::app::realDisplayProbes())) {
        dirvane::base::writeErrorLine(dirvane::app::noDisplayMessage().toLocal8Bit());
        return dirvane::core::startFailure(dirvane::core::StartFailure::NoDisplay).exitCode;
    }
    QApplication app(argc, argv);
    // Every top-level window of ours has its own taskbar entry, so hiding the main window takes
    // the program off the taskbar. The application title is the window's caption and the error
    // box's title; Qt's display name is left unset, since Qt would append it to other captions.
    QApplication::setApplicationName(QLatin1String(dirvane::base::ProgramName));
    QApplication::setApplicationVersion(QLatin1String(dirvane::base::ApplicationVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("dirvane"));
    // Qt removes the options it takes (-style, -platform, ...) from argv.
    const QList<QByteArray> arguments = commandLineBytes(argc, argv);

    dirvane::ui::TForm1 form;
    dirvane::app::Startup startup(form.monitor(), form, arguments);
    form.setCloseQuery([&startup] { return startup.FormCloseQuery(); });
    startup.FormCreate();

    dirvane::ui::TAboutBox aboutBox(&form);
    form.setAboutBox(&aboutBox);

    QuitWhenClosed quitWhenClosed(form);
    // SIGTERM, SIGINT, SIGHUP (a logout, systemctl stop): while a picture of the watched tree is
    // kept, the window ends as closing it does, so that the picture is saved as monitoring
    // stops. Otherwise the signal ends the program as it always did.
    dirvane::app::StopSignals stopSignals;
    QObject::connect(&stopSignals, &dirvane::app::StopSignals::received, &form, [&](int number) {
        dirvane::core::Monitor &monitor = form.monitor();
        if (monitor.monitoring() && monitor.ShNotify1().registrationOptions().catchUp) {
            monitor.stopWatcherOnClose();
            QCoreApplication::exit(0);
            return;
        }
        std::signal(number, SIG_DFL);
        std::raise(number);
    });
    form.show();
    const int result = app.exec();
    startup.FormDestroy();
    return result;
}
