#pragma once

#include "watch/linux/Snapshot.h"

#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dirvane::watch::inotify {

// Lists a tree on a thread of its own, ahead of the thread that builds the picture from it: the
// kernel's part of a folder (opening it, its entries and the stat of each file) is most of what
// the set-up of a large tree costs, and the picture's own work runs meanwhile on the other
// thread. Each folder is handed over still open, so that its handle is read from the descriptor
// it was listed through: both are of the same folder whatever happens to its path. The walk is
// depth first, each folder's subfolders in listing order, as the picture takes them; it stays at
// most a window of folders ahead and stops there until they are taken.
class FolderLookahead
{
public:
    struct Folder
    {
        QByteArray path;
        // The folder as it was listed, open; the taker closes it. -1 when it could not be opened.
        int fd = -1;
        Listing listing;
        // False when the folder could not be opened or read to its end here: the caller does
        // that itself and gets the reason.
        bool read = false;
    };

    // Walks down from the folders of stack, the next one last; stop, when given, ends the walk
    // when it is set. At most window folders are held open (fewer where the process may open
    // few descriptors: an eighth of its limit).
    FolderLookahead(std::vector<QByteArray> stack, const std::atomic<bool> *stop = nullptr,
                    size_t window = 128);
    ~FolderLookahead();
    FolderLookahead(const FolderLookahead &) = delete;
    FolderLookahead &operator=(const FolderLookahead &) = delete;

    // The folder at path, waiting for the walk to come to it: the folders walked before it are
    // dropped (the picture left them out) and closed. False when the walk does not come to it
    // within its window or is over: it went another way than the caller.
    bool take(const QByteArray &path, Folder &out);

private:
    void run(std::vector<QByteArray> stack);
    // Hands the folders walked over to the caller's side, and with more to walk, waits for room
    // in the window; false when the walk is called off.
    bool publish(std::vector<Folder> &walked, bool more);
    void dropTaken(size_t count);
    // With m_mutex held: whether a run more keeps the folders held open within the window.
    bool roomForARun() const { return m_held + m_run <= m_window; }

    const std::atomic<bool> *m_stop;
    const size_t m_window;
    // Folders are handed over and waited for in runs, not one by one: a lock or a wake-up
    // shared by the two threads costs more than the picture's work on a folder.
    const size_t m_run;
    std::mutex m_mutex;
    std::condition_variable m_more; // folders handed over, or the walk over
    std::condition_variable m_room; // folders taken, or the walk called off
    // Guarded by m_mutex:
    std::vector<Folder> m_ready;
    size_t m_held = 0; // folders walked and not yet taken or dropped, each one open
    bool m_done = false;
    bool m_cancel = false;
    bool m_full = false; // the walk waits for m_room
    std::atomic<bool> m_taking {false}; // the caller waits for m_more
    // The caller's own: the folders handed over, in walk order, and how many it took or dropped
    // since it last told the walk.
    std::deque<Folder> m_mine;
    size_t m_taken = 0;
    std::thread m_thread;
};

} // namespace dirvane::watch::inotify
