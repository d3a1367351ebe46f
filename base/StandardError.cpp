#include "base/StandardError.h"

#include "base/Version.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace dirvane::base {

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

} // namespace dirvane::base
