#pragma once

#include "ui/StartupView.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <optional>

namespace dirvane::core {
class Monitor;
}

namespace dirvane::app {

// Start-up and shutdown of the main window, and its command line. The window (or main.cpp)
// calls FormCreate once after the window is built, FormCloseQuery when the window is asked to
// close and FormDestroy when it goes away.
class Startup : public QObject
{
    Q_OBJECT
public:
    // arguments: the command-line arguments without the program name, as the bytes the system
    // passed (a file name need not be valid UTF-8).
    Startup(core::Monitor &monitor, ui::StartupView &view, QList<QByteArray> arguments,
            QObject *parent = nullptr);
    // Arguments as text, in the locale's encoding.
    Startup(core::Monitor &monitor, ui::StartupView &view, const QStringList &arguments,
            QObject *parent = nullptr);

    // Registers the drop target, empties the live log to its black title line, clears the five
    // action flags and handles the command line. An error raised on the way goes to the
    // application's error display and ends FormCreate; the window opens all the same.
    void FormCreate();

    // The command line: a configuration file, then "/s" (start monitoring), then "/m" (send the
    // window to the notification area about a second after the event loop starts). Switches
    // are compared exactly. Messages go to the monitor's view; errors are raised.
    void ReadAndRunParams();

    // Switches the watcher off if it is on, without stop lines; closing is never refused.
    bool FormCloseQuery();
    void FormDestroy();

    // The one-shot timer armed by "/m"; fires tmr1Timer.
    QTimer &tmr1() { return m_tmr1; }
    void tmr1Timer();

    const QList<QByteArray> &arguments() const { return m_arguments; }

private:
    core::Monitor &m_monitor;
    ui::StartupView &m_view;
    QList<QByteArray> m_arguments;
    QTimer m_tmr1;
};

// Whether a configuration file can be given by this name: it exists and is not a folder (what
// cannot be read is then reported by the load itself).
bool configurationFileExists(const QByteArray &path);

// What "--help" or "--version" as the first argument prints (they end the program before any
// window opens); nullopt for any other command line.
std::optional<QString> infoOptionText(const QStringList &arguments);

} // namespace dirvane::app
