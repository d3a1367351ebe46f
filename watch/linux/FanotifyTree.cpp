#include "watch/linux/FanotifyTree.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#ifndef AT_HANDLE_FID
#define AT_HANDLE_FID 0x200
#endif
#ifndef AT_HANDLE_MNT_ID_UNIQUE
#define AT_HANDLE_MNT_ID_UNIQUE 0x001
#endif

namespace dirvane::watch::inotify {

namespace {
// What every marked file system reports: what the snapshot and the folder numbers need.
constexpr uint64_t TreeEvents = FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_ONDIR;
// What the watched folder and its parents report of themselves.
constexpr uint64_t SelfEvents = FAN_MOVE_SELF | FAN_DELETE_SELF | FAN_ONDIR;

// Handles encoded as fanotify encodes them (AT_HANDLE_FID, Linux 6.5), with a mount id the
// kernel never hands out twice (AT_HANDLE_MNT_ID_UNIQUE, 6.12); older kernels get the plain
// forms, which give the same bytes on the usual file systems.
int g_handleFlags = AT_HANDLE_FID | AT_HANDLE_MNT_ID_UNIQUE;

// Whether new groups ask the kernel to name each entry by its own handle too.
std::atomic<bool> g_askForTargets {true};

uint64_t fanotifyEvents(uint32_t inotifyMask)
{
    uint64_t events = TreeEvents;
    if (inotifyMask & IN_MODIFY)
        events |= FAN_MODIFY;
    if (inotifyMask & IN_CLOSE_WRITE)
        events |= FAN_CLOSE_WRITE;
    if (inotifyMask & IN_ATTRIB)
        events |= FAN_ATTRIB;
    return events;
}

struct Handle
{
    file_handle header;
    unsigned char bytes[MAX_HANDLE_SZ];
};

static_assert(sizeof(file_handle) == fanotify_detail::HandleHeaderBytes
                  && MaxFanotifyKeyBytes
                      == fanotify_detail::FsidBytes + fanotify_detail::HandleHeaderBytes
                          + MAX_HANDLE_SZ,
              "a key holds the kernel's handle as name_to_handle_at() writes it");

// The status of an open folder, as a listing gives it.
bool statOpen(int fd, EntryStat &out)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    out.kind = S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
    out.ino = st.st_ino;
    out.size = uint64_t(st.st_size);
    out.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    out.links = uint32_t(st.st_nlink);
    out.mode = uint16_t(st.st_mode & 07777);
    return true;
}

uint64_t fsidOf(const struct statfs &st)
{
    uint64_t fsid = 0;
    static_assert(sizeof st.f_fsid == sizeof fsid);
    std::memcpy(&fsid, &st.f_fsid, sizeof fsid);
    return fsid;
}
} // namespace

