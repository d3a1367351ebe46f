#pragma once

#include "base/OutputQueue.h"
#include "core/LiveLog.h"
#include "core/MonitorView.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <span>

class QSocketNotifier;

namespace dirvane::core {
class Monitor;
}

namespace dirvane::app {

// How a run without a window ends, one code per kind of failure, so a service manager or a
// script can tell a broken set-up (no use restarting) from a passing trouble (worth a retry).
enum NoWindowExit : int {
    exStopped = 0, // stopped by SIGTERM, SIGINT or SIGHUP, stop line written
    exInternal = 1, // the run could not be set up (signal handling, ...)
    exUsage = 2, // wrong command line
    exIniMissing = 3, // "Ini file does not exists !"
    exIniIncompatible = 4, // "Configuration file incompatible"
    exInvalidFolder = 5, // "Invalid folder": the set-up's folder does not exist
    exBadArgument = 6, // argindex not an integer or outside the list
    exNoFolder = 7, // start check: no folder selected
    exNoProgram = 8, // start check: program path empty
    exNoArgument = 9, // start check: no argument chosen
    exNoLogPath = 10, // start check: log file path empty
    exLogInside = 11, // start check: log file inside the watched folder
    exLogFile = 12, // the log file cannot be written (start or stop line)
    exCannotWatch = 13, // the watched folder cannot be watched, or the start failed otherwise
};

struct NoWindowExitInfo
{
    int code;
    const char *meaning;
};
// Every exit code with its meaning, in code order: what --help lists.
std::span<const NoWindowExitInfo> noWindowExitCodes();

// The configuration file of "--no-window FILE", byte for byte as given; nullopt unless the
// command line (without the program name) is exactly those two arguments.
std::optional<QByteArray> noWindowConfigFile(int argc, const char *const *argv);

// The window's view for a run without one. Live-log lines go to out, one line each, coloured
// with terminal escapes only when out is a terminal; message boxes go to err as their title, ": "
// and their text, the words the window would show. Popup and desktop alert have nowhere to go.
class ConsoleView : public QObject, public core::MonitorView
{
    Q_OBJECT
public:
    // The descriptors stay the caller's. colour: escapes or not; by default whether out is a
    // terminal (and NO_COLOR is unset, TERM is not "dumb").
    ConsoleView(int out, int err, std::optional<bool> colour = std::nullopt,
                QObject *parent = nullptr);
    // Finishes the output as finishOutput does, unless that was done.
    ~ConsoleView() override;

    // Prints every line the log gets from now on. The log keeps only the last lines: a service
    // may run for months, and its lines have been printed.
    void follow(core::LiveLog &log);

    void showMessage(core::MessageKind kind, const QString &text) override;
    void focusControl(core::Control) override { }
    void controlChanged(core::Control) override { }
    void showPopUp(const QString &) override { }
    void showDesktopAlert(const QString &) override { }

    // A line on err; also what the application's error box shows, titled with the application
    // title.
    void printError(const QString &title, const QString &text);

    // The last message of the error or warning kind, or the error box's text, since the last
    // forget(): what the run reads to tell which step failed.
    const std::optional<QString> &lastFailure() const { return m_lastFailure; }
    void noteFailure(const QString &text) { m_lastFailure = text; }
    void forget() { m_lastFailure.reset(); }

    bool colour() const { return m_colour; }

    // Gives standard output up to timeout to take the lines still waiting, then says on err how
    // many live-log lines it lost, if any. Lines printed later are not shown.
    void finishOutput(std::chrono::milliseconds timeout);

private:
    void printLine(const core::LiveLog &log, qsizetype line);
    // Says once on err that standard output failed, and prints nothing more there.
    void sayOutputBroken();

    int m_out;
    int m_err;
    bool m_colour;
    // Live-log lines go out from a thread of their own: a reader of standard output that does
    // not keep up (a pager left open, a stopped pipeline) must not slow the log file, the
    // started programs or a stop. What it cannot take waits up to a bound, then is dropped.
    base::OutputQueue m_outQueue;
    bool m_outBroken = false;
    bool m_dropSaid = false;
    bool m_finished = false;
    std::optional<QString> m_lastFailure;
};

// SIGTERM, SIGINT and SIGHUP turned into a Qt signal on the event loop: the handler only writes
// the signal's number into a pipe, the one thing that is safe inside a handler. Installed for the
// object's lifetime; the pipe's ends are closed on exec, so started programs do not inherit them.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;
    // False when the pipe or a handler could not be had (errno says why).
    bool installed() const { return m_installed; }

signals:
    void received(int signalNumber);

private:
    void drain();

    bool m_installed = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// A monitor set-up run without a window: load, start checks, start; then stop on request.
class NoWindowRun : public QObject
{
    Q_OBJECT
public:
    NoWindowRun(core::Monitor &monitor, ConsoleView &view, QObject *parent = nullptr);

    // Loads the file and starts monitoring. nullopt: monitoring runs; otherwise the exit code of
    // the failure, whose message is already on standard error, and nothing runs.
    std::optional<int> start(const QByteArray &configFile);
    // Stops monitoring as Stop does (stop lines included) and returns the exit code.
    int stop();

private:
    int failureCode(int fallback) const;

    core::Monitor &m_monitor;
    ConsoleView &m_view;
};

// "dirvane --no-window FILE": the whole program without a window. Builds a QCoreApplication, so no
// display and no window plugin is needed.
int runWithoutWindow(int argc, char **argv);

} // namespace dirvane::app
