/*
 * Keeps the encoded tree of a watched folder on disk, one file per set-up, with plain POSIX calls.
 * picturePath() names the file that savePicture() and loadPicture() work on, while encodePicture()
 * and decodePicture() deal with the bytes. A save goes through a sibling file whose name ends in
 * the process id, and removeStaleTemporaries() depends on exactly that form to tell whose file it
 * was. Nothing is remembered between calls.
 */
#include "watch/PictureStore.h"

#include "base/Paths.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dirvane::watch {

namespace {
// Larger than any picture of a tree a user can watch; a larger file is not ours.
constexpr qint64 MostPictureBytes = qint64(2) << 30;

QByteArray errorText(int error)
{
    return QByteArray(std::strerror(error)).toLower();
}

// Grows the path one part at a time: "/a/b" tries "/a", then "/a/b". The path must be absolute,
// since each part is put behind a "/".
bool makeFolders(const QByteArray &path, QByteArray *why)
{
    QByteArray at;
    for (const QByteArray &part : path.split('/')) {
        if (part.isEmpty())
            continue;
        at += '/' + part;
        // A name that exists already passes and keeps its own mode; 0700 is asked for new folders
        // only.
        if (::mkdir(at.constData(), 0700) != 0 && errno != EEXIST) {
            *why = "cannot make " + at + ": " + errorText(errno);
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, const char *data, size_t length)
{
    // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}
} // namespace

QByteArray pictureFolder()
{
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    // A relative or unset value is passed over, so the result never depends on the current folder.
    if (state.startsWith('/'))
        return base::joinPath(state, "dirvane");
    const QByteArray home = qgetenv("HOME");
    if (home.startsWith('/'))
        return base::joinPath(home, ".local/state/dirvane");
    return {};
}

QByteArray picturePath(const QByteArray &root, bool recursive, const QByteArray &filters,
                       const QByteArray &folder)
{
    const QByteArray where = folder.isEmpty() ? pictureFolder() : folder;
    if (where.isEmpty())
        return {};
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(root);
    // The zero bytes keep the fields apart: without them "/a", "1", "0x" and "/a1", "0", "x" would
    // both hash "/a10x".
    key.addData(QByteArrayView("\0", 1));
    key.addData(recursive ? QByteArrayView("1") : QByteArrayView("0"));
    key.addData(QByteArrayView("\0", 1));
    key.addData(filters);
    return base::joinPath(where, "tree-" + key.result().left(16).toHex() + ".picture");
}

bool savePicture(const QByteArray &path, const TreePicture &picture, QByteArray *why)
{
    const QByteArray folder = base::parentFolder(path);
    if (folder.isEmpty() || !makeFolders(folder, why))
        return false;
    const QByteArray bytes = encodePicture(picture);
    // Being in the same folder keeps the rename within one file system; the process id keeps two
    // programs from writing the same temporary.
    const QByteArray temporary = path + ".new-" + QByteArray::number(qint64(::getpid()));
    const int fd = ::open(temporary.constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = "cannot write " + temporary + ": " + errorText(errno);
        return false;
    }
    // Flushed before the rename: otherwise a power cut could leave the new name with no content.
    if (!writeAll(fd, bytes.constData(), size_t(bytes.size())) || ::fsync(fd) != 0) {
        // Taken first, as close() and unlink() may overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        *why = "cannot write " + temporary + ": " + errorText(error);
        return false;
    }
    ::close(fd);
    if (::rename(temporary.constData(), path.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        *why = "cannot rename " + temporary + " to " + path + ": " + errorText(error);
        return false;
    }
    // The rename itself reaches the disk with its folder.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new picture is already in place, so a folder that cannot be opened or flushed does not
    // fail the save.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void removeStaleTemporaries(const QByteArray &path)
{
    const QByteArray folder = base::parentFolder(path);
    // For "/s/tree-1.picture" in "/s" this skips three bytes and gives "tree-1.picture.new-".
    const QByteArray prefix = path.mid(folder.size() + (folder.endsWith('/') ? 0 : 1)) + ".new-";
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (!name.startsWith(prefix))
            continue;
        bool number = false;
        // Zero and negative numbers must be kept out: kill() takes them as process groups.
        const qint64 pid = name.mid(prefix.size()).toLongLong(&number);
        if (!number || pid <= 0 || pid > INT32_MAX)
            continue;
        // Signal 0 only asks whether the process exists. EPERM means it runs under another user,
        // so its file stays.
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            ::unlink(base::joinPath(folder, name).constData());
    }
    ::closedir(dir);
}

PictureLoad loadPicture(const QByteArray &path, TreePicture *picture, QByteArray *why)
{
    *picture = TreePicture();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return PictureLoad::Absent;
        *why = "cannot be read: " + errorText(errno);
        return PictureLoad::NotWhole;
    }
    struct stat st;
    // Asked of the open descriptor, so it describes the very file read below; the size is limited
    // before memory is taken for it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MostPictureBytes) {
        ::close(fd);
        *why = "not a picture of a folder";
        return PictureLoad::NotWhole;
    }
    QByteArray bytes(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += n;
    }
    ::close(fd);
    // A file that shrank or failed midway leaves fewer bytes; decodePicture() judges what was
    // read.
    bytes.truncate(have);
    return decodePicture(bytes, picture, why) == PictureRead::Whole ? PictureLoad::Whole
                                                                    : PictureLoad::NotWhole;
}

} // namespace dirvane::watch
