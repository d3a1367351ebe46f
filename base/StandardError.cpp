#include "base/StandardError.h"

#include "base/Version.h"

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace dirvane::base {

namespace {

// The queue writeErrorLine hands its lines to, if any. Guarded: the reader threads write
// diagnostics while the run without a window sets up or ends.
std::mutex routeLock;
StandardErrorQueue *route = nullptr;

} // namespace

bool writeAll(int fd, QByteArrayView bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n
            = ::write(fd, bytes.constData() + written, std::size_t(bytes.size() - written));
        if (n >= 0) {
            written += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            // A descriptor left non-blocking by whoever started us: wait as a blocking one would.
            pollfd p {fd, POLLOUT, 0};
            if (::poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return false;
    }
    return true;
}

void writeErrorLine(QByteArrayView line, Priority priority)
{
    // Standard error stays where it was when the program started.
    static const bool journal = isJournalStream(STDERR_FILENO);
    QByteArray whole;
    whole.reserve(line.size() + 4);
    if (journal)
        whole.append(priorityPrefix(priority));
    whole.append(line);
    whole.append('\n');
    {
        std::lock_guard guard(routeLock);
        if (route) {
            route->write(std::move(whole));
            return;
        }
    }
    // Nowhere left to report a failure to write to standard error.
    writeAll(STDERR_FILENO, whole);
}

void writeDiagnostic(QByteArrayView text, Priority priority)
{
    QByteArray line(ProgramName);
    line += ": ";
    line += text;
    writeErrorLine(line, priority);
}

// --- StandardErrorQueue ------------------------------------------------------------------------

StandardErrorQueue::StandardErrorQueue(int fd, std::size_t limitBytes)
    : m_journal(isJournalStream(fd))
    , m_queue(fd, limitBytes)
{
    if (fd == STDERR_FILENO) {
        std::lock_guard guard(routeLock);
        route = this;
    }
}

StandardErrorQueue::~StandardErrorQueue()
{
    std::lock_guard guard(routeLock);
    if (route == this)
        route = nullptr;
}

QByteArray StandardErrorQueue::ownLine(const QByteArray &text) const
{
    return (m_journal ? priorityPrefix(Priority::Warning) : QByteArray()) + "Warning: " + text
        + '\n';
}

void StandardErrorQueue::write(QByteArray lines)
{
    if (m_queue.push(std::move(lines)) == OutputQueue::Push::Dropped && !m_dropSaid.exchange(true))
        m_queue.pushPastBound(
            ownLine("Standard error is not read fast enough; messages are dropped there while it "
                    "lags (the log file and started programs are not affected)"));
}

std::int64_t StandardErrorQueue::finish(std::chrono::milliseconds timeout)
{
    // Counted before the wait: lines still waiting when the time runs out are lost together
    // with this one, which stands behind them.
    if (const std::int64_t lost = m_queue.lost(); lost > 0)
        m_queue.pushPastBound(
            ownLine("Standard error lost " + QByteArray::number(lost) + " line(s)"));
    return m_queue.finish(timeout);
}

} // namespace dirvane::base
