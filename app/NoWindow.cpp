#include "app/NoWindow.h"

#include "app/DesktopNotifications.h"
#include "app/JournalEvents.h"
#include "app/Startup.h"
#include "base/Escape.h"
#include "base/StandardError.h"
#include "base/Version.h"
#include "config/Configuration.h"
#include "config/Options.h"
#include "core/Errors.h"
#include "core/LogFile.h"
#include "core/Monitor.h"
#include "core/StartFailure.h"
#include "watch/Errors.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QStringList>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace dirvane::app {

namespace {

using core::StartFailure;

int exitCode(StartFailure kind)
{
    return core::startFailure(kind).exitCode;
}

// What an error raised by the load or the start stands for.
StartFailure failureOf(std::exception_ptr error, StartFailure fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const EInvalidFolder &) {
        return StartFailure::InvalidFolder;
    } catch (const config::InvalidIntegerError &) {
        return StartFailure::BadArgument;
    } catch (const config::InvalidOptionError &) {
        return StartFailure::BadArgument;
    } catch (const core::EListError &) {
        return StartFailure::BadArgument;
    } catch (const core::EInOutError &) {
        return StartFailure::LogFile;
    } catch (const EWatchError &e) {
        return e.cause() == watch::RefusalCause::Denied ? StartFailure::WatchDenied
                                                        : StartFailure::CannotWatch;
    } catch (...) {
        return fallback;
    }
}

// Escapes that colour a line on a terminal; black, the title line's colour, keeps the terminal's
// own colour, which is readable on dark and light backgrounds alike.
const char *colourEscape(core::LineColor colour)
{
    switch (colour) {
    case core::LineColor::Green:
        return "\x1b[32m";
    case core::LineColor::Blue:
        return "\x1b[34m";
    case core::LineColor::Red:
        return "\x1b[31m";
    case core::LineColor::Notice:
        return "\x1b[33m";
    default:
        return nullptr;
    }
}

bool colourWanted(int fd)
{
    const char *noColour = std::getenv("NO_COLOR");
    const char *term = std::getenv("TERM");
    return ::isatty(fd) == 1 && !(noColour && *noColour)
        && !(term && std::strcmp(term, "dumb") == 0);
}

// The live log keeps this many lines at most once they are printed.
constexpr qsizetype KeptLines = 1000;

// How much of the live log may wait for a slow reader of standard output: some ten thousand
// lines, a burst's worth.
constexpr std::size_t OutputBound = 1 << 20;
// Messages are few; a quarter of that holds a thousand of the longest.
constexpr std::size_t ErrorBound = 1 << 18;
// What standard error gets at the end after standard output had its time: a stop still ends
// within a second.
constexpr std::chrono::milliseconds ErrorFinishTime {300};

int stopPipe[2] = {-1, -1};
constexpr std::array<int, 3> StopSignalNumbers {SIGTERM, SIGINT, SIGHUP};
struct sigaction previousActions[StopSignalNumbers.size()];
bool handled[StopSignalNumbers.size()];

extern "C" void onStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: with the pipe full a stop is already pending, and the handler must not wait.
    [[maybe_unused]] const ssize_t ignored = ::write(stopPipe[1], &byte, 1);
    errno = savedErrno;
}

// Qt's own warnings (a D-Bus reply gone astray, a socket notifier refused) take the way of ours:
// through the queue on standard error, so they never wait for its reader either.
void qtMessageToStandardError(QtMsgType type, const QMessageLogContext &context,
                              const QString &message)
{
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    if (type == QtFatalMsg) {
        // Qt ends the program on return: nothing would be left to empty the queue.
        base::writeAll(STDERR_FILENO, line + '\n');
        return;
    }
    base::writeErrorLine(line,
                         type == QtDebugMsg || type == QtInfoMsg ? base::Priority::Info
                             : type == QtWarningMsg              ? base::Priority::Warning
                                                                 : base::Priority::Error);
}

} // namespace

