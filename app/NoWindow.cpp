#include "app/NoWindow.h"

#include "app/Startup.h"
#include "base/Escape.h"
#include "base/StandardError.h"
#include "base/Version.h"
#include "config/Configuration.h"
#include "core/Errors.h"
#include "core/LogFile.h"
#include "core/Monitor.h"
#include "watch/Errors.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <utility>
#include <unistd.h>

namespace dirvane::app {

namespace {

constexpr std::array<NoWindowExitInfo, 14> ExitCodes {{
    {exStopped, "stopped by SIGTERM, SIGINT or SIGHUP; the stop line is written"},
    {exInternal, "the run could not be set up"},
    {exUsage, "wrong command line"},
    {exIniMissing, "the configuration file does not exist or is a folder"},
    {exIniIncompatible, "the configuration file lacks its folder, events or actions section"},
    {exInvalidFolder, "the set-up's folder does not exist"},
    {exBadArgument, "the set-up's argindex is not an entry of the argument list"},
    {exNoFolder, "start refused: no folder selected to monitor"},
    {exNoProgram, "start refused: the program to run has no path"},
    {exNoArgument, "start refused: no argument selected"},
    {exNoLogPath, "start refused: the log file has no path"},
    {exLogInside, "start refused: the log file lies inside the monitored folder"},
    {exLogFile, "the log file cannot be written (start or stop line)"},
    {exCannotWatch, "the folder cannot be watched, or the start failed otherwise"},
}};

// The messages by which the load and the start checks refuse, and the code each stands for.
struct FailureText
{
    const char *text;
    int code;
};
constexpr FailureText FailureTexts[] = {
    {"Ini file does not exists !", exIniMissing},
    {"Configuration file incompatible", exIniIncompatible},
    {"No folder selected to monitor", exNoFolder},
    {"You selected to run a program on event, enter the program full path and name", exNoProgram},
    {"You selected to use arguments, select an argument from list", exNoArgument},
    {"You selected to write a log file on event, enter the log file full path and name",
     exNoLogPath},
    {"Log file can't be inside the monitored path", exLogInside},
};

// What an error raised by the load or the start stands for.
int codeForError(std::exception_ptr error, int fallback)
{
    try {
        std::rethrow_exception(error);
    } catch (const EInvalidFolder &) {
        return exInvalidFolder;
    } catch (const config::InvalidIntegerError &) {
        return exBadArgument;
    } catch (const core::EListError &) {
        return exBadArgument;
    } catch (const core::EInOutError &) {
        return exLogFile;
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

} // namespace

std::span<const NoWindowExitInfo> noWindowExitCodes()
{
    return ExitCodes;
}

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
    , m_err(err)
    , m_colour(colour ? *colour : colourWanted(out))
    , m_outQueue(out, OutputBound)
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
    if (m_outBroken)
        return;
    // Writers escape the names they put in a line; escaping again costs nothing then and keeps a
    // line that missed it from forging lines or driving the terminal.
    QByteArray bytes = base::escapeControlCharacters(log.text(line)).toUtf8();
    const char *escape = m_colour ? colourEscape(log.color(line)) : nullptr;
    if (escape)
        bytes = escape + bytes + "\x1b[0m";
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
                   .arg(QString::fromLocal8Bit(std::strerror(m_outQueue.error()))));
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
                   QStringLiteral("Standard output lost %1 live-log line(s)").arg(lost));
}

void ConsoleView::showMessage(core::MessageKind kind, const QString &text)
{
    if (kind != core::MessageKind::Information)
        noteFailure(text);
    printError(core::messageTitle(kind), text);
}

