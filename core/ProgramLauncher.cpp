#include "core/ProgramLauncher.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

    const LaunchCommand command
        = resolveLaunchCommand(QFile::encodeName(m_fileName), m_parameters.Arguments);
    if (command.kind == LaunchCommand::Missing) {
        m_lastError = ENOENT;
        return;
    }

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

    pid_t pid = 0;
    const int rc = command.kind == LaunchCommand::Opener
        ? posix_spawnp(&pid, command.program.constData(), &actions, &attributes, argv.data(),
                       environ)
        : posix_spawn(&pid, command.program.constData(), &actions, &attributes, argv.data(),
                      environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_lastError = rc;
        return;
    }

    m_busy = true;
    m_pid = pid;
    std::thread([shared = m_shared, pid] {
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        int exitCode = -1;
        if (r == pid) {
            if (WIFEXITED(status))
                exitCode = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                exitCode = 128 + WTERMSIG(status);
        }
        std::lock_guard guard(shared->lock);
        if (ProgramLauncher *owner = shared->owner) {
            // Queued to the owner's thread; Qt drops the call if the owner is destroyed first.
            QMetaObject::invokeMethod(
                owner, [owner, exitCode] { owner->handBack(exitCode); }, Qt::QueuedConnection);
        }
    }).detach();
}

void ProgramLauncher::handBack(int exitCode)
{
    m_exitCode = exitCode;
    m_pid = 0;
    m_busy = false;
    emit finished(exitCode);
}

} // namespace dirvane::core
