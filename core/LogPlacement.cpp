#include "core/LogPlacement.h"

#include "base/Paths.h"

#include <QString>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dirvane::core {

namespace {

// The folder that the log file's folder is compared with by name: the log path's folder, made
// absolute, "." and ".." resolved and symbolic links followed for the part that exists. Empty
// for an empty path; a bare file name lies in the working folder.
QByteArray resolvedLogFolder(const QByteArray &logPath)
{
    // The system reads a name up to its first NUL: judge the file it would actually open.
    const qsizetype nul = logPath.indexOf('\0');
    const QByteArray name = nul < 0 ? logPath : logPath.left(nul);
    if (name.isEmpty())
        return {};
    const qsizetype slash = name.lastIndexOf('/');
    QByteArray folder;
    if (slash == 0)
        folder = "/";
    else if (slash > 0)
        folder = name.left(slash);
    // A bare name lies in the working folder: resolving "." there keeps it from slipping past.
    return base::resolvePath(folder.isEmpty() ? QByteArrayLiteral(".") : folder);
}

bool sameObject(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the log's folder is the watched folder by identity (device and inode), or with
// subfolders lies anywhere below it. Names cannot tell: a bind mount or another alias gives the
// same folder a second path that no text comparison relates to the first. The folder the log
// would be written to is found as the system finds it (relative names from the working folder);
// where it does not exist yet, its nearest existing ancestor stands for it, since the log can
// only ever be written below that one.
bool logFolderIsWatchedByIdentity(const QByteArray &logPath, const QByteArray &folderPath,
                                  bool withSubfolders)
{
    struct stat watched
    {
    };
    if (::stat(folderPath.constData(), &watched) != 0 || !S_ISDIR(watched.st_mode))
        return false;
    const qsizetype slash = logPath.lastIndexOf('/');
    QByteArray folder = slash < 0 ? QByteArrayLiteral(".")
        : slash == 0              ? QByteArrayLiteral("/")
                                  : logPath.left(slash);
    bool isLogFolder = true;
    int fd = -1;
    for (;;) {
        fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            break;
        const qsizetype up = folder.lastIndexOf('/');
        if (up < 0 && folder == ".")
            return false;
        folder = up < 0 ? QByteArrayLiteral(".")
            : up == 0   ? QByteArrayLiteral("/")
                        : folder.left(up);
        isLogFolder = false;
    }
    bool inside = false;
    for (;;) {
        struct stat here
        {
        };
        if (::fstat(fd, &here) != 0)
            break;
        if (sameObject(here, watched) && (isLogFolder || withSubfolders)) {
            inside = true;
            break;
        }
        if (!withSubfolders)
            break;
        // Up by "..", as the system walks: through bind mounts and links alike.
        const int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
            break;
        struct stat above
        {
        };
        const bool atRoot = ::fstat(parent, &above) != 0 || sameObject(above, here);
        ::close(fd);
        fd = parent;
        if (atRoot)
            break;
        isLogFolder = false;
    }
    ::close(fd);
    return inside;
}

} // namespace

bool logInsideFolder(const QByteArray &logPath, const QByteArray &folderPath, bool withSubfolders)
{
    const qsizetype nul = logPath.indexOf('\0');
    const QByteArray name = nul < 0 ? logPath : logPath.left(nul);
    if (name.isEmpty() || folderPath.isEmpty())
        return false;
    const QByteArray logFolder = resolvedLogFolder(name);
    const QByteArray watchedFolder = base::resolvePath(folderPath);
    if (!logFolder.isEmpty() && !watchedFolder.isEmpty()) {
        const QString log = QString::fromLocal8Bit(logFolder).toLower();
        const QString watched = QString::fromLocal8Bit(watchedFolder).toLower();
        if (log == watched)
            return true;
        if (log.startsWith(watched)
            && (watched.endsWith(QLatin1Char('/')) || log.at(watched.size()) == QLatin1Char('/')))
            return true;
    }
    return logFolderIsWatchedByIdentity(name, folderPath, withSubfolders);
}

} // namespace dirvane::core
