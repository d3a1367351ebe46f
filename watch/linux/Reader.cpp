#include "watch/linux/Reader.h"

#include "base/Paths.h"
#include "base/StandardError.h"
#include "watch/linux/Associations.h"
#include "watch/linux/FanotifyRecordReader.h"
#include "watch/linux/FanotifyTree.h"
#include "watch/linux/KernelTree.h"
#include "watch/linux/PictureKeeper.h"
#include "watch/linux/Printable.h"
#include "watch/linux/TreeTranslator.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace dirvane::watch::inotify {

namespace {
constexpr uint32_t TreeKinds = SHCNE_CREATE | SHCNE_DELETE | SHCNE_RENAMEITEM | SHCNE_MKDIR
    | SHCNE_RMDIR | SHCNE_RENAMEFOLDER | SHCNE_UPDATEITEM | SHCNE_UPDATEDIR;
constexpr int64_t FreeSpaceIntervalMs = 2000;
constexpr size_t ReadBufferSize = 256 * 1024;
// While the kernel's queue is really busy (a read brought at least GatherFill bytes, dozens of
// records), the thread lets it gather records this long before it reads again: each wake-up of
// this thread and of the receiver's then carries hundreds of records instead of a few, and the
// kernel's queue holds thousands. Never after a read that held a new folder: until the next
// read places its watch, what is made in it leaves no record.
constexpr int GatherMs = 4;
constexpr size_t GatherFill = 8192;

int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QByteArray readWhole(int fd)
{
    QByteArray text;
    char chunk[16 * 1024];
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return text;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, qsizetype(n));
    }
    return text;
}
} // namespace

bool watchesTree(uint32_t eventMask)
{
    return (eventMask & TreeKinds) != 0;
}

Reader::Reader(ReaderOptions options)
    : m_options(std::move(options))
{
}

Reader::~Reader()
{
    stop();
}