std::optional<QByteArray> noWindowConfigFile(int argc, const char *const *argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--no-window") != 0)
        return std::nullopt;
    return QByteArray(argv[2]);
}

// --- ConsoleView -------------------------------------------------------------------------------

ConsoleView::ConsoleView(int out, int err, std::optional<bool> colour, QObject *parent)
    : QObject(parent)
    , m_out(out)
    , m_colour(colour ? *colour : colourWanted(out))
    , m_errQueue(err, ErrorBound)
    , m_outQueue(out, OutputBound)
    , m_outJournal(base::isJournalStream(out))
    , m_errJournal(base::isJournalStream(err))
{
}

ConsoleView::~ConsoleView()
{
    // A run refused at its start still shows what it printed.
    if (!m_finished)
        finishOutput(std::chrono::milliseconds(500));
}

void ConsoleView::follow(core::LiveLog &log)
{
    connect(&log, &core::LiveLog::lineAdded, this, [this, &log](qsizetype line) {
        printLine(log, line);
        if (log.count() >= KeptLines)
            log.Clear();
    });
}

void ConsoleView::printLine(const core::LiveLog &log, qsizetype line)
{
    if (!m_filedEventLine.isNull() && log.text(line) == m_filedEventLine) {
        m_filedEventLine = QString();
        return;
    }
    if (m_outBroken)
        return;
    // Writers escape the names they put in a line; escaping again costs nothing then and keeps a
    // line that missed it from forging lines or driving the terminal.
    QByteArray bytes = base::escapeControlCharacters(log.text(line)).toUtf8();
    const char *escape = m_colour ? colourEscape(log.color(line)) : nullptr;
    if (escape)
        bytes = escape + bytes + "\x1b[0m";
    if (m_outJournal)
        bytes.prepend(base::priorityPrefix(log.color(line) == core::LineColor::Notice
                                               ? base::Priority::Warning
                                               : base::Priority::Info));
    bytes += '\n';
    switch (m_outQueue.push(std::move(bytes))) {
    case base::OutputQueue::Push::Queued:
        break;
    case base::OutputQueue::Push::Dropped:
        if (!std::exchange(m_dropSaid, true))
            printError(QStringLiteral("Warning"),
                       QStringLiteral("Standard output is not read fast enough; live-log lines "
                                      "are dropped there while it lags (the log file and started "
                                      "programs are not affected)"));
        break;
    case base::OutputQueue::Push::Refused:
        // Monitoring goes on: the log file and the started programs do not depend on a reader.
        sayOutputBroken();
        break;
    }
}

void ConsoleView::sayOutputBroken()
{
    if (std::exchange(m_outBroken, true))
        return;
    printError(QStringLiteral("Warning"),
               QStringLiteral("Standard output cannot be written (%1); the live log is no "
                              "longer shown there")
                   .arg(QString::fromLocal8Bit(std::strerror(m_outQueue.error()))),
               base::Priority::Warning);
}

void ConsoleView::finishOutput(std::chrono::milliseconds timeout)
{
    const std::int64_t lost = m_outQueue.finish(timeout);
    m_finished = true;
    // The writer may have failed after the last line was handed to it.
    if (m_outQueue.error() != 0)
        sayOutputBroken();
    m_outBroken = true;
    if (lost > 0)
        printError(QStringLiteral("Warning"),
                   QStringLiteral("Standard output lost %1 live-log line(s)").arg(lost),
                   base::Priority::Warning);
    m_errQueue.finish(ErrorFinishTime);
}

void ConsoleView::showMessage(core::MessageKind kind, const QString &text)
{
    printError(core::messageTitle(kind), text,
               kind == core::MessageKind::Information ? base::Priority::Info
                                                      : base::Priority::Error);
}