int openFanotify(const QByteArray &root, QByteArray *why, bool *denied)
{
    const auto refuse = [&](const QByteArray &text) {
        if (why)
            *why = text;
        if (denied)
            *denied = errno == EPERM || errno == EACCES;
        return -1;
    };
    // A file-system mark hands over the records of every folder on that file system, most of
    // them from outside the scope: with the kernel's bounded queue, a busy disk would overflow
    // it whenever the reader lists a large tree, and every overflow rescans the scope. The
    // queue is left unbounded instead (it needs CAP_SYS_ADMIN, as the mark does); the reader
    // drains it as fast as the kernel fills it and drops what is not its own by one look-up.
    //
    // Each creation, removal and move also names the entry itself by its handle (Linux 5.17),
    // where the kernel can: a record read after the disk moved on still says which folder it
    // made. Without it (EINVAL) the records name only the place.
    constexpr unsigned Flags = FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE;
    int fd = g_askForTargets
        ? fanotify_init(Flags | FAN_REPORT_DFID_NAME_TARGET, O_RDONLY | O_LARGEFILE | O_CLOEXEC)
        : -1;
    if (fd < 0 && (errno == EINVAL || !g_askForTargets))
        fd = fanotify_init(Flags | FAN_REPORT_DFID_NAME, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EPERM)
            return refuse("fanotify needs CAP_SYS_ADMIN, which this process does not hold");
        if (error == EINVAL)
            return refuse("this kernel's fanotify cannot name folders by handle "
                          "(FAN_REPORT_DFID_NAME, Linux 5.9 or later)");
        if (error == ENOSYS)
            return refuse("this kernel has no fanotify");
        return refuse("fanotify cannot be started: " + QByteArray(std::strerror(error)).toLower());
    }
    const auto fail = [&](const QByteArray &text) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return refuse(text);
    };
    if (fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, TreeEvents, AT_FDCWD,
                      root.constData())
        != 0) {
        const int error = errno;
        if (error == EPERM)
            return fail("marking a whole file system needs CAP_SYS_ADMIN, which this process "
                        "does not hold");
        if (error == EINVAL)
            return fail("this kernel's fanotify does not report renames (FAN_RENAME, Linux "
                        "5.17 or later)");
        if (error == ENODEV || error == EOPNOTSUPP)
            return fail("the folder's file system cannot name its files by handle");
        if (error == EXDEV)
            return fail("the folder lies on a part of its file system with an identity of its "
                        "own (a subvolume or an id-mapped mount), which cannot be marked whole");
        return fail("its file system cannot be marked: "
                    + QByteArray(std::strerror(error)).toLower());
    }
    // Records name folders by handle: a file system that marks but cannot hand out the
    // handle of a folder by its path could not tell which folder a record is about.
    Handle handle {};
    handle.header.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (name_to_handle_at(AT_FDCWD, root.constData(), &handle.header, &mountId, AT_SYMLINK_FOLLOW)
            != 0
        && (errno == EOPNOTSUPP || errno == ENOTSUP))
        return fail("the folder's file system cannot name its folders by handle");
    return fd;
}

void askFanotifyForTargets(bool ask)
{
    g_askForTargets = ask;
}

bool fanotifyNamesWhatItMade()
{
    if (!g_askForTargets)
        return false;
    static const bool names = [] {
        const int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_REPORT_DFID_NAME_TARGET,
                                     O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }();
    return names;
}

FanotifyTree::FanotifyTree(int fanotifyFd, FanotifyRecordReader &reader,
                           const std::atomic<bool> *stop)
    : KernelTree(-1, stop)
    , m_fd(fanotifyFd)
    , m_reader(reader)
{
}

FanotifyTree::~FanotifyTree()
{
    stopLookahead();
    release();
}

void FanotifyTree::release()
{
    if (m_heldFd >= 0)
        ::close(m_heldFd);
    m_heldFd = -1;
    m_heldPath.clear();
    if (m_listingHeld)
        m_heldListing.clear();
    m_listingHeld = false;
}

