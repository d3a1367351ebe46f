#pragma once

#include "watch/FilterRules.h"
#include "watch/ShellTypes.h"
#include "watch/linux/InotifyRecords.h"
#include "watch/linux/PendingMoves.h"
#include "watch/linux/RootFollower.h"
#include "watch/linux/Snapshot.h"
#include "watch/linux/WatchPlacement.h"
#include "watch/linux/WriteBursts.h"

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace dirvane::watch::inotify {

// How long before it is seen (in a reading of the mount table, or by the watch of the mount
// it replaced) a mount may have appeared: what is born on it since then is news.
inline constexpr int64_t MountSeenWithinNs = 1000000000;

// What the translator asks of the system: watches, folder listings, lstat and a line on
// standard error. The service hands it the kernel; tests hand it a tree in memory.
class TreeHost
{
public:
    virtual ~TreeHost() = default;
    // Watches a folder; returns the watch descriptor, or -1 with the errno value in *error.
    // Subfolders are watched without following links.
    virtual int addWatch(const QByteArray &path, uint32_t mask, bool isRoot, int *error) = 0;
    virtual void removeWatch(int wd) = 0;
    // Lists a folder; false with the errno value in *error when it cannot be read. The watched
    // folder may be a link to a folder; below it, links are entries, not folders.
    virtual bool list(const QByteArray &path, Listing &out, int *error, bool isRoot) = 0;
    // Lists a folder and gives the watch of the very folder listed in *wd: a mount or a
    // rename between a watch placed by path and a listing by path would pair one folder's
    // watch with another's entries. On entry *wd is the folder's watch, -1 for none. False
    // with the errno value in *error when the folder cannot be watched (*wd is -1 then) or
    // listed. A host that cannot tell trusts the watch given and places a missing one by path
    // before the listing.
    virtual bool listWatched(const QByteArray &path, uint32_t mask, bool isRoot, Listing &out,
                             int *wd, int *error)
    {
        if (*wd < 0)
            *wd = addWatch(path, mask, isRoot, error);
        return *wd >= 0 && list(path, out, error, isRoot);
    }
    // Whether listWatched gives the watch from the listing's own descriptor. A host that
    // cannot tell has its new folders watched first and listed after, the order in which a
    // watch the translator refuses (another node holds it) costs no listing.
    virtual bool watchesWhatItLists() const { return false; }
    // lstat of one path.
    virtual bool stat(const QByteArray &path, EntryStat &out) = 0;
    // The identities of the folders on the way down to path, to find it again by.
    virtual FolderChain identify(const QByteArray &path)
    {
        (void)path;
        return {};
    }
    // Where the folder of that chain lives now that it has moved; empty when that is unknown.
    virtual QByteArray find(const FolderChain &chain) = 0;
    virtual void warn(const QByteArray &line) = 0;
    // When the entry at path was made (the wall clock, in ns), or its last status change where
    // the file system keeps no birth time; -1 when it cannot be read.
    virtual int64_t birthNs(const QByteArray &path)
    {
        (void)path;
        return -1;
    }
    // The wall clock as file systems stamp their files (in ns), to compare birth times with; 0
    // when there is none.
    virtual int64_t fileClockNs() { return 0; }
    // The user's limit of inotify watches now, for the lines that say it is reached; 0 when it
    // cannot be read.
    virtual uint64_t watchLimit() { return 0; }
    // True once the registration is being ended: a listing of a huge tree gives up at the next
    // folder instead of holding up the deregistration until it is through.
    virtual bool stopping() const { return false; }
    // Bytes of records the kernel has queued and not handed out yet.
    virtual size_t queuedBytes() { return 0; }
    // True when the entry at path was there before its folder got the watch wd. A kernel watch
    // reports only what happens after it is placed; a host whose records name folders by handle
    // also hands out records queued before, which a listing after the watch has already seen.
    virtual bool madeBeforeWatch(int wd, const QByteArray &path)
    {
        (void)wd;
        (void)path;
        return false;
    }
    // True when a record after the one being fed, in the same read, moves the folder of that
    // name out of the folder with the watch wd or removes it. feed() sees this itself in the
    // records it is given; a host whose reads are fed one record at a time answers for the rest
    // of the read.
    virtual bool leavesLater(int wd, std::string_view name)
    {
        (void)wd;
        (void)name;
        return false;
    }
};

struct TranslatorOptions
{
    QByteArray root;
    uint32_t eventMask = 0;
    bool recursive = false;
    // An excluded folder is never watched or listed, an excluded or not included file never kept
    // in the picture: records about them are dropped. Null for none.
    std::shared_ptr<const FilterRules> filters {};
};

// Turns raw inotify records of one registration into shell notifications in the order of the
// changes, keeping the snapshot of the scope current. Two parts do the rest: the root follower
// owns the watched folder's path (and follows it when it moves or waits while it is gone), and
// the watch placement owns which folder holds which watch. It does no input or output of its
// own (all of it goes through TreeHost), so it can be fed hand-made records.
//
// Rules beyond the plain mapping:
// - IN_MOVED_FROM waits for the IN_MOVED_TO with its cookie for MoveWaitMs (it may come in the
//   next read); unpaired it becomes a delete. Notifications after it are held back meanwhile so
//   that the order stays the order of the changes.
// - Writes to a file are reported once per burst: when the writer closes the file, when the
//   file has been quiet for WriteQuietMs, every WriteMaxAgeMs while writes go on, or when any
//   other change is reported (which keeps the order). An attribute change joins the burst
//   (touch gives one change, not two).
// - The writes and the close of the program that creates a file are part of its creation: no
//   change is reported for them (up to FreshMs after the creation).
// - A new folder is watched first and then listed, and what it holds is reported as created; a
//   folder moved in from outside the scope is reported as one folder creation and only watched.
// - Records that tell what the snapshot already holds (a creation that the listing of a new
//   folder or a rescan has already reported, a deletion of something not there) are dropped.
// - IN_Q_OVERFLOW rescans the scope, reports the differences as ordinary notifications (an
//   inode that moved becomes a rename) and then one folder change of the watched folder.
class TreeTranslator
{
public:
    static constexpr int64_t MoveWaitMs = PendingMoves::WaitMs;
    static constexpr int64_t WriteQuietMs = WriteBursts::QuietMs;
    static constexpr int64_t WriteMaxAgeMs = WriteBursts::MaxAgeMs;
    static constexpr int64_t FreshMs = 1000;

    TreeTranslator(TreeHost &host, TranslatorOptions options);

    // Watches the folder itself, and its parents for their renames; false (with the errno
    // value) when the folder cannot be watched. From then on the folder is followed wherever it
    // goes; when it is gone, the path is waited for (see gone()).
    bool watchRoot(int *error);
    // Lists the scope and watches every folder below, reporting nothing of what is there (but
    // reporting folders that cannot be watched).
    void scanScope();

    // One read of the inotify descriptor.
    void feed(const char *buffer, size_t length, int64_t nowMs);
    // True when the last feed() held a folder's creation or arrival: a moment's wait before the
    // next read would leave what is made in it meanwhile without a record.
    bool sawNewFolder() const { return m_sawNewFolder; }
    void process(const InotifyRecord &record, int64_t nowMs);
    // Settles what has waited long enough; call at the deadline and after every read.
    void advance(int64_t nowMs);
    // The next time advance() has work, or -1.
    int64_t nextDeadline() const;
    // Appends the notifications that are final.
    // With places, each one's place in the order of all notifications made (see madeCount()).
    void takeReady(std::vector<ChangeNotification> &out, std::vector<uint64_t> *places = nullptr);
    // How many notifications were made so far (the place the next one will take), and how
    // many of them were taken or dropped as not wanted.
    uint64_t madeCount() const { return m_outBase + m_out.size(); }
    uint64_t takenCount() const { return m_outBase; }
    // The notifications made and not taken yet (held back behind a waiting move), in order.
    const std::deque<ChangeNotification> &held() const { return m_out; }

    // A file system was mounted or unmounted at that path (or at a parent of the watched
    // folder). What is on a new mount is watched and listed; of it only what was made at or
    // after sinceNs (the wall clock, by birth time) is reported, as the media notification tells
    // of the rest. A folder uncovered is compared with its picture from before it was covered.
    void remount(const QByteArray &mountPoint, bool mounted, int64_t sinceNs);
    // Where the watched folder is now.
    const QByteArray &rootPath() const { return m_follower.path(); }

    // The watched folder is gone (deleted, moved out of sight, unmounted): the user was told,
    // and its path is waited for. It is watched again as soon as a folder is there.
    bool gone() const { return m_follower.waiting(); }
    // Looks whether a folder is at the watched path again (a mount may have brought it back);
    // true when it is watched.
    bool lookForRoot(bool byMount);
    const Snapshot &snapshot() const { return m_snapshot; }
    uint32_t rootNode() const { return m_watches.root(); }

    // For the picture kept for the next start. A move still waiting for its partner has taken
    // its item out of the snapshot without telling anything yet: the picture waits for it.
    bool movesPending() const { return !m_moves.empty(); }
    // The trees of file systems mounted while watching, each with the node of the folder it
    // covers: what a listing of the path shows is the mounted tree.
    std::unordered_map<uint32_t, uint32_t> mountedOver() const;
    // How many rescans after an overflow have run.
    uint64_t rescans() const { return m_rescans; }
    // A change found by comparing the set-up's listing with the picture of the last run, queued
    // as if a record had told it (a notice, when it carries one).
    void reportCaughtUp(const ChangeNotification &change);
    // An entry the listing found and whose creation was told all the same (by that comparison):
    // a creation record for it that follows is no news.
    void markAnnounced(uint32_t folder, int index);
    size_t watchCount() const { return m_watches.count(); }
    // The folder node whose records come with that watch descriptor, or NoFolder.
    uint32_t nodeOfWatch(int wd) const { return m_watches.nodeOf(wd); }

private:
    friend class TranslatorRescanHost;
    friend class UncoverHost;
    static constexpr uint64_t Unknown = PendingMoves::NoSequence;
    struct Fresh
    {
        int64_t time = 0;
        uint32_t folder = 0;
        std::string name;
        uint64_t sequence = Unknown; // its creation's place in m_out
        bool isFolder = false;
    };

    void report(uint32_t code, QByteArray list1, IdList list2 = std::nullopt);
    void onCreated(uint32_t folder, std::string_view name, bool isDir, int64_t now);
    void onDeleted(uint32_t folder, std::string_view name, bool isDir);
    void onMovedFrom(uint32_t folder, std::string_view name, bool isDir, uint32_t cookie,
                     int64_t now);
    void onMovedTo(uint32_t folder, std::string_view name, bool isDir, uint32_t cookie);
    bool replaceable(uint32_t folder, int index, EntryKind moved);
    void arriveInstead(PendingMove &move, uint32_t folder, std::string_view name, int old,
                       const EntryStat *seen = nullptr);
    QByteArray placeAfterRead(uint32_t folder, std::string_view name);
    bool foundWhereItWent(uint32_t node, uint32_t cookie);
    void onWritten(uint32_t folder, std::string_view name, uint32_t mask, bool isDir, int64_t now);
    void onSelf(uint32_t folder, uint32_t mask);
    void onOverflow();
    void onFollower(int wd, uint32_t mask);
    // The follower found the watched folder at a new path: told as its rename, and the picture
    // takes the follower's path.
    void rootRenamed(const QByteArray &was);
    // Why the watched folder is gone, for the one notice the user gets.
    enum class Loss { Deleted, MovedAway, Unmounted };
    void lose(Loss why);
    // A mount came or went on a parent of the watched folder: is the path still the folder?
    void checkRootPath();
    // A file system mounted at that point is followed by a tree of its own.
    void cover(const QByteArray &mountPoint, int64_t sinceNs);
    // The watch of a mounted tree's top says that its file system went.
    void unmounted(uint32_t top);
    // A mount over a folder of the scope went: the folder below is compared with its picture.
    void uncover(uint32_t node);
    // The mount that went at that point covered another one still there: that one is followed
    // again, compared with its picture. False when there is none.
    bool uncoverMount(const QByteArray &mountPoint);
    // The file system whose top was the watched folder went: what is at the path now is watched.
    void replaceRoot();
    void reportBornSince(uint32_t top, int64_t sinceNs);
    void notice(NoticeCause cause, const QByteArray &folder);
    struct Arrival
    {
        size_t at = 0; // the record's place in its read
        int wd = -1;
        std::string name;
    };
    bool pairWithListed(const PendingMove &move, const QByteArray &oldPath, uint64_t createdAt);
    void retryWatches();
    // Folders moved to a place that could not be looked at yet: once their way is known, the
    // watch must be the folder's at their place, or that folder is watched and compared with
    // what the node holds.
    void proveWatches();
    // Folders that took over the watch of a node dropped meanwhile are listed, and what they
    // hold is told as news: it was never reported where they are.
    void listHandedOver();
    uint32_t nodeAt(const QByteArray &path) const;
    bool inScope(uint32_t folder) const { return m_watches.inScope(folder); }
    uint32_t root() const { return m_watches.root(); }
    // True when a notification after the one at place names path, something below it or a
    // folder on its way.
    bool toldSince(uint64_t place, const QByteArray &path) const;
    // True when a notification after the one at place tells a folder on path's way as made
    // (created or renamed there) or what is at path as gone: at that place, path could not be
    // arrived at.
    bool notReadyAt(uint64_t place, const QByteArray &path) const;
    // The move whose departure was told at place goes onto a folder on its own old way.
    bool ontoItsOwnWay(uint64_t place, const QByteArray &path) const;
    // True while the folder's path leads to the folder the snapshot knows there (by inode).
    bool leadsToItself(uint32_t folder);
    // True when a later record of the read being walked moves the folder of that name away or
    // removes it.
    bool leavesLater(uint32_t folder, std::string_view name) const;
    // True when a later record of the read being walked is the arrival of the move with that
    // cookie.
    const Arrival *arrivesLater(uint32_t cookie) const;
    // True when the folder of inode ino is still at that name while the move of that cookie,
    // away from it, and a folder's creation there follow in the read being walked: the move was
    // of an earlier folder.
    bool stillThere(uint32_t folder, std::string_view name, uint64_t ino, uint32_t cookie);
    bool madeAgainLater(uint32_t folder, std::string_view name, uint64_t ino);
    bool stillLeadsTo(uint32_t folder, std::string_view name, uint64_t ino);
    bool movedWasEarlier(const PendingMove &move, uint32_t to);
    static std::string leavingKey(int wd, std::string_view name);

    // Watches and lists new folders (node and its subfolders), reporting their content when
    // asked to; otherwise what is found is kept unannounced.
    void watchTree(uint32_t node, bool reportContent);
    // created: its creation record came, so its creator's writes follow.
    void announce(uint32_t folder, int index, int64_t now, bool created);
    // Removes an entry that was reported before, reporting its removal.
    void removeKnown(uint32_t folder, int index);
    void dropNode(Folder &f) { m_watches.drop(f); }
    void refreshStat(uint32_t folder, int index);
    void applyStat(uint32_t folder, int index, const EntryStat &stat);
    void settleMove(PendingMove &move, const QByteArray *newPath);
    void flushWrite(const WriteBurst &write);
    void flushWrites(const std::vector<WriteBurst> &writes);
    void flushWritesBeforeNext();
    void pruneFresh(int64_t now);
    // Forgets the tree and drops its watches, for a watched folder that is gone.
    void dropTree();
    bool wants(uint32_t code) const { return (m_mask & code) != 0; }

    TreeHost &m_host;
    TranslatorOptions m_options;
    uint32_t m_mask = 0;
    Snapshot m_snapshot;
    WatchPlacement m_watches;
    std::deque<ChangeNotification> m_out;
    uint64_t m_outBase = 0; // sequence number of m_out.front()
    PendingMoves m_moves;
    uint64_t m_rescans = 0;
    WriteBursts m_writes;
    std::deque<Fresh> m_fresh;
    int64_t m_now = 0;
    // Where the records queued before the last rescan end: in the read being walked, and
    // further on in the kernel's queue.
    size_t m_feedLength = 0;
    size_t m_staleEnd = 0;
    uint64_t m_staleLeft = 0;
    bool m_behindOverflow = false;
    bool m_sawNewFolder = false;
    size_t m_recordAt = 0; // where the record being processed starts in its read
    std::unordered_map<std::string, size_t> m_leaving; // see feed()
    std::unordered_map<std::string, uint32_t> m_movingOn; // the cookie of that last move away
    // The cookies of the IN_MOVED_TO records of the read being walked, with the place of the last.
    std::unordered_map<uint32_t, Arrival> m_arriving;
    // Folders made by a record of the read being walked, with the place of the last such record.
    std::unordered_map<std::string, size_t> m_making;
    // Those folders, each with the watch it held when it moved (see proveWatches()).
    std::vector<std::pair<uint32_t, int>> m_unproven;
    RootFollower m_follower;
};

} // namespace dirvane::watch::inotify