bool Reader::start(QByteArray *why, RefusalCause *cause)
{
    const auto refuse = [&](const QByteArray &text, RefusalCause kind = RefusalCause::Other) {
        base::writeErrorLine("dirvane: cannot watch " + printable(m_options.root) + ": " + text,
                             base::Priority::Warning);
        if (why)
            *why = "Cannot monitor folder " + printable(m_options.root) + ": " + text;
        if (cause)
            *cause = kind;
        return false;
    };
    const uint32_t mask = m_options.eventMask;
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return false;

    const bool fanotify = m_options.fanotifyFd >= 0;
    if (fanotify && !(mask & TreeKinds)) {
        ::close(m_options.fanotifyFd);
        m_options.fanotifyFd = -1;
    }
    if (mask & TreeKinds) {
        if (fanotify) {
            m_treeFd = m_options.fanotifyFd;
            m_options.fanotifyFd = -1;
            m_records = std::make_unique<FanotifyRecordReader>();
            auto tree
                = std::make_unique<FanotifyTree>(m_treeFd, *m_records, &m_stopping);
            m_fanotifyTree = tree.get();
            m_host = std::move(tree);
        } else {
            m_treeFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (m_treeFd < 0) {
                const int error = errno;
                return refuse("inotify cannot be started: "
                                  + QByteArray(std::strerror(error)).toLower()
                                  + (error == EMFILE ? ". Raise fs.inotify.max_user_instances."
                                                     : "."),
                              error == EMFILE ? RefusalCause::WatchLimit : RefusalCause::Other);
            }
            m_host = std::make_unique<KernelTree>(m_treeFd, &m_stopping);
        }
        m_translator = std::make_unique<TreeTranslator>(
            *m_host, TranslatorOptions {m_options.root, mask, m_options.recursive, m_options.filters});
        int error = 0;
        if (!m_translator->watchRoot(&error)) {
            if (error == ENOSPC && !fanotify)
                return refuse("the user's limit of inotify watches is reached. "
                                  + watchLimitAdvice(currentWatchLimit()),
                              RefusalCause::WatchLimit);
            if (error == EACCES || error == EPERM)
                return refuse("permission denied; the folder cannot be read.",
                              RefusalCause::Denied);
            return refuse(QByteArray(std::strerror(error)).toLower() + '.');
        }
        m_buffer.resize(ReadBufferSize);
        if (m_options.catchUp)
            m_keeper = std::make_unique<PictureKeeper>(
                m_options.picturePath, m_options.root, m_options.recursive, m_options.filtersKey,
                mask, m_options.pictureSaveEveryMs, m_options.acknowledged);
    }
    if (mask & SHCNE_ASSOCCHANGED)
        m_associations = std::make_unique<AssociationWatch>();
    // Mounts in the scope also change what the tree's watches see.
    if ((mask & (SHCNE_MEDIAINSERTED | SHCNE_MEDIAREMOVED)) || m_translator) {
        // fanotify tells no unmount by a folder's records; the kernel's own mount records tell
        // each mount that goes or comes by its unique id, whatever its line in the table looks
        // like. Opened before the table's first reading, so that no change falls between the
        // two. Where the kernel has none (EINVAL) or they are refused, the table alone tells, as
        // on inotify, whose unmount signal on the mounted tree does what they do.
        if (m_fanotifyTree)
            m_mountRecordsFd = openMountRecords();
        m_mountFd = ::open(m_options.mountTablePath.constData(), O_RDONLY | O_CLOEXEC);
        if (m_mountFd >= 0) {
            m_mountsReadNs = currentFileClockNs(); // before the reading, as in readMounts()
            m_mounts = readMountTable();
        } else if (m_mountRecordsFd >= 0) {
            // They say which mounts went and came, not where: without the table they tell
            // nothing.
            ::close(m_mountRecordsFd);
            m_mountRecordsFd = -1;
        }
    }
    if (mask & SHCNE_FREESPACE) {
        m_freeSpace = true;
        struct stat st;
        if (::stat(m_options.root.constData(), &st) == 0)
            m_drive = uint32_t(st.st_dev);
        std::vector<ChangeNotification> none;
        checkFreeSpace(none); // the starting value
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void Reader::stop()
{
    if (m_thread.joinable()) {
        m_stopping = true;
        command(Stop);
        m_thread.join();
    }
    m_associations.reset();
    if (m_keeper && m_keeper->journalSavedUpTo() != 0)
        m_unshown = UnshownJournal {m_options.picturePath, m_keeper->run()};
    m_keeper.reset();
    m_translator.reset();
    m_host.reset();
    m_fanotifyTree = nullptr;
    m_records.reset();
    if (m_options.fanotifyFd >= 0)
        ::close(m_options.fanotifyFd);
    m_options.fanotifyFd = -1;
    for (int *fd : {&m_wake, &m_treeFd, &m_mountFd, &m_mountRecordsFd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void Reader::command(uint32_t bits)
{
    m_commands.fetch_or(bits);
    const uint64_t one = 1;
    ssize_t ignored = ::write(m_wake, &one, sizeof one);
    (void)ignored;
}

void Reader::acknowledge(uint64_t upTo)
{
    // The keeper lives as long as the thread, and stop() runs on the thread that acknowledges.
    if (m_keeper)
        m_keeper->acknowledge(upTo);
}

void Reader::setPaused(bool paused)
{
    command(paused ? Pause : Resume);
}

void Reader::rereadMountTable()
{
    command(Mounts);
}

bool Reader::waitUntilWatching(int timeoutMs)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_watching; });
}

ReaderFigures Reader::figures()
{
    {
        std::lock_guard lock(m_lock);
        m_figuresReady = false;
    }
    command(Figures);
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_figuresReady; });
    return m_figures;
}

void Reader::deliver(std::vector<ChangeNotification> &batch)
{
    if (m_keeper && !batch.empty()) {
        // The picture's own file, where the state folder lies in the watched tree (a watched
        // home folder), is not the user's change: saving it would be reported every minute, and
        // would make the next save due.
        const QByteArray &own = m_options.picturePath;
        const auto isOwn = [&](const IdList &path) {
            return path && !own.isEmpty() && path->startsWith(own)
                && (path->size() == own.size() || path->mid(own.size()).startsWith(".new-"));
        };
        std::erase_if(batch, [&](const ChangeNotification &n) {
            return !n.notice && (isOwn(n.list1) || isOwn(n.list2));
        });
        if (std::any_of(batch.begin(), batch.end(),
                        [](const ChangeNotification &n) { return (n.eventCode & TreeKinds) != 0; }))
            m_keeper->changed(monotonicMs());
        m_keeper->handOver(batch, rootPath());
    }
    if (batch.empty())
        return;
    m_options.delivery(m_options.receiver, m_options.id, std::move(batch));
    batch = {};
}

