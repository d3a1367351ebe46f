#include "watch/linux/FolderLookahead.h"

#include "watch/linux/KernelTree.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace dirvane::watch::inotify {

namespace {
// Each folder waiting to be taken is held open: a small share of the descriptors the process
// may have, so that the picture's own opens never run out.
size_t windowFor(size_t asked)
{
    struct rlimit limit {};
    size_t room = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        room = size_t(limit.rlim_cur);
    return std::clamp<size_t>(std::min(asked, room / 8), 2, asked < 2 ? 2 : asked);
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
    for (const Folder &f : m_ready)
        if (f.fd >= 0)
            ::close(f.fd);
}

void FolderLookahead::run(std::vector<QByteArray> stack)
{
    std::vector<char> buffer(64 * 1024);
    while (!stack.empty() && !(m_stop && m_stop->load(std::memory_order_relaxed))) {
        {
            std::unique_lock lock(m_mutex);
            if (m_ready.size() >= m_window) {
                m_full = true;
                m_room.wait(lock, [&] { return m_cancel || m_ready.size() < m_window; });
                m_full = false;
            }
            if (m_cancel)
                break;
        }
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
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(f));
            wake = m_taking && m_ready.size() >= m_takeUntil;
        }
        if (wake)
            m_more.notify_one();
    }
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_more.notify_one();
}

bool FolderLookahead::take(const QByteArray &path, Folder &out)
{
    std::unique_lock lock(m_mutex);
    size_t at = 0;
    for (;;) {
        for (; at < m_ready.size(); ++at) {
            if (m_ready[at].path != path)
                continue;
            out = std::move(m_ready[at]);
            for (size_t i = 0; i < at; ++i)
                if (m_ready[i].fd >= 0)
                    ::close(m_ready[i].fd);
            m_ready.erase(m_ready.begin(), m_ready.begin() + qsizetype(at) + 1);
            // The walk goes on once half its window is free, not at every folder taken.
            const bool wake = m_full && m_ready.size() <= m_window / 2;
            lock.unlock();
            if (wake)
                m_room.notify_one();
            return true;
        }
        if (m_done || m_ready.size() >= m_window)
            return false;
        // Woken for a run of folders, not for each: a wake-up costs the two threads more than
        // the picture's work on a folder.
        m_takeUntil = std::min(m_ready.size() + m_run, m_window);
        m_taking = true;
        m_more.wait(lock, [&] { return m_done || m_ready.size() >= m_takeUntil; });
        m_taking = false;
    }
}

} // namespace dirvane::watch::inotify