void ConsoleView::printError(const QString &title, const QString &text)
{
    // A message may have lines of its own; each is kept one line, control characters escaped.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = base::escapeControlCharacters(line);
    base::writeAll(m_err,
                   (title + QStringLiteral(": ") + lines.join(QLatin1Char('\n'))).toUtf8() + '\n');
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

int NoWindowRun::failureCode(int fallback) const
{
    if (const auto &text = m_view.lastFailure())
        for (const FailureText &f : FailureTexts)
            if (*text == QLatin1String(f.text))
                return f.code;
    return fallback;
}

std::optional<int> NoWindowRun::start(const QByteArray &configFile)
{
    // As the window starts: the title line, no action flags, then the set-up.
    m_monitor.ResetLiveLog();
    m_monitor.clearFlags();
    if (!configurationFileExists(configFile)) {
        m_monitor.showMessage(core::MessageKind::Warning,
                              QStringLiteral("Ini file does not exists !"));
        return exIniMissing;
    }

    m_view.forget();
    try {
        config::LoadFromIni(m_monitor, configFile);
    } catch (...) {
        const int code = codeForError(std::current_exception(), exInternal);
        HandleException();
        return code;
    }
    // The window would still try to start a half-applied set-up; a service would then run
    // without the actions it was set up for, and nobody would notice.
    if (m_view.lastFailure())
        return failureCode(exIniIncompatible);

    m_view.forget();
    try {
        m_monitor.btn1Click();
    } catch (...) {
        const int code = codeForError(std::current_exception(), exCannotWatch);
        HandleException();
        // The start line could not be written to the log file: every event line would fail the
        // same way, so the run ends here rather than go on half working.
        if (m_monitor.monitoring())
            m_monitor.ShNotify1().setActive(false);
        return code;
    }
    if (!m_monitor.monitoring())
        return failureCode(exCannotWatch);

    if (m_monitor.PopupEnabled || m_monitor.AlertEnabled) {
        const QString what = m_monitor.PopupEnabled && m_monitor.AlertEnabled
            ? QStringLiteral("Popup messages and desktop alerts")
            : m_monitor.PopupEnabled ? QStringLiteral("Popup messages")
                                     : QStringLiteral("Desktop alerts");
        m_view.printError(QStringLiteral("Warning"),
                          what
                              + QStringLiteral(" cannot be shown without a window; monitoring "
                                               "goes on without them"));
    }
    return std::nullopt;
}

int NoWindowRun::stop()
{
    if (!m_monitor.monitoring())
        return exStopped;
    m_view.forget();
    int code = exStopped;
    try {
        m_monitor.btn1Click();
    } catch (...) {
        code = codeForError(std::current_exception(), exInternal);
        HandleException();
    }
    if (m_monitor.monitoring()) {
        // Stop failed before it could end the watch; the run ends all the same.
        code = failureCode(exInternal);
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
        return exUsage;
    }
    // A reader of our output that goes away must not end us before the stop line: writes fail
    // with EPIPE instead. Started programs get the default back (the launcher resets them all).
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(base::ProgramName));
    QCoreApplication::setApplicationVersion(QLatin1String(base::ApplicationVersion));

    ConsoleView view(STDOUT_FILENO, STDERR_FILENO);
    setErrorDisplay([&view](const QString &text) {
        view.noteFailure(text);
        view.printError(QLatin1String(base::ApplicationTitle), text);
    });
    struct ResetErrorDisplay
    {
        ~ResetErrorDisplay() { setErrorDisplay({}); }
    } resetErrorDisplay;

    // Before anything is started, so a stop asked for during the start is not lost: it waits in
    // the pipe until the event loop runs.
    StopSignals stopSignals;
    if (!stopSignals.installed()) {
        view.printError(QLatin1String(base::ApplicationTitle),
                        QStringLiteral("Cannot handle stop signals: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return exInternal;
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
            // Within a second of the signal, whoever reads standard output or not.
            view.finishOutput(std::chrono::milliseconds(500));
            QCoreApplication::exit(code);
        },
        Qt::SingleShotConnection);
    return QCoreApplication::exec();
}

} // namespace dirvane::app