void Reader::checkFreeSpace(std::vector<ChangeNotification> &out)
{
    struct statvfs vfs;
    const QByteArray &root = rootPath();
    if (::statvfs(root.constData(), &vfs) != 0)
        return;
    const uint64_t available = uint64_t(vfs.f_bavail) * vfs.f_frsize;
    if (m_availableKnown && available != m_available)
        out.push_back(ChangeNotification {SHCNE_FREESPACE, root, std::nullopt, m_drive});
    m_available = available;
    m_availableKnown = true;
}

void Reader::readMounts(std::vector<ChangeNotification> &out)
{
    if (m_mountFd < 0)
        return;
    // What the kernel told until now is in the table read next: a record comes once the change
    // it tells is done.
    if (m_mountRecordsFd >= 0)
        readMountRecords(m_mountRecordsFd, m_told);
    // The moment of a reading is taken before the table is read: a mount that the reading
    // missed came after that moment, and so did every file made on it. Taken after the read,
    // it could be a tick later than a mount made meanwhile and the file made on it at once,
    // which the next reading would then count as held before the mount.
    const int64_t seen = currentFileClockNs();
    MountTable now = readMountTable();
    keepUniqueIds(now, m_mounts, m_told);
    // A mount seen now appeared after the last reading, and a moment ago at most: what was made
    // on it since then is news, what it held before is not.
    const int64_t since = std::max(m_mountsReadNs, seen - MountSeenWithinNs);
    m_mountsReadNs = seen;
    compareMounts(m_mounts, now, rootPath(), m_options.recursive, m_options.eventMask, out, m_told);
    if (m_translator) {
        followMounts(now, since);
        m_translator->takeReady(out);
    }
    m_mounts = std::move(now);
    m_told = {};
}

// The table as it is now. A mount replaced at once by another of the same kind (a tmpfs for a
// tmpfs) can leave its line unchanged, down to the id; inotify tells such a change by the unmount
// of its watches, fanotify does not, so the mounts of the scope are told apart by their unique
// ids too. Only those are looked up: the others are not this watch's concern, and a path far away
// (a hung network mount) could make the lookup wait.
MountTable Reader::readMountTable() const
{
    const QByteArray &root = rootPath();
    return parseMountInfo(readWhole(m_mountFd), [&](const QByteArray &point, int id) {
        return mountConcernsScope(point, root, true) ? uniqueMountId(point, id) : std::nullopt;
    });
}

// The tree follows the mounts of its scope that went (first) and came since the last reading.
void Reader::followMounts(const MountTable &now, int64_t since)
{
    if (m_translator->gone()) {
        // The watched folder may come back with a file system mounted again.
        m_translator->lookForRoot(true);
        return;
    }
    const QByteArray root = rootPath();
    const auto remount = [&](const QByteArray &point, bool mounted) {
        if (mountConcernsScope(point, root, true))
            m_translator->remount(point, mounted, since);
    };
    std::vector<QByteArray> uncovered;
    for (const auto &[line, mount] : m_mounts)
        if (!holdsMount(now, line, mount, m_told)) {
            remount(mount.point, false);
            uncovered.push_back(mount.point);
        }
    for (const auto &[line, mount] : now)
        if (!holdsMount(m_mounts, line, mount, m_told))
            remount(mount.point, true);
    // A mount went from a folder of the scope where the table still lists one that stayed: that
    // one is what the path shows again. The translator follows it already where it saw it
    // covered; where it came between two readings together with the one on it (a mount
    // replaced and covered at once), only the upper one was followed, and the lower one is
    // followed now, as a mount that came.
    for (const QByteArray &point : uncovered) {
        if (point == root || !base::isUnderFolder(point, root))
            continue;
        const bool stayed = std::any_of(now.begin(), now.end(), [&](const auto &entry) {
            return entry.second.point == point
                && holdsMount(m_mounts, entry.first, entry.second, m_told);
        });
        if (stayed && !m_translator->gone())
            m_translator->remount(point, true, since);
    }
}

