#include "watch/linux/KernelTree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dirvane::watch::inotify {

namespace {
struct LinuxDirent64
{
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

EntryKind kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return EntryKind::Folder;
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISLNK(mode))
        return EntryKind::Symlink;
    return EntryKind::Other;
}

void fill(EntryStat &out, const struct stat &st)
{
    out.kind = kindOf(st.st_mode);
    out.ino = st.st_ino;
    out.size = uint64_t(st.st_size);
    out.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
} // namespace

void writeErrorLine(const QByteArray &line)
{
    const QByteArray whole = line + '\n';
    ssize_t ignored = ::write(STDERR_FILENO, whole.constData(), size_t(whole.size()));
    (void)ignored;
}

KernelTree::KernelTree(int inotifyFd, QByteArray root, const std::atomic<bool> *stop)
    : m_fd(inotifyFd)
    , m_root(std::move(root))
    , m_stop(stop)
    , m_buffer(64 * 1024)
{
    struct stat st;
    if (::stat(m_root.constData(), &st) == 0)
        m_rootIno = st.st_ino;
}

KernelTree::~KernelTree() = default;

int KernelTree::addWatch(const QByteArray &path, uint32_t mask, bool isRoot, int *error)
{
    // The watched folder may be a link to a folder; below it, links are entries, not folders.
    const int wd = inotify_add_watch(m_fd, path.constData(), mask | (isRoot ? 0 : IN_DONT_FOLLOW));
    if (wd < 0)
        *error = errno;
    return wd;
}

void KernelTree::removeWatch(int wd)
{
    inotify_rm_watch(m_fd, wd);
}

bool KernelTree::list(const QByteArray &path, Listing &out, int *error)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (path == m_root ? 0 : O_NOFOLLOW);
    const int dir = ::open(path.constData(), flags);
    if (dir < 0) {
        *error = errno;
        return false;
    }
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, m_buffer.data(), m_buffer.size());
        if (n < 0) {
            *error = errno;
            ::close(dir);
            return false;
        }
        if (n == 0)
            break;
        for (long at = 0; at < n;) {
            const auto *d = reinterpret_cast<const LinuxDirent64 *>(m_buffer.data() + at);
            at += d->d_reclen;
            const std::string_view name(d->d_name);
            if (name == "." || name == "..")
                continue;
            EntryStat st;
            st.ino = d->d_ino;
            if (d->d_type == DT_DIR) {
                // A folder's size and time say nothing we report: no stat needed.
                st.kind = EntryKind::Folder;
            } else {
                struct stat s;
                if (::fstatat(dir, d->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0)
                    continue; // gone since the listing
                fill(st, s);
            }
            out.add(name, st);
        }
    }
    ::close(dir);
    return true;
}

bool KernelTree::stat(const QByteArray &path, EntryStat &out)
{
    struct stat s;
    if (::lstat(path.constData(), &s) != 0)
        return false;
    fill(out, s);
    return true;
}

// A folder renamed in place (the usual case) is found in its old parent by its inode; a folder
// moved elsewhere is out of sight.
QByteArray KernelTree::currentRootPath()
{
    const qsizetype slash = m_root.lastIndexOf('/');
    if (m_rootIno == 0 || slash < 0 || m_root == "/")
        return {};
    const QByteArray parent = slash == 0 ? QByteArray("/") : m_root.left(slash);
    Listing listing;
    int error = 0;
    if (!list(parent, listing, &error))
        return {};
    for (const Entry &e : listing.entries)
        if (e.isFolder() && e.ino == m_rootIno)
            return joinPath(parent, listing.name(e));
    return {};
}

void KernelTree::warn(const QByteArray &line)
{
    writeErrorLine(line);
}

} // namespace dirvane::watch::inotify
