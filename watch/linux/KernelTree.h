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
    int64_t birthNs(const QByteArray &path) override;
    QByteArray watchLimitAdvice() override;
    void rootMoved(const QByteArray &path) override;
    bool stopping() const override { return m_stop && m_stop->load(std::memory_order_relaxed); }
    size_t queuedBytes() override;

private:
    int m_fd;
    QByteArray m_root;
    const std::atomic<bool> *m_stop;
    // No descriptor is kept open on the folder: it would hold back the kernel's IN_DELETE_SELF
    // and keep its file system from being unmounted. The folder and each of its parents are
    // found again by their inode numbers instead.
    struct Step
    {
        QByteArray name;
        uint64_t ino = 0;
        uint64_t dev = 0;
    };
    // The folder with that identity below the folders given (nearest first), searched breadth
    // first to a few levels; empty when it is not found within a bounded number of listings.
    QByteArray search(const Step &step, const std::vector<QByteArray> &from);
    std::vector<Step> m_chain;
    std::vector<char> m_buffer;
};


// What to do when the user's inotify watches are used up, with the limit's current value.
QByteArray currentWatchLimitAdvice();

} // namespace dirvane::watch::inotify