// The watched folder's path changes when it or a parent of it is renamed; free space and mounts
// are looked up where the root follower has it.
const QByteArray &Reader::rootPath() const
{
    return m_translator ? m_translator->rootPath() : m_options.root;
}

// Each record is turned into its inotify form and fed before the next one is turned: a folder
// made by one record has its number by the time the records of what was made in it come.
bool Reader::readFanotify(int64_t now)
{
    bool busy = false;
    TranslatorPicture picture(*m_translator, *m_host);
    std::string converted;
    while (!m_stopping) {
        // A mark on a busy file system may never let the queue run dry: a command waiting (a
        // pause above all) is heard between two reads, not once everyone's changes are read.
        if (m_commands.load(std::memory_order_relaxed) != 0)
            return busy;
        const ssize_t n = ::read(m_treeFd, m_buffer.data(), m_buffer.size());
        if (n <= 0)
            return busy;
        busy = busy || size_t(n) >= GatherFill;
        size_t left = size_t(n);
        bool inScope = false;
        size_t index = 0;
        m_records->lookAhead(m_buffer.data(), size_t(n));
        forEachFanotifyRecord(m_buffer.data(), size_t(n), [&](const FanotifyRecord &record) {
            m_records->turning(index++);
            const uint64_t at = m_streamBytes;
            m_streamBytes += record.length;
            left -= std::min<size_t>(left, record.length);
            if (record.mask & FAN_Q_OVERFLOW)
                m_staleUntil = m_streamBytes + left + m_fanotifyTree->kernelQueued();
            converted.clear();
            // Where the record is, before it is turned: whether it was queued before a folder
            // got its number decides how a move into that folder is told.
            m_fanotifyTree->setPosition(at, m_streamBytes, left);
            if (at < m_staleUntil && !(record.mask & FAN_Q_OVERFLOW)) {
                // Queued before the rescan of an overflow listed the scope: it has seen these
                // creations, deletions and moves, and how they ended. Only writes and attribute
                // changes, which a listing cannot tell, are still news.
                FanotifyRecord news = record;
                news.mask &= ~uint64_t(FAN_CREATE | FAN_DELETE | FAN_RENAME);
                if (news.mask & (FAN_RENAME | FAN_MODIFY | FAN_ATTRIB | FAN_CLOSE_WRITE))
                    m_records->appendRecords(news, picture, converted);
            } else {
                m_fanotifyTree->feeding(record, picture);
                m_records->appendRecords(record, picture, converted);
            }
            if (converted.empty())
                return;
            inScope = true;
            m_translator->feed(converted.data(), converted.size(), now);
        });
        m_records->lookAhead(nullptr, 0);
        m_fanotifyTree->setPosition(m_streamBytes, m_streamBytes, 0);
        m_translator->advance(now);
        std::vector<ChangeNotification> batch;
        m_translator->takeReady(batch);
        // Most records of a marked file system are from outside the scope: free space is
        // looked at after a read that held changes in it, as on inotify.
        if (m_freeSpace && inScope)
            checkFreeSpace(batch);
        deliver(batch);
        now = monotonicMs();
    }
    return false;
}

bool Reader::readTree(int64_t now)
{
    // No folder waits for a watch here: what is made in a new folder has a record at once.
    if (m_records)
        return readFanotify(now);
    bool busy = false;
    bool newFolder = false;
    // Each read is handed over as it is: the receiver's thread gets the first notifications
    // while the kernel is still producing more.
    // A writer that never pauses must not hold up a deregistration either.
    while (!m_stopping) {
        const ssize_t n = ::read(m_treeFd, m_buffer.data(), m_buffer.size());
        if (n <= 0)
            return busy && !newFolder;
        busy = busy || size_t(n) >= GatherFill;
        m_translator->feed(m_buffer.data(), size_t(n), now);
        newFolder = newFolder || m_translator->sawNewFolder();
        m_translator->advance(now);
        std::vector<ChangeNotification> batch;
        m_translator->takeReady(batch);
        if (m_freeSpace)
            checkFreeSpace(batch);
        deliver(batch);
        now = monotonicMs();
    }
    return false;
}