void ConsoleView::printError(const QString &title, const QString &text, base::Priority priority)
{
    // A message may have lines of its own; each is kept one line, control characters escaped.
    // The journal files each line apart, so each carries the priority.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = base::escapeControlCharacters(line);
    const QByteArray prefix = m_errJournal ? base::priorityPrefix(priority) : QByteArray();
    m_errQueue.write(prefix
                     + (title + QStringLiteral(": ")
                        + lines.join(QLatin1Char('\n') + QString::fromLatin1(prefix)))
                           .toUtf8()
                     + '\n');
}

void ConsoleView::eventReported(const core::ReportedEvent &event)
{
    // Filed as an entry of its own, the line is not written a second time; if the journal does
    // not take it, the plain line still goes out.
    if (m_outJournal
        && m_journal(journalFields(event, base::escapeControlCharacters(event.line).toUtf8())))
        m_filedEventLine = event.line;
}

bool ConsoleView::desktopAlertsAvailable()
{
    if (!m_alertsAvailable) {
        m_notifications = std::make_unique<DesktopNotifications>(QDBusConnection::sessionBus());
        m_alertsAvailable = m_notifications->available();
        if (!*m_alertsAvailable)
            m_notifications.reset();
    }
    return *m_alertsAvailable;
}

void ConsoleView::showDesktopAlert(const QString &text)
{
    if (m_notifications)
        m_notifications->show(text);
}

// --- StopSignals -------------------------------------------------------------------------------

StopSignals::StopSignals(QObject *parent)
    : QObject(parent)
{
    Q_ASSERT(stopPipe[0] < 0);
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        stopPipe[0] = stopPipe[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(stopPipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::drain);

    for (std::size_t i = 0; i < StopSignalNumbers.size(); ++i) {
        const int number = StopSignalNumbers[i];
        struct sigaction action
        {
        };
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(number, nullptr, &previousActions[i]) != 0)
            return;
        // Started with SIGINT or SIGHUP ignored (nohup, a background job of a script): the
        // starter wants us to outlive the terminal, so those stay ignored.
        if (number != SIGTERM && previousActions[i].sa_handler == SIG_IGN)
            continue;
        if (::sigaction(number, &action, nullptr) != 0)
            return;
        handled[i] = true;
    }
    m_installed = true;
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < StopSignalNumbers.size(); ++i)
        if (handled[i]) {
            ::sigaction(StopSignalNumbers[i], &previousActions[i], nullptr);
            handled[i] = false;
        }
    m_notifier.reset();
    for (int &fd : stopPipe)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

