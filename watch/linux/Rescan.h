#pragma once

#include "watch/ShellTypes.h"
#include "watch/linux/Snapshot.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace dirvane::watch::inotify {

// What a rescan asks of the translator that runs it.
class RescanHost
{
public:
    virtual ~RescanHost() = default;
    // Lists the folder of that node, at path; false when it cannot be read (it vanished
    // meanwhile, or another file system is mounted over it).
    virtual bool list(uint32_t node, const QByteArray &path, Listing &out) = 0;
    // True once the registration is being ended: the rescan gives up.
    virtual bool stopping() const = 0;
    virtual void report(uint32_t code, QByteArray list1, IdList list2) = 0;
    // A node of the snapshot is dropped: its watch goes with it.
    virtual void dropWatch(Folder &folder) = 0;
    // A folder the rescan found new: it is watched and listed, and what it holds is reported.
    virtual void watchNew(uint32_t node) = 0;
    // A folder listed before is watched again; false when that fails.
    virtual bool watchAgain(uint32_t node) = 0;
    // True while the folder's chain of parents reaches the watched folder.
    virtual bool inScope(uint32_t node) const = 0;
};

// Compares watched folders and everything below them with the disk, after the kernel dropped
// records, and reports the differences as ordinary notifications: an inode found at a new place
// is a rename, what is gone is deleted (content first, deepest first), what is new is created.
// A path that something new takes is reported gone before the new thing, so that whoever follows
// the reports in order ends up with the disk.
class Rescan
{
public:
    Rescan(Snapshot &snapshot, RescanHost &host, bool recursive);
    void run(std::vector<uint32_t> folders);

private:
    struct Gone
    {
        QByteArray path;
        EntryStat stat;
        uint32_t node = NoFolder;
        bool matched = false;
    };
    struct Added
    {
        uint32_t folder = 0;
        std::string name;
        EntryStat stat;
        bool matched = false;
    };

    void compare(uint32_t folder, const Listing &now);
    void pairMovedFolders();
    void pairMovedFiles();
    void reportAdded();
    void reportGone(Gone &gone);
    void reportContentRemoved(uint32_t node);
    void clearWay(const QByteArray &path);
    void watchUnwatched();

    Snapshot &m_snapshot;
    RescanHost &m_host;
    bool m_recursive;
    std::vector<uint32_t> m_stack;
    std::vector<Gone> m_gone;
    std::vector<Added> m_added;
    // Folders found unwatched, by parent and name, to be watched once the rest is settled.
    std::vector<std::pair<uint32_t, std::string>> m_unwatched;
    // Gone entries by their old path.
    std::unordered_map<std::string, size_t> m_goneAt;
};

} // namespace dirvane::watch::inotify
