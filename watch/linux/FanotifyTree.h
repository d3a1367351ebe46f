#pragma once

#include "watch/linux/FanotifyRecordReader.h"
#include "watch/linux/FolderLookahead.h"
#include "watch/linux/KernelTree.h"

#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace dirvane::watch::inotify {

// The fanotify descriptor of a registration, opened and tried on the watched folder's file
// system; -1 with the reason in words for the user in *why when fanotify cannot be had there
// (and, when given, *denied true when a privilege is missing).
int openFanotify(const QByteArray &root, QByteArray *why, bool *denied = nullptr);

// Whether this kernel's fanotify names the entry a creation, removal or move is about by its
// own handle (FAN_REPORT_TARGET_FID, Linux 5.17), as openFanotify() then asks for it.
bool fanotifyNamesWhatItMade();
// For tests and benchmarks: whether groups opened from now on ask for those handles (they do
// unless told otherwise), to compare with the records of a kernel that has none.
void askFanotifyForTargets(bool ask);

// The translator's host on fanotify: a folder is "watched" by a number of its own in the record
// reader's handle map, not by a kernel watch; its file system is marked once, as a whole, for
// the records of every folder on it. Listings, lstat and the rest are the inotify host's.
class FanotifyTree : public KernelTree
{
public:
    // Does not own fanotifyFd.
    FanotifyTree(int fanotifyFd, FanotifyRecordReader &reader,
                 const std::atomic<bool> *stop = nullptr);

    ~FanotifyTree() override;
    int addWatch(const QByteArray &path, uint32_t mask, bool isRoot, int *error) override;
    bool list(const QByteArray &path, Listing &out, int *error, bool isRoot) override;
    // Marks are placed by path (addWatch holds the folder open for the listing that follows),
    // not through an inotify descriptor.
    bool listWatched(const QByteArray &path, uint32_t mask, bool isRoot, Listing &out, int *wd,
                     int *error) override
    {
        return TreeHost::listWatched(path, mask, isRoot, out, wd, error);
    }
    bool watchesWhatItLists() const override { return false; }
    void removeWatch(int wd) override;
    QByteArray find(const FolderChain &chain) override;
    // The reader keeps its own account of what was queued before a rescan, by the place of
    // each record in the stream: records from outside the scope never reach the translator,
    // which could not count them.
    size_t queuedBytes() override { return 0; }
    // Bytes of records the kernel holds and has not handed out yet.
    size_t kernelQueued();
    bool madeBeforeWatch(int wd, const QByteArray &path) override;
    // Each record of a read is fed on its own: the reader looked at the whole read first.
    bool leavesLater(int wd, std::string_view name) override;
    // The record about to be fed. A creation of a folder that names the folder by its own
    // handle says which folder it made: while it is fed, the folder at that place is that one
    // (its status and its number), whatever stands at the name by now, and it is numbered
    // empty, since all that was made in it has records of its own after this one.
    void feeding(const FanotifyRecord &record, FanotifyPicture &picture);
    bool stat(const QByteArray &path, EntryStat &out) override;
    // The record being fed: where it starts in the stream of all records read, and the bytes
    // of its read that are still to come after it.
    void setPosition(uint64_t at, uint64_t end, size_t unread)
    {
        release();
        stopLookahead();
        settlePlaced();
        m_made.state = Made::None;
        m_at = at;
        m_recordEnd = end;
        m_unread = unread;
    }
    // File systems marked, for the figures.
    size_t markedFileSystems() const;

private:
    struct Mount
    {
        uint64_t fsid = 0;
        bool marked = false;
    };
    // The key of the folder at path (as the kernel's records give it, in m_key) and the file
    // system's mount; false with the errno value.
    bool keyOf(const QByteArray &path, bool follow, std::string_view *key, uint64_t *mount,
               int *error);
    // The same for the folder open as dir, which it leaves open.
    bool keyOfOpen(int dir, std::string_view *key, uint64_t *mount, int *error);
    alignas(8) char m_key[MaxFanotifyKeyBytes];
    // The mount keyOf() found last (the map's entries stay where they are).
    uint64_t m_lastMountId = 0;
    Mount *m_lastMount = nullptr;
    // The folder last numbered stays open for the listing that follows its number, so that
    // its path is walked once.
    int m_heldFd = -1;
    QByteArray m_heldPath;
    // Or the listing the lookahead took of it, through the descriptor its key was read from.
    bool m_listingHeld = false;
    Listing m_heldListing;
    void release();

    // The walk of a large tree is listed ahead on a second thread once the folders asked for
    // follow one another as a walk does: each one a subfolder of a folder listed before it, the
    // last listed first. m_expected holds the subfolders still to come in that order (the next
    // one last), m_followed how many in a row came as expected.
    std::unique_ptr<FolderLookahead> m_lookahead;
    std::vector<uint64_t> m_lookaheadMounts; // marked before the lookahead began
    std::vector<QByteArray> m_expected;
    int m_followed = 0;
    bool takeLookedAhead(const QByteArray &path, std::string_view *key, uint64_t *mount);
    void expectSubfolders(const QByteArray &path, const Listing &listing);
    void followed(const QByteArray &path);
    void stopLookahead();

    int m_fd;
    FanotifyRecordReader &m_reader;
    // The keys of the watched folder and its parents, by device and inode: the handle finds
    // the folder wherever it went.
    std::map<std::pair<uint64_t, uint64_t>, std::string> m_rootKeys;
    size_t m_unread = 0;
    std::unordered_map<uint64_t, Mount> m_mounts;
    uint64_t m_at = 0;
    uint64_t m_recordEnd = 0;
    // Where in the stream of records the first one queued after a number was handed out is.
    // Numbers are handed out in rising order, and all those handed out between two measures of
    // the queue share one place: one entry per measure, for the numbers from `from` on, kept
    // only while records from before that place may still come.
    struct Fresh
    {
        int from = 0;
        uint64_t at = 0;
    };
    std::deque<Fresh> m_fresh;
    // The first number handed out since the kernel's queue was last measured; 0: none.
    int m_unsettledFrom = 0;
    void settlePlaced();
    // The folder the record being fed made, told by its handle.
    struct Made
    {
        enum State { None, Told, Numbered, Listed } state = None;
        int parent = -1;
        std::string name;
        std::string key;
        QByteArray path;
    };
    Made m_made;
    // By number: folders numbered as they were made, never listed, whose content is told by
    // its own records (so none of them is one a listing found before).
    std::vector<bool> m_streamed;
};

} // namespace dirvane::watch::inotify
