#pragma once

#include "watch/linux/TreeTranslator.h"

#include <atomic>
#include <vector>

namespace dirvane::watch::inotify {

// The wall clock as file systems stamp their files: the coarse clock, which lags the precise one
// by up to a tick. A file made right after a reading of the precise clock would otherwise look
// older than the reading.
int64_t currentFileClockNs();

// The translator's host on the real kernel: one inotify descriptor, folder listings through
// getdents and fstatat, lines on standard error.
class KernelTree : public TreeHost
{
public:
    // Does not own inotifyFd. stop, when given, says that the registration is being ended.
    explicit KernelTree(int inotifyFd, const std::atomic<bool> *stop = nullptr);
    ~KernelTree() override;
    KernelTree(const KernelTree &) = delete;
    KernelTree &operator=(const KernelTree &) = delete;

    int addWatch(const QByteArray &path, uint32_t mask, bool isRoot, int *error) override;
    void removeWatch(int wd) override;
    bool list(const QByteArray &path, Listing &out, int *error, bool isRoot) override;
    // The watch is placed through the descriptor the listing reads: it is the listed folder's
    // whatever is mounted or renamed at the path meanwhile.
    bool listWatched(const QByteArray &path, uint32_t mask, bool isRoot, Listing &out, int *wd,
                     int *error) override;
    bool watchesWhatItLists() const override { return true; }
    bool stat(const QByteArray &path, EntryStat &out) override;
    FolderChain identify(const QByteArray &path) override;
    QByteArray find(const FolderChain &chain) override;
    void warn(const QByteArray &line) override;
    int64_t birthNs(const QByteArray &path) override;
    int64_t fileClockNs() override { return currentFileClockNs(); }
    uint64_t watchLimit() override;
    bool stopping() const override { return m_stop && m_stop->load(std::memory_order_relaxed); }
    size_t queuedBytes() override;

protected:
    // Lists the folder open as dir, and closes it.
    bool listOpen(int dir, Listing &out, int *error);
    const std::atomic<bool> *stopFlag() const { return m_stop; }

private:
    int m_fd;
    const std::atomic<bool> *m_stop;
    // The folder with that identity below the folders given (nearest first), searched breadth
    // first to a few levels; empty when it is not found within a bounded number of listings.
    QByteArray search(const FolderStep &step, const std::vector<QByteArray> &from);
    std::vector<char> m_buffer;
};

// Lists the folder open as dir through buffer (any size above a few names), and closes it unless
// keepOpen; false with the errno value when it cannot be read to its end. Touches nothing else,
// so that another thread may list with a buffer of its own.
bool listFolder(int dir, std::vector<char> &buffer, Listing &out, int *error,
                bool keepOpen = false);

// The user's limit of inotify watches (fs.inotify.max_user_watches) now; 0 when it cannot be read.
uint64_t currentWatchLimit();

} // namespace dirvane::watch::inotify
