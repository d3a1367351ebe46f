#include "watch/linux/FolderLookahead.h"

#include "watch/linux/KernelTree.h"

#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <sys/resource.h>
#include <unistd.h>

namespace dirvane::watch::inotify {

namespace {
// Each folder waiting to be taken is held open: a small share of the descriptors the process
// may have, so that the picture's own opens never run out.
size_t windowFor(size_t asked)
{
    struct rlimit limit
    {
    };
    size_t room = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        room = size_t(limit.rlim_cur);
    return std::max<size_t>(2, std::min(asked, room / 8));
}
} // namespace

FolderLookahead::FolderLookahead(std::vector<QByteArray> stack, const std::atomic<bool> *stop,
                                 size_t window)
    : m_stop(stop)
    , m_window(windowFor(window))
    , m_run(std::max<size_t>(m_window / 4, 1))
{
    m_thread = std::thread([this, stack = std::move(stack)]() mutable { run(std::move(stack)); });
}

FolderLookahead::~FolderLookahead()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancel = true;
    }
    m_room.notify_all();
    m_thread.join();
    for (const Folder &f : m_mine)
        if (f.fd >= 0)
            ::close(f.fd);
    for (const Folder &f : m_ready)
        if (f.fd >= 0)
            ::close(f.fd);
}

bool FolderLookahead::publish(std::vector<Folder> &walked, bool more)
{
    std::unique_lock lock(m_mutex);
    if (m_cancel)
        return false;
    m_held += walked.size();
    std::move(walked.begin(), walked.end(), std::back_inserter(m_ready));
    walked.clear();
    if (m_taking.load(std::memory_order_relaxed)) {
        lock.unlock();
        m_more.notify_one();
        lock.lock();
    }
    // The next run is walked only where it fits in the window.
    if (more && !m_cancel && !roomForARun()) {
        m_full = true;
        m_room.wait(lock, [&] { return m_cancel || roomForARun(); });
        m_full = false;
    }
    return !m_cancel;
}

void FolderLookahead::run(std::vector<QByteArray> stack)
{
    std::vector<char> buffer(64 * 1024);
    std::vector<Folder> walked;
    walked.reserve(m_run);
    bool on = true;
    while (on && !stack.empty() && !(m_stop && m_stop->load(std::memory_order_relaxed))) {
        Folder f;
        f.path = std::move(stack.back());
        stack.pop_back();
        // Below the walk's start a link is an entry, not a folder.
        f.fd = ::open(f.path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (f.fd >= 0) {
            int error = 0;
            f.read = listFolder(f.fd, buffer, f.listing, &error, true);
        }
        if (f.read) {
            const auto &entries = f.listing.entries;
            for (auto e = entries.rbegin(); e != entries.rend(); ++e)
                if (e->isFolder())
                    stack.push_back(joinPath(f.path, f.listing.name(*e)));
        }
        walked.push_back(std::move(f));
        if (walked.size() >= m_run)
            on = publish(walked, true);
    }
    if (on)
        publish(walked, false);
    for (const Folder &f : walked) // called off before they were handed over
        if (f.fd >= 0)
            ::close(f.fd);
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_more.notify_one();
}

void FolderLookahead::dropTaken(size_t count)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_held -= std::min(m_held, count);
        // The walk goes on once half its window is free, not at every folder taken.
        wake = m_full && m_held <= m_window / 2;
    }
    if (wake)
        m_room.notify_one();
}

bool FolderLookahead::take(const QByteArray &path, Folder &out)
{
    size_t at = 0;
    for (;;) {
        for (; at < m_mine.size(); ++at) {
            if (m_mine[at].path != path)
                continue;
            out = std::move(m_mine[at]);
            for (size_t i = 0; i < at; ++i)
                if (m_mine[i].fd >= 0)
                    ::close(m_mine[i].fd);
            m_mine.erase(m_mine.begin(), m_mine.begin() + qsizetype(at) + 1);
            m_taken += at + 1;
            if (m_taken >= m_run) {
                dropTaken(m_taken);
                m_taken = 0;
            }
            return true;
        }
        std::unique_lock lock(m_mutex);
        // What was taken may be the room the walk waits for.
        m_held -= std::min(m_held, m_taken);
        m_taken = 0;
        if (m_full && roomForARun()) {
            lock.unlock();
            m_room.notify_one();
            lock.lock();
        }
        if (m_ready.empty()) {
            // Over, or waiting for room that only the folders held here would make: it went
            // another way than the caller.
            if (m_done || (m_full && !roomForARun()))
                return false;
            m_taking.store(true, std::memory_order_relaxed);
            m_more.wait(lock, [&] { return m_done || !m_ready.empty(); });
            m_taking.store(false, std::memory_order_relaxed);
        }
        std::move(m_ready.begin(), m_ready.end(), std::back_inserter(m_mine));
        m_ready.clear();
    }
}

} // namespace dirvane::watch::inotify
