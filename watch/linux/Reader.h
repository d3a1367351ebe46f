#pragma once

#include "watch/ChangeService.h"
#include "watch/ShellTypes.h"
#include "watch/linux/MountTable.h"
#include "watch/linux/PictureKeeper.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dirvane::watch {
class NotifyReceiver;
}

namespace dirvane::watch::inotify {

class AssociationWatch;
class FanotifyRecordReader;
class FanotifyTree;
class KernelTree;
class TreeTranslator;

using Delivery = std::function<void(NotifyReceiver *receiver, uint32_t registrationId,
                                    std::vector<ChangeNotification> batch)>;

// True when the kinds ask for changes of the folder's tree (not only associations, mounts or
// free space).
bool watchesTree(uint32_t eventMask);

struct ReaderOptions
{
    uint32_t id = 0;
    NotifyReceiver *receiver = nullptr;
    uint32_t eventMask = 0;
    QByteArray root;
    bool recursive = false;
    // The exclude and include patterns; null for none.
    std::shared_ptr<const FilterRules> filters;
    Delivery delivery;
    QByteArray mountTablePath;
    // Keep a picture of the tree in this file and catch up with the last one at the start.
    bool catchUp = false;
    QByteArray picturePath;
    QByteArray filtersKey;
    int64_t pictureSaveEveryMs = PictureKeeper::SaveEveryMs;
    // The receiver tells what it has shown (Reader::acknowledge): the picture then keeps what
    // it has not.
    bool acknowledged = false;
    // A fanotify descriptor tried on the folder's file system: the tree is watched through it
    // instead of inotify. The reader owns it.
    int fanotifyFd = -1;
    Backend backend = Backend::Auto;
    // The first line of the registration: which service watches, and why.
    std::optional<WatchNotice> backendNotice;
};

// What the last picture of a stopped registration holds that was not shown when it stopped.
struct UnshownJournal
{
    QByteArray picturePath;
    uint64_t run = 0;
};

struct ReaderFigures
{
    size_t entries = 0;
    size_t snapshotBytes = 0;
    size_t watches = 0;
};

// One registration: its descriptors and the thread that reads them. The thread drains the
// kernel as fast as it delivers and hands each read's notifications over at once; it never
// waits for the receiver. It sleeps in poll() without a time-out unless something waits for a
// deadline (an unpaired move, a write burst) or free space is checked.
class Reader
{
public:
    explicit Reader(ReaderOptions options);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Opens the descriptors and watches the folder itself, then starts the thread; false when
    // the folder cannot be watched or inotify is refused, with the reason for the user in *why
    // (also said on standard error).
    bool start(QByteArray *why = nullptr, RefusalCause *cause = nullptr);
    // Stops the thread and closes every descriptor; nothing is delivered afterwards.
    void stop();

    // The receiver has shown every notification numbered up to upTo (any thread).
    void acknowledge(uint64_t upTo);
    // After stop(): the picture saved then holds notifications not acknowledged yet.
    std::optional<UnshownJournal> unshownJournal() const { return m_unshown; }

    void setPaused(bool paused);
    void rereadMountTable();
    bool waitUntilWatching(int timeoutMs);
    ReaderFigures figures();

private:
    enum Command : uint32_t { Stop = 1, Pause = 2, Resume = 4, Mounts = 8, Figures = 16 };
    // What one wake-up of the thread gathers for the one hand-over at its end.
    struct Pass
    {
        int64_t now = 0;
        std::vector<ChangeNotification> batch;
        bool gather = false; // the kernel's queue is busy: let records gather before reading on
        bool mountsRead = false; // the mount table was read in this wake-up
    };
    // A descriptor the thread waits on: what it is polled for, which of the returned events
    // wake its handler, and whether it is heard while paused.
    struct Source
    {
        int fd = -1;
        short events = 0;
        short accepts = 0;
        bool whilePaused = false;
        void (Reader::*handle)(Pass &pass) = nullptr;
    };
    void command(uint32_t bits);
    void run();
    void loop();
    void beginWatching();
    int pollTimeout() const;
    void dispatch(const Source &source, short revents, Pass &pass);
    void onCommands(Pass &pass);
    void onTree(Pass &pass);
    void onAssociations(Pass &pass);
    void onMounts(Pass &pass);
    void onMountRecords(Pass &pass);
    void settle(Pass &pass);
    void publishFigures();
    // Reads until the kernel has nothing more; true when the next read should wait a moment
    // for records to gather.
    bool readTree(int64_t now);
    bool readFanotify(int64_t now);
    void readMounts(std::vector<ChangeNotification> &out);
    MountTable readMountTable() const;
    void followMounts(const MountTable &now, int64_t since);
    const QByteArray &rootPath() const;
    void checkFreeSpace(std::vector<ChangeNotification> &out);
    void deliver(std::vector<ChangeNotification> &batch);
    // Monitoring stops: what the kernel still holds and what waits in the translator is handed
    // over, and the picture of the tree saved as it then is.
    void finishPicture();

    ReaderOptions m_options;
    int m_wake = -1;
    int m_treeFd = -1;
    int m_mountFd = -1;
    // fanotify's records of mounts attached and detached, where the kernel has them (the fanotify
    // service only), and what they told since the table was last read.
    int m_mountRecordsFd = -1;
    MountChanges m_told;
    std::unique_ptr<FanotifyRecordReader> m_records; // on fanotify only
    FanotifyTree *m_fanotifyTree = nullptr;
    uint64_t m_streamBytes = 0; // of fanotify records read so far
    uint64_t m_staleUntil = 0; // records before this place were queued before the last rescan
    std::unique_ptr<KernelTree> m_host;
    std::unique_ptr<TreeTranslator> m_translator;
    std::unique_ptr<AssociationWatch> m_associations;
    std::unique_ptr<PictureKeeper> m_keeper;
    std::optional<UnshownJournal> m_unshown;
    MountTable m_mounts;
    int64_t m_mountsReadNs = 0; // the file clock at the last reading
    bool m_freeSpace = false;
    uint64_t m_available = 0;
    bool m_availableKnown = false;
    uint32_t m_drive = 0;
    std::vector<char> m_buffer;
    // The thread's own state between wake-ups.
    bool m_paused = false;
    bool m_ended = false;
    int64_t m_nextFreeSpace = 0;

    std::atomic<uint32_t> m_commands {0};
    // Set by stop() before it wakes the thread: long listings and reads give up at once.
    std::atomic<bool> m_stopping {false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_watching = false;
    bool m_figuresReady = false;
    ReaderFigures m_figures;
    std::thread m_thread;
};

} // namespace dirvane::watch::inotify
