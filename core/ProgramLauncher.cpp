#include "core/ProgramLauncher.h"

#include "base/Errors.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace dirvane::core {

namespace {

// The kernel reads at most this much of a "#!" line; we follow it.
constexpr qsizetype ShebangLimit = 256;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Reads the interpreter and its one optional argument from a "#!" first line, as the kernel
// does: the rest of the line after the interpreter, trimmed, is a single argument.
bool readShebang(const QByteArray &file, QByteArray &interpreter, QByteArray &argument)
{
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    char buffer[ShebangLimit];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 2 || buffer[0] != '#' || buffer[1] != '!')
        return false;
    QByteArray line(buffer + 2, n - 2);
    const qsizetype newline = line.indexOf('\n');
    if (newline >= 0)
        line.truncate(newline);
    qsizetype i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    qsizetype start = i;
    while (i < line.size() && !isBlank(line[i]))
        ++i;
    interpreter = line.mid(start, i - start);
    while (i < line.size() && isBlank(line[i]))
        ++i;
    qsizetype end = line.size();
    while (end > i && (isBlank(line[end - 1]) || line[end - 1] == '\r'))
        --end;
    argument = line.mid(i, end - i);
    return !interpreter.isEmpty();
}

} // namespace

LaunchCommand resolveLaunchCommand(const QByteArray &file, const QList<QByteArray> &arguments)
{
    LaunchCommand command;
    struct stat st
    {
    };
    // A NUL ends a name for the system, which would then start a file the path does not name.
    if (file.isEmpty() || file.contains('\0') || ::stat(file.constData(), &st) != 0)
        return command;

    if (S_ISREG(st.st_mode) && ::access(file.constData(), X_OK) == 0) {
        command.kind = LaunchCommand::Direct;
        command.program = file;
        command.argv << file << arguments;
        return command;
    }
    QByteArray interpreter, argument;
    if (S_ISREG(st.st_mode) && readShebang(file, interpreter, argument)) {
        command.kind = LaunchCommand::Interpreter;
        command.program = interpreter;
        command.argv << interpreter;
        if (!argument.isEmpty())
            command.argv << argument;
        command.argv << file << arguments;
        return command;
    }
    // The desktop's opener takes the file alone: it has no way to hand parameters on.
    command.kind = LaunchCommand::Opener;
    command.program = QByteArrayLiteral("xdg-open");
    command.argv << command.program << file;
    return command;
}

LaunchCommand shellCommand(const QByteArray &file, const QList<QByteArray> &arguments)
{
    LaunchCommand command;
    command.kind = LaunchCommand::Interpreter;
    command.program = QByteArrayLiteral("/bin/sh");
    command.argv << command.program << file << arguments;
    return command;
}

namespace {

int spawn(const LaunchCommand &command, pid_t &pid)
{
    std::vector<char *> argv;
    argv.reserve(std::size_t(command.argv.size()) + 1);
    for (const QByteArray &a : command.argv)
        argv.push_back(const_cast<char *>(a.constData()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Whatever descriptor of ours lacks O_CLOEXEC (Qt's, a library's), the child gets none of
    // them: only standard input, output and error pass.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int rc = command.kind == LaunchCommand::Opener
        ? posix_spawnp(&pid, command.program.constData(), &actions, &attributes, argv.data(),
                       environ)
        : posix_spawn(&pid, command.program.constData(), &actions, &attributes, argv.data(),
                      environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// The launcher's exit code of a wait status: the exit status, or 128 + the signal number.
int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// What the watch thread shares with the launcher: the launcher may be gone when its program
// ends, and the thread then only reaps the child.
struct ProgramLauncher::Shared
{
    std::mutex lock;
    ProgramLauncher *owner = nullptr;
};

ProgramLauncher::ProgramLauncher(QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

ProgramLauncher::~ProgramLauncher()
{
    std::lock_guard guard(m_shared->lock);
    m_shared->owner = nullptr;
}

void ProgramLauncher::Launch()
{
    if (m_busy.load() || m_fileName.isEmpty())
        return;
    m_lastError = 0;
    m_exitCode = 0;

    const LaunchCommand command = resolveLaunchCommand(m_fileName, m_parameters.arguments);
    if (command.kind == LaunchCommand::Missing) {
        m_lastError = ENOENT;
        return;
    }
    pid_t pid = 0;
    int rc = spawn(command, pid);
    if (rc == ENOEXEC && command.kind == LaunchCommand::Direct)
        rc = spawn(shellCommand(m_fileName, m_parameters.arguments), pid);
    if (rc != 0) {
        m_lastError = rc;
        return;
    }

    m_busy = true;
    m_pid = pid;
    auto watch = [shared = m_shared, pid] {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        const int exitCode = r == pid ? exitCodeOf(status) : -1;
        std::lock_guard guard(shared->lock);
        if (ProgramLauncher *owner = shared->owner) {
            // Queued to the owner's thread; Qt drops the call if the owner is destroyed first.
            QMetaObject::invokeMethod(
                owner, [owner, exitCode] { owner->handBack(exitCode); }, Qt::QueuedConnection);
        }
    };
    try {
        if (m_startThread)
            m_startThread(watch);
        else
            std::thread(watch).detach();
    } catch (const std::system_error &e) {
        watchFromEventLoop(pid, e.code().value());
    }
}

void ProgramLauncher::watchFromEventLoop(pid_t pid, int error)
{
    m_lastError = error;
    // Without a thread nobody would reap the child and busy would never end: poll it from the
    // event loop instead, as often as the watch thread's own limit of a tenth of a second.
    auto *poll = new QTimer(this);
    poll->setInterval(100);
    connect(poll, &QTimer::timeout, this, [this, poll, pid] {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR))
            return;
        poll->deleteLater();
        poll->stop();
        handBack(r == pid ? exitCodeOf(status) : -1);
    });
    poll->start();
    // The report that asked for the launch goes on (its program line is written); the error
    // box follows once its handler is done.
    const QString text = QStringLiteral("Cannot watch the started program %1: %2")
                             .arg(QFile::decodeName(m_fileName),
                                  QString::fromLocal8Bit(std::strerror(error)));
    QMetaObject::invokeMethod(
        this,
        [text] {
            HandleException(std::make_exception_ptr(Exception(text)));
        },
        Qt::QueuedConnection);
}

void ProgramLauncher::handBack(int exitCode)
{
    m_exitCode = exitCode;
    m_pid = 0;
    m_busy = false;
    emit finished(exitCode);
}

} // namespace dirvane::core