void Reader::run()
{
    // Nothing may escape the thread: a failure (out of memory) ends this registration's
    // watching with a line on standard error, and the program goes on.
    try {
        loop();
        if (m_stopping)
            finishPicture();
    } catch (const std::exception &e) {
        base::writeErrorLine("dirvane: watching " + printable(rootPath())
                                 + " stopped: " + QByteArray(e.what()),
                             base::Priority::Warning);
    }
    std::lock_guard lock(m_lock);
    m_watching = true; // nobody waits for a scan that will not finish
    m_figuresReady = true;
    m_changed.notify_all();
}

void Reader::finishPicture()
{
    if (!m_keeper)
        return;
    // Made while monitoring: reported now, and in the picture as reported. Bounded, so that a
    // writer that never pauses cannot hold up the stop; what it makes later is found changed at
    // the next start. A fanotify stream is left as it is: what it still holds is not in the
    // picture either, so the next start finds it changed.
    for (int reads = 0; reads < 16 && !m_fanotifyTree; ++reads) {
        const ssize_t n = ::read(m_treeFd, m_buffer.data(), m_buffer.size());
        if (n <= 0)
            break;
        m_translator->feed(m_buffer.data(), size_t(n), monotonicMs());
    }
    // A move still waiting for its partner is told as it stands, and so is a burst of writes.
    constexpr int64_t Later = 3600 * 1000;
    m_translator->advance(monotonicMs() + Later);
    std::vector<ChangeNotification> batch;
    m_translator->takeReady(batch);
    deliver(batch);
    m_keeper->save(*m_translator);
}

// Watches and lists the scope, then lets waitUntilWatching() return.
void Reader::beginWatching()
{
    if (m_options.backendNotice) {
        std::vector<ChangeNotification> first {
            ChangeNotification {0, std::nullopt, std::nullopt, 0, m_options.backendNotice}};
        deliver(first);
    }
    if (m_translator) {
        m_translator->scanScope();
        // What the kernel queued during the listing is measured now, once for every folder.
        if (m_fanotifyTree)
            m_fanotifyTree->setPosition(m_streamBytes, m_streamBytes, 0);
        // Compared right after the listing that the set-up makes anyway, with the snapshot it
        // filled: no second walk of the tree.
        if (m_keeper)
            m_keeper->catchUp(*m_translator);
        std::vector<ChangeNotification> batch;
        m_translator->takeReady(batch); // folders that could not be watched
        deliver(batch);
    }
    {
        std::lock_guard lock(m_lock);
        m_watching = true;
    }
    m_changed.notify_all();
}

void Reader::loop()
{
    beginWatching();

    // What the thread waits on, and who handles it. Only commands are heard while paused: the
    // kernel keeps its records meanwhile.
    const Source sources[] = {
        {m_wake, POLLIN, POLLIN, true, &Reader::onCommands},
        {m_treeFd, POLLIN, POLLIN, false, &Reader::onTree},
        {m_associations ? m_associations->fd() : -1, POLLIN, POLLIN, false,
         &Reader::onAssociations},
        {m_mountFd, POLLPRI, POLLPRI | POLLERR, false, &Reader::onMounts},
        {m_mountRecordsFd, POLLIN, POLLIN, false, &Reader::onMountRecords},
    };
    constexpr size_t SourceCount = std::size(sources);
    m_paused = false;
    m_ended = false;
    m_nextFreeSpace = monotonicMs() + FreeSpaceIntervalMs;
    while (!m_ended) {
        pollfd fds[SourceCount];
        const Source *polled[SourceCount];
        nfds_t count = 0;
        for (const Source &source : sources) {
            if (source.fd < 0 || (m_paused && !source.whilePaused))
                continue;
            fds[count] = pollfd {source.fd, source.events, 0};
            polled[count++] = &source;
        }
        if (::poll(fds, count, pollTimeout()) < 0 && errno != EINTR)
            break;
        Pass pass {monotonicMs(), {}, false};
        for (nfds_t i = 0; i < count; ++i)
            dispatch(*polled[i], fds[i].revents, pass);
        if (!m_ended && !m_paused)
            settle(pass);
    }
}

