#pragma once

#include "app/JournalEvents.h"
#include "base/Journal.h"
#include "base/OutputQueue.h"
#include "base/StandardError.h"
#include "core/LiveLog.h"
#include "core/MonitorView.h"
#include "core/StartFailure.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace dirvane::app {
class DesktopNotifications;
}

namespace dirvane::core {
class Monitor;
}

namespace dirvane::app {

// How a run without a window ends: StoppedExitCode when stopped as asked, else the exit code of
// its failure in the table of start failures (core/StartFailure.h), which --help lists.

// The configuration file of "--no-window FILE", byte for byte as given; nullopt unless the
// command line (without the program name) is exactly those two arguments.
std::optional<QByteArray> noWindowConfigFile(int argc, const char *const *argv);

// The window's view for a run without one. Live-log lines go to out, one line each, coloured
// with terminal escapes only when out is a terminal; message boxes go to err as their title, ": "
// and their text, the words the window would show. When out or err is the journal, each line
// carries its priority, and each event goes to the journal as an entry with fields of its own
// instead of a plain line. Desktop alerts go to the desktop's notification service when the
// session bus has one; popups have nowhere to go.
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
    void showDesktopAlert(const QString &text) override;
    void eventReported(const core::ReportedEvent &event) override;

    // A line on err; also what the application's error box shows, titled with the application
    // title.
    void printError(const QString &title, const QString &text,
                    base::Priority priority = base::Priority::Error);

    // Whether desktop alerts can be shown: asks the session bus for the notification service the
    // first time.
    bool desktopAlertsAvailable();

    // Where events go when out is the journal; sendToJournal unless a test says otherwise.
    void setJournalSender(JournalSender sender) { m_journal = std::move(sender); }

    bool colour() const { return m_colour; }

    // Gives standard output up to timeout to take the lines still waiting, then says on err how
    // many live-log lines it lost, if any, and gives err a little longer (300 ms) for what waits
    // there. Lines printed later are not shown.
    void finishOutput(std::chrono::milliseconds timeout);

private:
    void printLine(const core::LiveLog &log, qsizetype line);
    // Says once on err that standard output failed, and prints nothing more there.
    void sayOutputBroken();

    int m_out;
    bool m_colour;
    // Messages go out from a thread of their own too: standard error often shares its reader
    // with standard output (`2>&1 | less`). On standard error, the queue also takes the lines
    // of the library's diagnostics.
    base::StandardErrorQueue m_errQueue;
    // Live-log lines go out from a thread of their own: a reader of standard output that does
    // not keep up (a pager left open, a stopped pipeline) must not slow the log file, the
    // started programs or a stop. What it cannot take waits up to a bound, then is dropped.
    base::OutputQueue m_outQueue;
    bool m_outBroken = false;
    bool m_outJournal;
    bool m_errJournal;
    // The line of the event just filed in the journal, whose copy on out is left out.
    QString m_filedEventLine;
    JournalSender m_journal = sendToJournal;
    std::unique_ptr<DesktopNotifications> m_notifications;
    std::optional<bool> m_alertsAvailable;
    bool m_dropSaid = false;
    bool m_finished = false;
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
    // The exit code of the refusal the monitor showed since it was last forgotten, else of the
    // fallback.
    int refusalCode(core::StartFailure fallback) const;

    core::Monitor &m_monitor;
    ConsoleView &m_view;
};

// "dirvane --no-window FILE": the whole program without a window. Builds a QCoreApplication, so no
// display and no window plugin is needed.
int runWithoutWindow(int argc, char **argv);

} // namespace dirvane::app