void StopSignals::drain()
{
    unsigned char buffer[16];
    int first = 0;
    ssize_t n;
    while ((n = ::read(stopPipe[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && first == 0)
            first = buffer[0];
    if (first != 0)
        emit received(first);
}

// --- NoWindowRun -------------------------------------------------------------------------------

NoWindowRun::NoWindowRun(core::Monitor &monitor, ConsoleView &view, QObject *parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_view(view)
{
}

int NoWindowRun::refusalCode(StartFailure fallback) const
{
    return exitCode(m_monitor.lastRefusal().value_or(fallback));
}

std::optional<int> NoWindowRun::start(const QByteArray &configFile)
{
    // As the window starts: the title line, no action flags, then the set-up.
    m_monitor.ResetLiveLog();
    m_monitor.clearFlags();
    if (!configurationFileExists(configFile)) {
        m_monitor.refuse(StartFailure::IniMissing);
        return exitCode(StartFailure::IniMissing);
    }

    m_monitor.forgetRefusal();
    try {
        config::LoadFromIni(m_monitor, configFile);
    } catch (...) {
        const StartFailure kind = failureOf(std::current_exception(), StartFailure::Internal);
        HandleException();
        return exitCode(kind);
    }
    // The window would still try to start a half-applied set-up; a service would then run
    // without the actions it was set up for, and nobody would notice.
    if (m_monitor.lastRefusal())
        return refusalCode(StartFailure::IniIncompatible);

    try {
        m_monitor.btn1Click();
    } catch (...) {
        const StartFailure kind = failureOf(std::current_exception(), StartFailure::CannotWatch);
        HandleException();
        // The start line could not be written to the log file: every event line would fail the
        // same way, so the run ends here rather than go on half working.
        if (m_monitor.monitoring())
            m_monitor.ShNotify1().setActive(false);
        return exitCode(kind);
    }
    if (!m_monitor.monitoring())
        return refusalCode(StartFailure::CannotWatch);

    // Said once, at start: the alerts go to the desktop's notification service when the session
    // bus has one; popups wait for a click, which nobody could give.
    const bool alertsLost = m_monitor.AlertEnabled && !m_view.desktopAlertsAvailable();
    if (m_monitor.PopupEnabled || alertsLost) {
        const QString what = m_monitor.PopupEnabled && alertsLost
            ? QStringLiteral("Popup messages and desktop alerts")
            : m_monitor.PopupEnabled ? QStringLiteral("Popup messages")
                                     : QStringLiteral("Desktop alerts");
        m_view.printError(QStringLiteral("Warning"),
                          what
                              + (alertsLost ? QStringLiteral(" cannot be shown without a window "
                                                             "or a desktop notification service; "
                                                             "monitoring goes on without them")
                                            : QStringLiteral(" cannot be shown without a window; "
                                                             "monitoring goes on without them")),
                          base::Priority::Warning);
    }
    return std::nullopt;
}

int NoWindowRun::stop()
{
    if (!m_monitor.monitoring())
        return core::StoppedExitCode;
    m_monitor.forgetRefusal();
    int code = core::StoppedExitCode;
    try {
        m_monitor.btn1Click();
    } catch (...) {
        code = exitCode(failureOf(std::current_exception(), StartFailure::Internal));
        HandleException();
    }
    if (m_monitor.monitoring()) {
        // Stop failed before it could end the watch; the run ends all the same.
        code = refusalCode(StartFailure::Internal);
        m_monitor.ShNotify1().setActive(false);
    }
    return code;
}

// --- The program -------------------------------------------------------------------------------

int runWithoutWindow(int argc, char **argv)
{
    const std::optional<QByteArray> configFile = noWindowConfigFile(argc, argv);
    if (!configFile) {
        base::writeErrorLine("Usage: dirvane --no-window CONFIGURATION-FILE");
        return exitCode(StartFailure::Usage);
    }
    // A reader of our output that goes away must not end us before the stop line: writes fail
    // with EPIPE instead. Started programs get the default back (the launcher resets them all).
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(base::ProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(base::ApplicationVersion));

    ConsoleView view(STDOUT_FILENO, STDERR_FILENO);
    setErrorDisplay([&view](const QString &text) {
        view.printError(QLatin1String(base::ApplicationTitle), text);
    });
    struct ResetErrorDisplay
    {
        ~ResetErrorDisplay() { setErrorDisplay({}); }
    } resetErrorDisplay;
    struct RestoreMessageHandler
    {
        QtMessageHandler previous = qInstallMessageHandler(qtMessageToStandardError);
        ~RestoreMessageHandler() { qInstallMessageHandler(previous); }
    } restoreMessageHandler;

    // Before anything is started, so a stop asked for during the start is not lost: it waits in
    // the pipe until the event loop runs.
    StopSignals stopSignals;
    if (!stopSignals.installed()) {
        view.printError(QLatin1String(base::ApplicationTitle),
                        QStringLiteral("Cannot handle stop signals: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return exitCode(StartFailure::Internal);
    }

    core::Monitor monitor;
    monitor.setView(&view);
    view.follow(monitor.liveLog());
    NoWindowRun run(monitor, view);
    if (const std::optional<int> failure = run.start(*configFile))
        return *failure;

    QObject::connect(
        &stopSignals, &StopSignals::received, &app,
        [&run, &view](int) {
            const int code = run.stop();
            // Within a second of the signal, whoever reads standard output and error or not.
            view.finishOutput(std::chrono::milliseconds(500));
            QCoreApplication::exit(code);
        },
        Qt::SingleShotConnection);
    return QCoreApplication::exec();
}

} // namespace dirvane::app
