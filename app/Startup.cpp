/*
 * Drives a windowed run from its command line: it loads a set-up, may start monitoring and may
 * send the window to the notification area. The constructor keeps the arguments as bytes, and
 * FormCreate resets the monitor before it acts on them. A one-second timer carries the last step,
 * so that happens from the event loop after FormCreate has returned. Closing stops the watcher and
 * destruction withdraws the drop target. The file check also serves the run without a window, and
 * the help text takes its exit codes from the table that run uses.
 */
#include "app/Startup.h"

#include "app/NoWindow.h"
#include "base/Errors.h"
#include "base/Version.h"
#include "config/Configuration.h"
#include "core/Monitor.h"
#include "core/StartFailure.h"

#include <QFile>
#include <sys/stat.h>

namespace dirvane::app {

// An embedded zero byte is refused because stat would stop there and check a shorter name than the
// one given. Links are followed, so a dangling one counts as missing; anything that is not a
// directory passes, readable or not.
bool configurationFileExists(const QByteArray &path)
{
    struct stat st
    {
    };
    return !path.isEmpty() && !path.contains('\0') && ::stat(path.constData(), &st) == 0
        && !S_ISDIR(st.st_mode);
}

namespace {

QList<QByteArray> encodeNames(const QStringList &arguments)
{
    QList<QByteArray> bytes;
    bytes.reserve(arguments.size());
    for (const QString &argument : arguments)
        bytes.append(QFile::encodeName(argument));
    return bytes;
}

} // namespace

Startup::Startup(core::Monitor &monitor, ui::StartupView &view, const QStringList &arguments,
                 QObject *parent)
    : Startup(monitor, view, encodeNames(arguments), parent)
{
}

Startup::Startup(core::Monitor &monitor, ui::StartupView &view, QList<QByteArray> arguments,
                 QObject *parent)
    : QObject(parent)
    , m_monitor(monitor)
    , m_view(view)
    , m_arguments(std::move(arguments))
{
    m_tmr1.setInterval(1000);
    connect(&m_tmr1, &QTimer::timeout, this, [this] { runGuarded([this] { tmr1Timer(); }); });
}

void Startup::FormCreate()
{
    runGuarded([this] {
        m_view.setDropTarget(true);
        m_monitor.ResetLiveLog();
        m_monitor.clearFlags();
        ReadAndRunParams();
    });
}

// Each argument is checked only once the one before it has been acted on, and nothing is undone:
// "a.ini /s /x" loads and starts, then warns and leaves the window open. Four arguments load
// nothing.
void Startup::ReadAndRunParams()
{
    const QList<QByteArray> &args = m_arguments;
    if (args.isEmpty())
        return;
    if (args.size() > 3) {
        m_monitor.showMessage(core::MessageKind::Error, QStringLiteral("Too many parameters"));
        return;
    }

    if (!configurationFileExists(args[0])) {
        m_monitor.refuse(core::StartFailure::IniMissing);
        return;
    }
    // An exception here skips the start as well. A refusal that does not throw is not looked at,
    // unlike in NoWindowRun::start, so /s still tries to start.
    config::LoadFromIni(m_monitor, args[0]);
    if (args.size() < 2)
        return;

    if (args[1] != "/s") {
        m_monitor.showMessage(core::MessageKind::Warning,
                              QStringLiteral("Second parameter must be /s, can't autostart"));
        return;
    }
    // A failed start check shows its own message; the command line goes on regardless.
    m_monitor.btn1Click();
    if (args.size() < 3)
        return;

    if (args[2] != "/m") {
        m_monitor.showMessage(core::MessageKind::Warning,
                              QStringLiteral("Third parameter must be /m, can't start minimized"));
        return;
    }
    m_tmr1.start();
}

void Startup::tmr1Timer()
{
    // QTimer repeats by default; without this the window would be sent away again every second.
    m_tmr1.stop();
    m_view.sendToTray();
}

bool Startup::FormCloseQuery()
{
    m_monitor.stopWatcherOnClose();
    return true;
}

void Startup::FormDestroy()
{
    m_view.setDropTarget(false);
}

// Looks at the first argument only, so "a.ini --help" gives nullopt, as does an ordinary start.
std::optional<QString> infoOptionText(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return std::nullopt;
    // As GNU programs answer: the program, its package and version, the copyright and the
    // licence.
    if (arguments[0] == QLatin1String("--version"))
        return QStringLiteral("%1 (%2) %3\n%4\n%5\n")
            .arg(QLatin1String(base::ProgramName), QLatin1String(base::PackageName),
                 QLatin1String(base::ApplicationVersion), QLatin1String(base::CopyrightLine),
                 QLatin1String(base::LicenceLines));
    if (arguments[0] != QLatin1String("--help"))
        return std::nullopt;
    QString text = QStringLiteral(
        "Usage: dirvane [CONFIGURATION-FILE [/s [/m]]]\n"
        "       dirvane --no-window CONFIGURATION-FILE\n"
        "Watches one folder and reports each change.\n"
        "\n"
        "  CONFIGURATION-FILE  load this monitor set-up (an INI file saved with Save)\n"
        "  /s                  then start monitoring at once\n"
        "  /m                  then send the window to the notification area\n"
        "  --no-window         run the set-up without a window or display: monitoring starts\n"
        "                      at once, the live log goes to standard output, messages to\n"
        "                      standard error; SIGTERM, SIGINT or SIGHUP stops it\n"
        "  --help              show this help and exit\n"
        "  --version           show the version and exit\n"
        "\n"
        "A set-up's [filters] section leaves folders and files out, with the rules of a\n"
        ".gitignore file: exclude1=node_modules/, exclude2=*.swp, ... are never watched or\n"
        "reported; include1=*.c, ... when set, only the files they match are reported.\n"
        "\n"
        "Exit codes of --no-window:\n");
    // The code is padded to two places, so 3 and 12 line up on the right.
    const auto line = [&text](int code, const char *meaning) {
        text += QStringLiteral("  %1  %2\n").arg(code, 2).arg(QLatin1String(meaning));
    };
    line(core::StoppedExitCode, core::StoppedMeaning);
    for (const core::StartFailureInfo &failure : core::startFailures())
        line(failure.exitCode, failure.meaning);
    return text;
}

} // namespace dirvane::app
