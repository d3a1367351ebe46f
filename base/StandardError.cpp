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

void writeErrorLine(QByteArrayView line)
{
    QByteArray whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.append('\n');
    // Nowhere left to report a failure to write to standard error.
    writeAll(STDERR_FILENO, whole);
}

void writeDiagnostic(QByteArrayView text)
{
    QByteArray line(ProgramName);
    line += ": ";
    line += text;
    writeErrorLine(line);
}

} // namespace dirvane::base