bool FanotifyTree::keyOf(const QByteArray &path, bool follow, std::string_view *key,
                         uint64_t *mount, int *error)
{
    release();
    const int dir = ::open(path.constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (dir < 0) {
        *error = errno;
        return false;
    }
    if (!keyOfOpen(dir, key, mount, error)) {
        ::close(dir);
        return false;
    }
    // Kept only for the listing of a subfolder that follows at once: an open folder holds
    // back the kernel's record of its removal and keeps its file system mounted.
    if (follow) {
        ::close(dir);
    } else {
        m_heldFd = dir;
        m_heldPath = path;
    }
    return true;
}

bool FanotifyTree::keyOfOpen(int dir, std::string_view *key, uint64_t *mount, int *error)
{
    // The kernel writes the handle's length, type and bytes where the key has them, after the
    // file system's id: no copy.
    auto *handle = reinterpret_cast<file_handle *>(m_key + fanotify_detail::FsidBytes);
    for (;;) {
        handle->handle_bytes = MAX_HANDLE_SZ;
        uint64_t mountId = 0;
        if (name_to_handle_at(dir, "", handle, reinterpret_cast<int *>(&mountId),
                              g_handleFlags | AT_EMPTY_PATH)
            == 0) {
            *mount = mountId;
            break;
        }
        if (errno == EINVAL && g_handleFlags != 0) {
            g_handleFlags = (g_handleFlags & AT_HANDLE_MNT_ID_UNIQUE) ? AT_HANDLE_FID : 0;
            continue;
        }
        *error = errno;
        return false;
    }
    // Folders come in runs of one mount.
    if (!m_lastMount || m_lastMountId != *mount) {
        auto it = m_mounts.find(*mount);
        if (it == m_mounts.end()) {
            struct statfs st;
            if (::fstatfs(dir, &st) != 0) {
                *error = errno;
                return false;
            }
            it = m_mounts.emplace(*mount, Mount {fsidOf(st), false}).first;
        }
        m_lastMountId = *mount;
        m_lastMount = &it->second;
    }
    std::memcpy(m_key, &m_lastMount->fsid, fanotify_detail::FsidBytes);
    *key = std::string_view(m_key,
                            fanotify_detail::FsidBytes + fanotify_detail::HandleHeaderBytes
                                + std::min<size_t>(handle->handle_bytes, MAX_HANDLE_SZ));
    return true;
}

namespace {
// How many folders in a row must come as a walk takes them before the rest is listed ahead: a
// small tree is done before a thread would have started, and a rescan that lists folders here
// and there is no walk.
constexpr int FollowedBeforeLookahead = 32;
// A walk expected for long without the folders it predicts is no walk.
constexpr size_t MaxExpected = 1 << 18;
} // namespace

void FanotifyTree::stopLookahead()
{
    m_lookahead.reset();
    m_lookaheadMounts.clear();
    m_expected.clear();
    m_followed = 0;
}

// A folder about to be numbered on this thread: the walk goes as expected when it is one of the
// subfolders expected next (those skipped before it were left out of the picture).
void FanotifyTree::followed(const QByteArray &path)
{
    constexpr size_t Near = 64;
    for (size_t i = m_expected.size(), seen = 0; i > 0 && seen < Near; --i, ++seen) {
        if (m_expected[i - 1] == path) {
            m_expected.resize(i - 1);
            ++m_followed;
            return;
        }
    }
    m_expected.clear();
    m_followed = 0;
}

void FanotifyTree::expectSubfolders(const QByteArray &path, const Listing &listing)
{
    if (m_lookahead)
        return;
    if (m_expected.size() + listing.entries.size() > MaxExpected) {
        m_expected.clear();
        m_followed = 0;
    }
    for (auto e = listing.entries.rbegin(); e != listing.entries.rend(); ++e)
        if (e->isFolder())
            m_expected.push_back(joinPath(path, listing.name(*e)));
    if (m_followed < FollowedBeforeLookahead || m_expected.empty())
        return;
    // Only what is listed after its file system's mark is complete: the lookahead's folders
    // count on the mounts marked now, and one on another mount is numbered and listed here.
    for (const auto &[id, m] : m_mounts)
        if (m.marked)
            m_lookaheadMounts.push_back(id);
    m_lookahead = std::make_unique<FolderLookahead>(std::move(m_expected), stopFlag());
    m_expected.clear();
}

// The key and listing of the folder at path from the lookahead, the listing held for the call
// that follows its number; false when the lookahead has not got it, and the folder is done here.
bool FanotifyTree::takeLookedAhead(const QByteArray &path, std::string_view *key, uint64_t *mount)
{
    FolderLookahead::Folder f;
    if (!m_lookahead->take(path, f)) {
        stopLookahead(); // it went another way than the picture
        return false;
    }
    release();
    // The handle comes from the descriptor the listing was read through: it names the folder
    // listed, wherever it is now. Anything amiss is done again here and tells its reason.
    int error = 0;
    const bool named = f.read && keyOfOpen(f.fd, key, mount, &error);
    if (f.fd >= 0)
        ::close(f.fd);
    if (!named)
        return false;
    if (!m_lastMount->marked
        || std::find(m_lookaheadMounts.begin(), m_lookaheadMounts.end(), *mount)
            == m_lookaheadMounts.end()) {
        // A mount not marked before its folders were listed: the rest is done here, where the
        // mark comes before the listing.
        stopLookahead();
        return false;
    }
    m_heldListing = std::move(f.listing);
    m_listingHeld = true;
    m_heldPath = path;
    return true;
}

bool FanotifyTree::list(const QByteArray &path, Listing &out, int *error, bool isRoot)
{
    if (m_made.state == Made::Numbered && path == m_made.path) {
        // What it holds by now is told by the records that follow, each where it was made:
        // a listing would tell the present under the place the folder was made in.
        m_made.state = Made::Listed;
        out.clear();
        return true;
    }
    if (m_listingHeld && path == m_heldPath) {
        out = std::move(m_heldListing);
        m_heldListing.clear();
        m_listingHeld = false;
        m_heldPath.clear();
        return true;
    }
    bool read = false;
    if (m_heldFd < 0 || path != m_heldPath) {
        read = KernelTree::list(path, out, error, isRoot);
    } else {
        const int dir = m_heldFd;
        m_heldFd = -1;
        m_heldPath.clear();
        read = listOpen(dir, out, error);
    }
    if (read)
        expectSubfolders(path, out);
    return read;
}

int FanotifyTree::addWatch(const QByteArray &path, uint32_t mask, bool isRoot, int *error)
{
    if (!isRoot && m_made.state == Made::Told && path == m_made.path
        && m_reader.find(m_made.key) < 0) {
        // The folder the record made, whatever stands at its name now. It is on its parent's
        // file system, which is marked, and everything made in it since has a record still to
        // come: it is numbered as it was made, empty.
        bool added = false;
        const int number = m_reader.add(m_made.key, mask, &added);
        if (size_t(number) >= m_streamed.size())
            m_streamed.resize(size_t(number) + 1, false);
        m_streamed[size_t(number)] = true;
        m_made.state = Made::Numbered;
        return number;
    }
    std::string_view key;
    uint64_t mount = 0;
    if (isRoot || !m_lookahead || !takeLookedAhead(path, &key, &mount)) {
        if (!isRoot)
            followed(path);
        // The watched folder may be a link to a folder; below it, links are entries, not
        // folders.
        if (!keyOf(path, isRoot, &key, &mount, error))
            return -1;
    }
    // keyOf() has just found it.
    Mount &m = *m_lastMount;
    // A folder whose entries are followed needs its file system's records: the first folder
    // of each mount marks it (a mount inside the scope is a file system of its own).
    if ((mask & (IN_CREATE | IN_MOVED_TO)) && !m.marked) {
        const int flags = FAN_MARK_ADD | FAN_MARK_FILESYSTEM | (isRoot ? 0 : FAN_MARK_DONT_FOLLOW);
        if (fanotify_mark(m_fd, flags, fanotifyEvents(mask), AT_FDCWD, path.constData()) != 0) {
            *error = errno;
            return -1;
        }
        m.marked = true;
    }
    // Moves and removals of the folder itself come only from a mark on it: the file system's
    // mark would report those of every file.
    if (isRoot && (mask & (IN_MOVE_SELF | IN_DELETE_SELF))) {
        if (fanotify_mark(m_fd, FAN_MARK_ADD | FAN_MARK_ONLYDIR, SelfEvents, AT_FDCWD,
                          path.constData())
            != 0) {
            *error = errno;
            return -1;
        }
    }
    bool added = false;
    const int number = m_reader.add(key, mask, &added);
    if (added && m_unsettledFrom == 0)
        m_unsettledFrom = number;
    if (isRoot) {
        struct stat st;
        if (::stat(path.constData(), &st) == 0)
            m_rootKeys[{uint64_t(st.st_dev), uint64_t(st.st_ino)}] = std::string(key);
    }
    return number;
}

void FanotifyTree::removeWatch(int wd)
{
    release();
    if (wd > 0 && size_t(wd) < m_streamed.size())
        m_streamed[size_t(wd)] = false;
    // A mark on the folder itself stays until the folder goes; its records find no number.
    m_reader.remove(wd);
}

// The records of a folder's file system are queued whether or not the folder has a number yet:
// those queued before the number was handed out tell of entries that the listing after it has
// already found. The kernel keeps its queue in order, so a record's place in the stream says
// which side of that moment it is on.
//
// The queue is measured once for all numbers handed out since the last record was fed (a
// whole listing of the scope, or of a new tree): measuring it later than a folder's number
// only counts records of entries made after that folder's listing too, and those are not
// entries the listing found, which is all this is asked about. Counting the queue walks it,
// so once per folder would cost a walk of the queue per folder of a large tree.
void FanotifyTree::settlePlaced()
{
    if (m_unsettledFrom == 0)
        return;
    m_fresh.push_back(Fresh {m_unsettledFrom, m_recordEnd + m_unread + kernelQueued()});
    m_unsettledFrom = 0;
}

bool FanotifyTree::madeBeforeWatch(int wd, const QByteArray &path)
{
    (void)path;
    // Not listed: no record of it has been told by a listing.
    if (wd > 0 && size_t(wd) < m_streamed.size() && m_streamed[size_t(wd)])
        return false;
    settlePlaced();
    // The stream only goes on: a place passed is passed for every number up to it.
    while (!m_fresh.empty() && m_fresh.front().at <= m_at)
        m_fresh.pop_front();
    if (m_fresh.empty() || wd < m_fresh.front().from || m_reader.keyOf(wd).empty())
        return false;
    const auto after = std::upper_bound(m_fresh.begin(), m_fresh.end(), wd,
                                        [](int number, const Fresh &f) { return number < f.from; });
    return m_at < std::prev(after)->at;
}

size_t FanotifyTree::kernelQueued()
{
    int bytes = 0;
    return ::ioctl(m_fd, FIONREAD, &bytes) == 0 && bytes > 0 ? size_t(bytes) : 0;
}

size_t FanotifyTree::markedFileSystems() const
{
    size_t count = 0;
    for (const auto &[id, m] : m_mounts)
        count += m.marked;
    return count;
}

void FanotifyTree::feeding(const FanotifyRecord &record, FanotifyPicture &picture)
{
    m_made.state = Made::None;
    // A creation of a folder merged with a removal may be of an earlier one of that name:
    // those are told as before, by what the picture and the disk say.
    if ((record.mask & (FAN_CREATE | FAN_ONDIR | FAN_DELETE)) != (FAN_CREATE | FAN_ONDIR)
        || !record.target.present() || !record.place.present()
        || record.target.key.size() > MaxFanotifyKeyBytes)
        return;
    const int parent = m_reader.find(record.place.key);
    if (parent < 0 || !(m_reader.mask(parent) & IN_CREATE))
        return;
    m_made.path = picture.pathOf(parent, record.place.name);
    // Queued before its parent had a number: the parent's listing came after it and tells what
    // stands there now, and the record is weighed against that listing as before.
    if (m_made.path.isEmpty() || madeBeforeWatch(parent, m_made.path))
        return;
    // A mount on it by now covers the folder the record made: what is there to watch and list
    // is the mount's own top, found by its path as before, and its file system's records come
    // only once it is marked.
    struct statx st;
    if (::statx(AT_FDCWD, m_made.path.constData(),
                AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_TYPE, &st)
            == 0
        && (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return;
    m_made.parent = parent;
    m_made.name.assign(record.place.name);
    m_made.key.assign(record.target.key);
    m_made.state = Made::Told;
}

bool FanotifyTree::leavesLater(int wd, std::string_view name)
{
    // The record says which folder it made: what became of the name later does not change
    // which folder that is.
    if (m_made.state != Made::None && wd == m_made.parent && name == m_made.name)
        return false;
    return m_reader.leavesLater(wd, name);
}

bool FanotifyTree::stat(const QByteArray &path, EntryStat &out)
{
    if (m_made.state == Made::None || path != m_made.path)
        return KernelTree::stat(path, out);
    // The folder the record made, wherever it is now: its inode, not that of whatever took
    // its name since. Opened by its handle through the nearest folder above it that is still
    // on its file system (an O_PATH descriptor does not serve for that).
    const std::string &k = m_made.key;
    uint64_t fsid = 0;
    std::memcpy(&fsid, k.data(), sizeof fsid);
    Handle handle {};
    std::memcpy(&handle.header.handle_bytes, k.data() + 8, 4);
    std::memcpy(&handle.header.handle_type, k.data() + 12, 4);
    handle.header.handle_bytes = unsigned(std::min<size_t>(
        {size_t(handle.header.handle_bytes), size_t(MAX_HANDLE_SZ), k.size() - 16}));
    std::memcpy(handle.header.f_handle, k.data() + 16, handle.header.handle_bytes);
    int fd = -1;
    int error = ENOENT;
    for (qsizetype slash = path.lastIndexOf('/'); slash >= 0 && fd < 0;
         slash = slash == 0 ? -1 : path.lastIndexOf('/', slash - 1)) {
        const QByteArray above = slash == 0 ? QByteArray("/") : path.left(slash);
        const int at = ::open(above.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (at < 0)
            continue;
        struct statfs fs;
        if (::fstatfs(at, &fs) == 0 && fsidOf(fs) == fsid) {
            fd = open_by_handle_at(at, &handle.header, O_PATH | O_CLOEXEC);
            error = errno;
            ::close(at);
            break;
        }
        ::close(at);
    }
    if (fd < 0) {
        // Gone (ESTALE): nothing to look at, as for a path that leads nowhere. Any other
        // reason leaves the name to tell.
        if (error == ESTALE)
            return false;
        return KernelTree::stat(path, out);
    }
    const bool found = statOpen(fd, out);
    ::close(fd);
    return found;
}

// The handle names the folder wherever it went: the kernel says where that is now. A handle
// that cannot be opened (a file system that only names files, or the folder gone) leaves the
// search by identity.
QByteArray FanotifyTree::find(const FolderChain &chain)
{
    QByteArray found;
    const auto key = chain.empty()
        ? m_rootKeys.end()
        : m_rootKeys.find({chain.back().dev, chain.back().ino});
    if (key != m_rootKeys.end() && key->second.size() > 16) {
        const std::string &k = key->second;
        uint64_t fsid = 0;
        std::memcpy(&fsid, k.data(), sizeof fsid);
        // Any folder of that file system serves to open the handle: the nearest one left of
        // the way down to where the folder was.
        std::vector<QByteArray> way {"/"};
        for (const FolderStep &step : chain)
            way.push_back(way.back() == "/" ? "/" + step.name : way.back() + '/' + step.name);
        int mountFd = -1;
        for (auto at = way.rbegin(); at != way.rend() && mountFd < 0; ++at) {
            const int fd = ::open(at->constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            struct statfs st;
            if (fd >= 0 && ::fstatfs(fd, &st) == 0 && fsidOf(st) == fsid)
                mountFd = fd;
            else if (fd >= 0)
                ::close(fd);
        }
        if (mountFd >= 0) {
            Handle handle {};
            std::memcpy(&handle.header.handle_bytes, k.data() + 8, 4);
            std::memcpy(&handle.header.handle_type, k.data() + 12, 4);
            const size_t bytes = std::min<size_t>(
                {size_t(handle.header.handle_bytes), size_t(MAX_HANDLE_SZ), k.size() - 16});
            handle.header.handle_bytes = unsigned(bytes);
            std::memcpy(handle.header.f_handle, k.data() + 16, bytes);
            const int fd = open_by_handle_at(mountFd, &handle.header, O_PATH | O_DIRECTORY);
            ::close(mountFd);
            if (fd >= 0) {
                char link[PATH_MAX + 1];
                const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
                const ssize_t n = ::readlink(self.constData(), link, PATH_MAX);
                struct stat there, own;
                if (n > 0) {
                    const QByteArray path(link, qsizetype(n));
                    // An unlinked folder reads back with " (deleted)" after its last name.
                    if (path.startsWith('/') && ::stat(path.constData(), &there) == 0
                        && ::fstat(fd, &own) == 0 && there.st_ino == own.st_ino
                        && there.st_dev == own.st_dev)
                        found = path;
                }
                ::close(fd);
            }
        }
    }
    return found.isEmpty() ? KernelTree::find(chain) : found;
}

} // namespace dirvane::watch::inotify
