#pragma once

#include "watch/FilterRules.h"
#include "watch/ShellTypes.h"
#include "watch/linux/Snapshot.h"

#include <QByteArray>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace dirvane::watch::inotify {

class TreeHost;

// Which folders of the picture hold which inotify watch: placing and dropping watches, the
// folders to try again once the records say where they went, the folders that cannot be
// watched (told once per cause), and the trees of file systems mounted inside the scope. It
// reports no changes; the record translator decides what a watch's records mean.
class WatchPlacement
{
public:
    WatchPlacement(TreeHost &host, Snapshot &snapshot, uint32_t kernelMask, bool recursive);

    // What every folder of the scope is watched for.
    uint32_t kernelMask() const { return m_kernelMask; }

    // The watched folder's node, or NoFolder while it is gone.
    uint32_t root() const { return m_root; }
    // Watches the watched folder at its path and makes node the root; false (with the errno
    // value) when it cannot be watched.
    bool placeRoot(uint32_t node, int *error);
    // The folder at the watched path now holds the watch wd (found by the caller).
    void adoptRoot(uint32_t node, int wd);

    // The exclude and include patterns (null: none). Set before the first listing; they hold
    // for the whole registration.
    void setFilters(std::shared_ptr<const FilterRules> filters);
    bool filtered() const { return m_filters != nullptr; }
    // Whether an entry of the folder at folderPath belongs in the picture: a folder unless it is
    // excluded, a file unless it is excluded or not included. What does not belong is never
    // watched, listed or reported. The patterns are matched name by name on the way down from
    // the watched folder.
    bool wantedEntry(const QByteArray &folderPath, std::string_view name, bool isFolder) const;
    // Takes out of a listing of the folder at folderPath the entries that do not belong.
    void filterListing(const QByteArray &folderPath, Listing &listing) const;
    // Whether a folder of the scope is to be watched at all: a folder that is not (a watched
    // folder whose name the patterns exclude can only be the watched folder itself, which
    // always is) is neither watched nor listed, and nothing is reported from inside it.
    bool wanted(const Folder &folder) const
    {
        (void)folder;
        return true;
    }
    // Watches one folder of the scope; false when it is not watched (and *failure says why,
    // 0 for a folder that is not wanted). A folder renamed or removed first is kept for a retry;
    // any other failure is told once per cause.
    bool watch(uint32_t node, int *failure = nullptr);
    // Watches new folders (start and, with subfolders, every folder below it) and lists each
    // one once its watch is in place: whatever is created from then on comes with a record,
    // what came before is in the listing, and the overlap is dropped against the snapshot.
    // The start folder is watched and listed through one descriptor (a watch it already holds
    // must be the listed folder's, or it is not listed); the folders below are watched, then
    // listed, by path. listed is called for every entry found; without it, the entries are kept
    // unannounced (what was there before watching began is not news).
    void watchTree(uint32_t start, const std::function<void(uint32_t folder, int index)> &listed);
    // True while the folder's path leads to the folder that node watches: the kernel hands out
    // one descriptor per folder, so the path gives the node's own only then. A mount over the
    // path, or a mount gone from it, gives another one.
    bool leadsTo(uint32_t node);
    // Lists the folder of node into out, filtered by the patterns, only if the folder listed is
    // the one that node watches (the same check as leadsTo, made through the listing's own
    // descriptor, so that no mount can come and go between the check and the listing).
    bool listOwn(uint32_t node, Listing &out);
    // The folder's watch goes, unless another node has taken it over.
    void drop(Folder &folder);
    // Every watch goes, and the mounted trees are forgotten.
    void dropAll();

    // The folder node whose records come with that watch descriptor, or NoFolder.
    uint32_t nodeOf(int wd) const
    {
        const auto it = m_byWd.find(wd);
        return it == m_byWd.end() ? NoFolder : it->second;
    }
    void forgetWatch(int wd) { m_byWd.erase(wd); }
    size_t count() const { return m_byWd.size(); }

    // Folders that took over the watch of a node dropped meanwhile (see drop()), not listed yet.
    bool hasHandedOver() const { return !m_handedOver.empty(); }
    std::vector<uint32_t> takeHandedOver();

    // Whether the kernel gave node the descriptor that another node of the scope holds, so that
    // node has no watch of its own.
    bool sharing(uint32_t node) const
    {
        for (const auto &[wd, sharer] : m_sharers)
            if (sharer == node)
                return true;
        return false;
    }

