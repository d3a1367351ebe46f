#include "core/LogFile.h"

#include <QStringEncoder>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dirvane::core {

EInOutError::EInOutError(int errorCode)
    : Exception(messageFor(errorCode))
    , m_errorCode(errorCode)
{
}

QString EInOutError::messageFor(int errorCode)
{
    switch (errorCode) {
    case 2:
        return QStringLiteral("File not found");
    case 3:
        return QStringLiteral("Invalid filename");
    case 4:
        return QStringLiteral("Too many open files");
    case 5:
        return QStringLiteral("File access denied");
    case 100:
        return QStringLiteral("Read beyond end of file");
    case 101:
        return QStringLiteral("Disk full");
    case 106:
        return QStringLiteral("Invalid numeric input");
    default:
        return QStringLiteral("I/O error %1").arg(errorCode);
    }
}

int EInOutError::codeForErrno(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
        return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return 5;
    case EMFILE:
    case ENFILE:
        return 4;
    case ENOSPC:
    case EDQUOT:
        return 101;
    default:
        return errnoValue;
    }
}

namespace {

// A line that could be written only in part (a full disk takes the first bytes and refuses the
// rest) is cut off again, so the next line does not start glued to its fragment. The fragment is
// the last `written` bytes only while nobody has appended after it: when another writer has, it
// stays rather than cutting their line.
void removeFragment(int fd, qsizetype written)
{
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st
    {
    };
    if (end >= written && ::fstat(fd, &st) == 0 && st.st_size == end) {
        if (::ftruncate(fd, end - written) != 0) {
            // Nothing better to do: the error that stopped the line is reported either way.
        }
    }
}

} // namespace

void appendLogLine(const QByteArray &path, const QString &line)
{
    // open() would stop at a NUL and write to another file than the one named, possibly inside
    // the watched folder that the start check keeps the log out of.
    if (path.contains('\0'))
        throw EInOutError(3);

    // One write() per line on an O_APPEND descriptor: other writers' lines never interleave
    // with ours, and the file is never truncated.
    QByteArray data(line.size() * 3 + 2, Qt::Uninitialized);
    QStringEncoder encoder(QStringEncoder::Utf8);
    char *end = encoder.appendToBuffer(data.data(), line);
    *end++ = '\r';
    *end++ = '\n';
    const qsizetype size = end - data.constData();

    // O_NONBLOCK changes nothing for files; a pipe with no reader fails at once instead of
    // holding the window until someone reads it.
    const int fd = ::open(path.constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        throw EInOutError(EInOutError::codeForErrno(errno));
    qsizetype written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data.constData() + written, std::size_t(size - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            if (written > 0)
                removeFragment(fd, written);
            ::close(fd);
            throw EInOutError(EInOutError::codeForErrno(error));
        }
        written += n;
    }
    // On Linux the descriptor is gone even when close reports EINTR; other errors (a full disk
    // on network file systems) are real.
    if (::close(fd) != 0 && errno != EINTR)
        throw EInOutError(EInOutError::codeForErrno(errno));
}

} // namespace dirvane::core
