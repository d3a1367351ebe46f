#pragma once

#include <QByteArray>
#include <cstdint>
#include <map>
#include <sys/inotify.h>
#include <vector>

namespace dirvane::watch::inotify {

class TreeHost;

// One folder on the way down from / to the watched folder, by name and by identity.
struct FolderStep
{
    QByteArray name;
    uint64_t ino = 0;
    uint64_t dev = 0;
};
// The watched folder and each of its parents, from the top down. No descriptor is kept open on
// the folder (it would hold back the kernel's IN_DELETE_SELF and keep its file system from
// being unmounted): the folder is found again by these identities instead.
using FolderChain = std::vector<FolderStep>;

// The one owner of the watched folder's path, of its parents' identities and of the watches on
// its parents: the translator's picture, the reader's free-space and mount look-ups and the
// kernel host all ask it where the folder is. The folder is
// followed by what it is, not by its name: renamed, or one of its parents renamed or moved, it
// is looked for by identity and watching goes on at the path where it is found. When it is gone
// (deleted, moved out of sight, its file system unmounted), the follower watches the nearest
// parent that still exists for the path to come back.
class RootFollower
{
public:
    // What parents of the watched folder are watched for.
    static constexpr uint32_t ParentMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
    // What the nearest existing parent is watched for while the folder is gone: the next part of
    // the path appearing, or that parent going too.
    static constexpr uint32_t WaitMask
        = IN_CREATE | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

    // What a record on one of the follower's watches means for the watched folder.
    enum class Change { None, Moved, Deleted, Lost, Appeared };

    RootFollower(TreeHost &host, QByteArray path);

    // Where the watched folder is now (or where it is waited for).
    const QByteArray &path() const { return m_path; }

    // Watches every parent of the folder, dropping the watches of former parents.
    void watchParents();
    // A folder is (again) at path: its identity and its parents' are learnt, and the parents
    // are watched.
    void moveTo(const QByteArray &path);
    // Looks the folder up by identity after a rename or move; on Moved it is followed to where
    // it is now, and *was is the path it had.
    Change locate(QByteArray *was);

    // True for the watch descriptors the follower placed.
    bool owns(int wd) const { return m_parents.count(wd) || wd == m_waitWd; }
    // A record on one of them; for Moved, *was is the path the folder had.
    Change record(int wd, uint32_t mask, QByteArray *was);

    // The folder is gone: the parent watches go, and the nearest existing parent is watched
    // for the path to come back.
    void waitForPath();
    bool waiting() const { return m_waiting; }
    // The parent watched meanwhile; empty when none could be watched.
    const QByteArray &waitingAt() const { return m_waitAt; }
    // The folder is watched again at its path: the waiting ends.
    void stopWaiting();
    // Every watch goes.
    void dropWatches();

private:
    void dropParents();

    TreeHost &m_host;
    QByteArray m_path;
    FolderChain m_chain;
    std::map<int, int> m_parents; // watch descriptor -> level above the folder
    int m_waitWd = -1;
    QByteArray m_waitAt;
    bool m_waiting = false;
};

} // namespace dirvane::watch::inotify