    // The node that shares the watch of f and whose path leads to its folder, or NoFolder: a
    // listing made after the folder moved found it there, before its move was read.
    uint32_t foundElsewhere(const Folder &f);

    // Folders whose watch failed because they were renamed or removed first.
    bool hasRetries() const { return !m_retry.empty(); }
    std::vector<uint32_t> takeRetries();
    void retryLater(uint32_t node) { m_retry.push_back(node); }

    // A folder that cannot be watched or listed: a line on standard error now, and the notice
    // that counts them per cause with the next notifications.
    void unwatchable(uint32_t node, int error);
    void takeNotices(std::vector<ChangeNotification> &out);

    // The trees of file systems mounted below the watched folder, by mount point; the folders
    // they cover keep their own nodes and watches.
    void addMount(const QByteArray &point, uint32_t top) { m_mounted.emplace(point, top); }
    // The top of the tree mounted at point, or NoFolder.
    uint32_t mountAt(const QByteArray &point) const
    {
        const auto it = m_mounted.find(point);
        return it == m_mounted.end() ? NoFolder : it->second;
    }
    // The tops of the mounted trees.
    std::vector<uint32_t> mountTops() const
    {
        std::vector<uint32_t> tops;
        for (const auto &[point, top] : m_mounted)
            tops.push_back(top);
        return tops;
    }
    // The tree mounted at point, taken out of the table; NoFolder if there is none.
    uint32_t takeMount(const QByteArray &point);
    const std::map<QByteArray, uint32_t> &mounts() const { return m_mounted; }
    // A mount covered by another at the same point keeps its tree and its watches (the kernel
    // keeps the watches of a covered folder) until the one above it goes: the tree mounted at
    // point is put aside for that, the last covered first.
    void coverMount(const QByteArray &point, uint32_t top) { m_covered[point].push_back(top); }
    // The tree covered last at point, taken out; NoFolder if there is none.
    uint32_t takeCovered(const QByteArray &point);

    // True while the folder's chain of parents reaches the watched folder (or a mounted tree).
    bool inScope(uint32_t folder) const;
    // True while each folder on that chain is the entry of its parent at its name: a node its
    // parent no longer leads to describes a folder that has gone from there.
    bool linked(uint32_t folder) const;
    // The inode the parent's entry gives the folder, or 0 when it was never looked at.
    uint64_t statedIno(uint32_t node) const;

private:
    // Makes wd (or, when negative, the failure error) node's watch as watch() does; false when
    // the folder is not watched.
    bool take(uint32_t node, int wd, int error, int *failure);
    // Folders that could not be watched, per cause, for the one line the user is told.
    struct Unwatched
    {
        QByteArray first;
        size_t count = 0;
        bool told = false;
    };
    WatchNotice unwatchedNotice(int error, const Unwatched &u);
    // The node that shares the watch of f and whose path leads to its folder, or NoFolder.
    uint32_t heirOf(const Folder &f);

    TreeHost &m_host;
    Snapshot &m_snapshot;
    uint32_t m_kernelMask;
    bool m_recursive;
    uint32_t m_root = NoFolder;
    std::unordered_map<int, uint32_t> m_byWd;
    // Folders whose watch failed because they were renamed or removed first: the records that
    // follow say where they went, and a rename retries them.
    std::vector<uint32_t> m_retry;
    // Nodes to which the kernel gave the descriptor another node of the scope holds (the same
    // folder, where records still to come say how it got there), by descriptor: when that node
    // is dropped, the one whose path still leads to the folder takes the watch over.
    std::unordered_multimap<int, uint32_t> m_sharers;
    std::vector<uint32_t> m_handedOver;
    std::map<int, Unwatched> m_unwatched; // by errno value
    bool m_limitReported = false;
    std::map<QByteArray, uint32_t> m_mounted;
    std::map<QByteArray, std::vector<uint32_t>> m_covered;
    std::shared_ptr<const FilterRules> m_filters;
    bool m_filterNeedsPath = false; // anchored patterns or includes: the way down counts
    // The state of the folder last asked about: records come in runs for one folder.
    mutable QByteArray m_stateRoot;
    mutable QByteArray m_statePath;
    mutable FilterState m_state;
    mutable bool m_stateKnown = false;
    const FilterState &stateAt(const QByteArray &folderPath) const;
};

} // namespace dirvane::watch::inotify