void Reader::dispatch(const Source &source, short revents, Pass &pass)
{
    // A command read before in this wake-up may have stopped or paused the thread.
    if (m_ended || (m_paused && !source.whilePaused) || !(revents & source.accepts))
        return;
    (this->*source.handle)(pass);
}

int Reader::pollTimeout() const
{
    if (m_paused)
        return -1;
    int64_t deadline = m_translator ? m_translator->nextDeadline() : -1;
    if (m_freeSpace && (deadline < 0 || m_nextFreeSpace < deadline))
        deadline = m_nextFreeSpace;
    if (m_keeper && m_keeper->nextDeadline() >= 0
        && (deadline < 0 || m_keeper->nextDeadline() < deadline))
        deadline = m_keeper->nextDeadline();
    if (deadline < 0)
        return -1;
    return int(std::max<int64_t>(0, deadline - monotonicMs()));
}

// The one place the commands of other threads are carried out, in the order stop, pause or
// resume, figures, mounts.
void Reader::onCommands(Pass &)
{
    uint64_t value;
    ssize_t ignored = ::read(m_wake, &value, sizeof value);
    (void)ignored;
    const uint32_t commands = m_commands.exchange(0);
    if (commands & Stop) {
        m_ended = true;
        return;
    }
    if (commands & Pause)
        m_paused = true;
    if (commands & Resume)
        m_paused = false;
    if (commands & Figures)
        publishFigures();
    if (commands & Mounts) {
        std::vector<ChangeNotification> batch;
        readMounts(batch);
        deliver(batch);
    }
}

void Reader::publishFigures()
{
    std::lock_guard lock(m_lock);
    if (m_translator) {
        m_figures.entries = m_translator->snapshot().entryCount();
        m_figures.snapshotBytes = m_translator->snapshot().memoryBytes();
        m_figures.watches = m_translator->watchCount();
    }
    m_figuresReady = true;
    m_changed.notify_all();
}

void Reader::onTree(Pass &pass)
{
    pass.gather = readTree(pass.now);
}

void Reader::onAssociations(Pass &pass)
{
    if (m_associations->readChanges())
        pass.batch.push_back(
            ChangeNotification {SHCNE_ASSOCCHANGED, std::nullopt, std::nullopt, 0});
}

void Reader::onMounts(Pass &pass)
{
    if (!pass.mountsRead)
        readMounts(pass.batch);
    pass.mountsRead = true;
}

// A mount of the table detached is told at once, even where the table's next line for that
// place reads as before. Any other mount that came or went changed the table, whose own signal
// has the table read.
void Reader::onMountRecords(Pass &pass)
{
    readMountRecords(m_mountRecordsFd, m_told);
    const bool held = std::any_of(m_mounts.begin(), m_mounts.end(), [&](const auto &entry) {
        return entry.second.uniqueId && m_told.detached.count(*entry.second.uniqueId);
    });
    // What they told waits for that reading; a table whose signal never comes (a plain file put
    // in its place) is read now and then all the same, so that it cannot pile up.
    constexpr size_t MostWaiting = 4096;
    if (held || m_told.attached.size() + m_told.detached.size() > MostWaiting)
        onMounts(pass);
}

// After the sources of one wake-up: what has waited long enough, free space when it is due, one
// hand-over, and a moment for records to gather while the kernel's queue is really busy.
void Reader::settle(Pass &pass)
{
    if (m_translator) {
        m_translator->advance(pass.now);
        m_translator->takeReady(pass.batch);
    }
    if (m_freeSpace && pass.now >= m_nextFreeSpace) {
        checkFreeSpace(pass.batch);
        m_nextFreeSpace = pass.now + FreeSpaceIntervalMs;
    }
    deliver(pass.batch);
    // After the hand-over, so that the picture holds nothing that was not handed over.
    if (m_keeper)
        m_keeper->saveIfDue(*m_translator, monotonicMs());
    if (pass.gather) {
        // A command (stop, pause) ends the wait at once.
        pollfd wake {m_wake, POLLIN, 0};
        ::poll(&wake, 1, GatherMs);
    }
}

} // namespace dirvane::watch::inotify
