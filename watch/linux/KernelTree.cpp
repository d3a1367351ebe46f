#include "watch/linux/KernelTree.h"

#include "base/StandardError.h"

#include <QByteArrayList>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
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

// The one reader of a folder's entries, for listings and for the search of a moved folder: hands
// each entry but . and .. to visit until visit returns false. False, with the errno value in
// *error, when the folder cannot be read to its end.
template<typename Visit>
bool readEntries(int dir, std::vector<char> &buffer, int *error, Visit &&visit)
{
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buffer.data(), buffer.size());
        if (n < 0) {
            *error = errno;
            return false;
        }
        if (n == 0)
            return true;
        for (long at = 0; at < n;) {
            const auto *d = reinterpret_cast<const LinuxDirent64 *>(buffer.data() + at);
            at += d->d_reclen;
            const std::string_view name(d->d_name);
            if (name == "." || name == "..")
                continue;
            if (!visit(*d, name))
                return true;
        }
    }
}

void fill(EntryStat &out, const struct stat &st)
{
    out.kind = kindOf(st.st_mode);
    out.ino = st.st_ino;
    out.size = uint64_t(st.st_size);
    out.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.links = uint32_t(st.st_nlink);
    out.mode = uint16_t(st.st_mode & 07777);
}
} // namespace

uint64_t currentWatchLimit()
{
    QByteArray value;
    const int fd = ::open("/proc/sys/fs/inotify/max_user_watches", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[32];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        if (n > 0)
            value = QByteArray(text, qsizetype(n)).trimmed();
        ::close(fd);
    }
    bool ok = false;
    const qulonglong limit = value.toULongLong(&ok);
    return ok ? uint64_t(limit) : 0;
}

