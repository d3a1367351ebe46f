#pragma once

#include "watch/linux/TreeTranslator.h"

#include <atomic>
#include <vector>

namespace dirvane::watch::inotify {

// The translator's host on the real kernel: one inotify descriptor, folder listings through
// getdents and fstatat, lines on standard error.
class KernelTree : public TreeHost
{
public:
    // Takes the root path to find the watched folder when it moves. Does not own inotifyFd.
    // stop, when given, says that the registration is being ended.
    KernelTree(int inotifyFd, QByteArray root, const std::atomic<bool> *stop = nullptr);
    ~KernelTree() override;
    KernelTree(const KernelTree &) = delete;
    KernelTree &operator=(const KernelTree &) = delete;

    int addWatch(const QByteArray &path, uint32_t mask, bool isRoot, int *error) override;
    void removeWatch(int wd) override;
    bool list(const QByteArray &path, Listing &out, int *error) override;
    bool stat(const QByteArray &path, EntryStat &out) override;
    QByteArray currentRootPath() override;
    void warn(const QByteArray &line) override;
    bool stopping() const override { return m_stop && m_stop->load(std::memory_order_relaxed); }

private:
    int m_fd;
    QByteArray m_root;
    const std::atomic<bool> *m_stop;
    // No descriptor is kept open on the folder: it would hold back the kernel's IN_DELETE_SELF.
    uint64_t m_rootIno = 0;
    std::vector<char> m_buffer;
};

// One line on standard error, written with one write() so that lines of threads do not mix.
void writeErrorLine(const QByteArray &line);

} // namespace dirvane::watch::inotify
