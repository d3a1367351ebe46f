#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <sys/types.h>

namespace dirvane::core {

// The argument handed to a started program. `text` is what the program line shows (the quoted
// paths); `arguments` are the paths it was made of, as raw bytes, one argv entry each, so a name
// with blanks, quotes or "$(...)" reaches the program unchanged and no shell ever parses it.
struct ProgramArgument
{
    QString text;
    QList<QByteArray> arguments;

    friend bool operator==(const ProgramArgument &, const ProgramArgument &) = default;
};

// How a file is started: the program to execute and its full argument vector.
struct LaunchCommand
{
    enum Kind { Direct, Interpreter, Opener, Missing };
    Kind kind = Missing;
    QByteArray program; // path handed to posix_spawn (Opener: "xdg-open", looked up in PATH)
    QList<QByteArray> argv; // argv[0] included
};

// "Open" on Linux: an executable regular file is started directly; a file whose first line starts
// with "#!" is run by the interpreter named there (with its one optional argument), then the file,
// then the arguments; anything else that exists goes to the desktop's opener, which takes the file
// alone. A path that does not exist gives Missing.
LaunchCommand resolveLaunchCommand(const QByteArray &file, const QList<QByteArray> &arguments);

// What the shell and execvp do with an executable file the system refuses to run (ENOEXEC: no
// "#!" line, so a plain list of commands): /bin/sh runs it, then the arguments.
LaunchCommand shellCommand(const QByteArray &file, const QList<QByteArray> &arguments);

// Starts one program at a time and watches it on a thread of its own until it ends. While a
// started program runs, every further request is ignored. The caller is held only until the
// start has succeeded or failed. The child gets our environment and working folder and none of
// our descriptors beyond 0, 1 and 2.
class ProgramLauncher : public QObject
{
    Q_OBJECT
public:
    explicit ProgramLauncher(QObject *parent = nullptr);
    // A program still running keeps running; its watch thread goes on reaping it and its end is
    // no longer handed back.
    ~ProgramLauncher() override;

    // The file's name as the file system spells it (not necessarily valid UTF-8).
    const QByteArray &FileName() const { return m_fileName; }
    void setFileName(const QByteArray &fileName) { m_fileName = fileName; }
    const ProgramArgument &Parameters() const { return m_parameters; }
    void setParameters(const ProgramArgument &parameters) { m_parameters = parameters; }

    // Starts FileName with Parameters' arguments unless busy or FileName is empty; failures to
    // start are silent (LastError keeps the errno value). When no watch thread can be had (the
    // process limit is reached), the started program is watched from the owning thread's event
    // loop instead, so it is still reaped and busy still ends with it; that error is handed to
    // the error display once the caller has returned to the event loop.
    void Launch();

    // Starts the watch thread running fn; tests replace it to fail as the system can.
    using ThreadStarter = std::function<void(std::function<void()> fn)>;
    void setThreadStarter(ThreadStarter starter) { m_startThread = std::move(starter); }

    // True from the moment the started process exists until its end has been handed back to the
    // thread that owns the launcher.
    bool Busy() const { return m_busy.load(); }
    int LastError() const { return m_lastError.load(); }
    int ExitCode() const { return m_exitCode; }
    // Process id of the program being watched, 0 when idle.
    qint64 ProcessId() const { return m_pid; }

signals:
    // Emitted on the owning thread after busy has been cleared. exitCode: the program's exit
    // status, or 128 + signal number when a signal ended it.
    void finished(int exitCode);

private:
    struct Shared;
    void handBack(int exitCode);
    void watchFromEventLoop(pid_t pid, int error);

    QByteArray m_fileName;
    ProgramArgument m_parameters;
    std::atomic<bool> m_busy {false};
    std::atomic<int> m_lastError {0};
    int m_exitCode = 0;
    qint64 m_pid = 0;
    std::shared_ptr<Shared> m_shared;
    ThreadStarter m_startThread;
};

} // namespace dirvane::core