int64_t currentFileClockNs()
{
    timespec t {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

KernelTree::KernelTree(int inotifyFd, const std::atomic<bool> *stop)
    : m_fd(inotifyFd)
    , m_stop(stop)
    , m_buffer(64 * 1024)
{
}

FolderChain KernelTree::identify(const QByteArray &path)
{
    FolderChain chain;
    QByteArray at = "/";
    for (const QByteArray &name : path.split('/')) {
        if (name.isEmpty())
            continue;
        at = base::joinPath(at, name);
        struct stat st;
        const bool found = ::stat(at.constData(), &st) == 0;
        chain.push_back(
            FolderStep {name, found ? uint64_t(st.st_ino) : 0, found ? uint64_t(st.st_dev) : 0});
    }
    return chain;
}

uint64_t KernelTree::watchLimit()
{
    return currentWatchLimit();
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

size_t KernelTree::queuedBytes()
{
    int bytes = 0;
    return ::ioctl(m_fd, FIONREAD, &bytes) == 0 && bytes > 0 ? size_t(bytes) : 0;
}

void KernelTree::removeWatch(int wd)
{
    inotify_rm_watch(m_fd, wd);
}

bool KernelTree::list(const QByteArray &path, Listing &out, int *error, bool isRoot)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
    const int dir = ::open(path.constData(), flags);
    if (dir < 0) {
        *error = errno;
        return false;
    }
    return listOpen(dir, out, error);
}

bool KernelTree::listWatched(const QByteArray &path, uint32_t mask, bool isRoot, Listing &out,
                             int *wd, int *error)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
    const int dir = ::open(path.constData(), flags);
    if (dir < 0) {
        // Below the watched folder a link found where the folder was is no folder (as a watch
        // placed by path with IN_ONLYDIR would say): the records of the swap follow.
        *error = errno == ELOOP && !isRoot ? ENOTDIR : errno;
        *wd = -1;
        return false;
    }
    // The descriptor's link in /proc leads to the folder it holds open, not to whatever the
    // path shows now; the kernel gives back the watch the folder already has. The folder is
    // open, so it can be neither a link nor gone: a failure is the watch's own (the limit, a
    // permission), or /proc is not there, where the path is all there is to go by.
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", dir);
    *wd = inotify_add_watch(m_fd, self, mask);
    if (*wd < 0 && errno == ENOENT)
        *wd = inotify_add_watch(m_fd, path.constData(), mask | (isRoot ? 0 : IN_DONT_FOLLOW));
    if (*wd < 0) {
        *error = errno;
        ::close(dir);
        return false;
    }
    return listOpen(dir, out, error);
}

bool KernelTree::listOpen(int dir, Listing &out, int *error)
{
    return listFolder(dir, m_buffer, out, error);
}

bool listFolder(int dir, std::vector<char> &buffer, Listing &out, int *error, bool keepOpen)
{
    // The folder's own mode comes with the descriptor at the price of one fstat.
    struct stat self;
    if (::fstat(dir, &self) == 0)
        out.selfMode = uint16_t(self.st_mode & 07777);
    const bool read
        = readEntries(dir, buffer, error, [&](const LinuxDirent64 &d, std::string_view name) {
              EntryStat st;
              st.ino = d.d_ino;
              if (d.d_type == DT_DIR) {
                  // A folder's size and time say nothing we report: no stat needed.
                  st.kind = EntryKind::Folder;
              } else {
                  struct stat s;
                  if (::fstatat(dir, d.d_name, &s, AT_SYMLINK_NOFOLLOW) != 0)
                      return true; // gone since the listing
                  fill(st, s);
              }
              out.add(name, st);
              return true;
          });
    if (!keepOpen)
        ::close(dir);
    return read;
}

bool KernelTree::stat(const QByteArray &path, EntryStat &out)
{
    struct stat s;
    if (::lstat(path.constData(), &s) != 0)
        return false;
    fill(out, s);
    return true;
}

// Walks down from / by the identities of the folder and its parents: a folder renamed in place
// (the usual case, at any level), moved up the chain or into a folder near it is found again;
// one moved far away is out of sight.
QByteArray KernelTree::find(const FolderChain &chain)
{
    if (chain.empty() || chain.back().ino == 0)
        return {};
    std::vector<QByteArray> passed {"/"};
    for (const FolderStep &step : chain) {
        const QByteArray named = base::joinPath(passed.back(), step.name);
        struct stat st;
        if (::stat(named.constData(), &st) == 0 && uint64_t(st.st_ino) == step.ino
            && uint64_t(st.st_dev) == step.dev) {
            passed.push_back(named);
            continue;
        }
        const QByteArray found = search(step, passed);
        if (found.isEmpty())
            return {};
        passed.push_back(found);
    }
    return passed.back();
}

// A folder of the chain that left its parent went to a folder of the same file system: one
// already passed on the way down (moved up or sideways) or one a few levels below them (moved
// into a sibling). The nearest are listed first, and the search gives up after a bounded number
// of listings, so that a move into a huge tree costs a moment, not a walk of the disk.
QByteArray KernelTree::search(const FolderStep &step, const std::vector<QByteArray> &from)
{
    constexpr int Levels = 3;
    constexpr int MaxListings = 2000;
    std::vector<QByteArray> level(from.rbegin(), from.rend());
    std::vector<QByteArray> next;
    int listings = 0;
    for (int depth = 0; depth <= Levels && !level.empty(); ++depth) {
        next.clear();
        for (const QByteArray &folder : level) {
            if (++listings > MaxListings || stopping())
                return {};
            const int dir
                = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (dir < 0)
                continue;
            struct stat own;
            // Another file system cannot hold a folder renamed from this one.
            if (::fstat(dir, &own) != 0 || uint64_t(own.st_dev) != step.dev) {
                ::close(dir);
                continue;
            }
            QByteArray found;
            int ignored = 0;
            readEntries(
                dir, m_buffer, &ignored, [&](const LinuxDirent64 &d, std::string_view name) {
                    if (d.d_type != DT_DIR && d.d_type != DT_UNKNOWN)
                        return true;
                    QByteArray path = joinPath(folder, name);
                    if (d.d_ino == step.ino) {
                        struct stat st;
                        if (::stat(path.constData(), &st) == 0 && uint64_t(st.st_ino) == step.ino
                            && uint64_t(st.st_dev) == step.dev) {
                            found = std::move(path);
                            return false;
                        }
                    }
                    if (depth < Levels)
                        next.push_back(std::move(path));
                    return true;
                });
            ::close(dir);
            if (!found.isEmpty())
                return found;
        }
        // The first level is the passed folders themselves; what lies below them comes next,
        // without going down the chain again.
        level.swap(next);
        if (depth == 0)
            std::erase_if(level, [&](const QByteArray &p) {
                return std::find(from.begin(), from.end(), p) != from.end();
            });
    }
    return {};
}

int64_t KernelTree::birthNs(const QByteArray &path)
{
    struct statx st;
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &st)
        != 0)
        return -1;
    // Without a birth time, the last status change is the nearest the file system can tell: a
    // file made after the mount has a later one too.
    const statx_timestamp &t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_ctime;
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void KernelTree::warn(const QByteArray &line)
{
    base::writeErrorLine(line, base::Priority::Warning);
}

} // namespace dirvane::watch::inotify
