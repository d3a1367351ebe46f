/*
 * Lists the folders that can hold XDG MIME association files and watches them on a non-blocking
 * inotify descriptor. The constructor tries to place a watch on each folder; where an applications
 * folder is missing, its data folder is watched instead. readChanges() drains the descriptor,
 * moves a wait over to the real folder once that appears, and folds everything it read into one
 * yes or no. Both maps are keyed by watch descriptor, so a record is matched by number, not by
 * path.
 */
#include "watch/linux/Associations.h"

#include "watch/SpecialFolders.h"
#include "watch/linux/InotifyRecords.h"
#include "watch/linux/PathText.h"

#include <QByteArrayList>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace dirvane::watch::inotify {

namespace {
// A file is taken as changed once written and closed, not when created empty. IN_MASK_ADD: a
// data folder can also be a config folder, and one descriptor has one watch per folder.
constexpr uint32_t FileEvents
    = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR | IN_MASK_ADD;

// The fallback serves only an unset or empty variable. "/a:b:/c" gives /a and /c, while "b" alone
// gives an empty list, not the fallback.
QByteArrayList folderList(const char *variable, const QByteArrayList &fallback)
{
    const QByteArray value = qgetenv(variable);
    if (value.isEmpty())
        return fallback;
    QByteArrayList folders;
    for (const QByteArray &part : value.split(':'))
        if (part.startsWith('/'))
            folders.append(part);
    return folders;
}

} // namespace

std::vector<QByteArray> associationFolders()
{
    std::vector<QByteArray> folders;
    const auto add = [&folders](const QByteArray &folder) {
        const QByteArray f = withoutTrailingSlashes(folder);
        // Compared after trimming, so a folder named by two variables is listed once, at its first
        // place.
        if (std::find(folders.begin(), folders.end(), f) == folders.end())
            folders.push_back(f);
    };
    add(xdgConfigHome());
    for (const QByteArray &f : folderList("XDG_CONFIG_DIRS", {"/etc/xdg"}))
        add(f);
    add(xdgDataHome() + "/applications");
    for (const QByteArray &f : folderList("XDG_DATA_DIRS", {"/usr/local/share", "/usr/share"}))
        add(withoutTrailingSlashes(f) + "/applications");
    return folders;
}

bool isAssociationFile(std::string_view name)
{
    return name == "mimeapps.list" || name == "mimeinfo.cache" || name == "defaults.list";
}

AssociationWatch::AssociationWatch()
{
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without a descriptor m_fd stays negative: no watch is placed, readChanges() returns false
    // and the destructor has nothing to close.
    if (m_fd < 0)
        return;
    for (const QByteArray &folder : associationFolders())
        watchFolder(folder);
}

AssociationWatch::~AssociationWatch()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void AssociationWatch::watchFolder(const QByteArray &folder)
{
    const int wd = inotify_add_watch(m_fd, folder.constData(), FileEvents);
    if (wd >= 0) {
        m_folders[wd] = folder;
        return;
    }
    // A data folder without applications folder yet: wait for it to appear.
    if (errno != ENOENT || !folder.endsWith("/applications"))
        return;
    // sizeof counts the closing NUL, hence the + 1: "/usr/share/applications" has 23 characters,
    // 23 - 14 + 1 leaves 10, "/usr/share".
    const QByteArray data = folder.left(folder.size() - qsizetype(sizeof "/applications") + 1);
    const int parent = inotify_add_watch(m_fd, data.constData(),
                                         IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD);
    if (parent >= 0)
        m_awaiting[parent] = folder;
}

bool AssociationWatch::readChanges()
{
    bool changed = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        // Collected first and handled after the walk, so that m_awaiting does not change while
        // records of this buffer are still looked up in it.
        std::vector<QByteArray> appeared;
        forEachRecord(buffer, size_t(n), [&](const InotifyRecord &r) {
            // The kernel dropped records, so a change may have been missed: report one.
            if (r.mask & IN_Q_OVERFLOW) {
                changed = true;
                return;
            }
            if (const auto it = m_awaiting.find(r.wd); it != m_awaiting.end())
                if ((r.mask & IN_ISDIR) && r.name == "applications")
                    appeared.push_back(it->second);
            if (m_folders.count(r.wd) && isAssociationFile(r.name))
                changed = true;
        });
        for (const QByteArray &folder : appeared) {
            for (auto it = m_awaiting.begin(); it != m_awaiting.end();) {
                if (it->second == folder) {
                    inotify_rm_watch(m_fd, it->first);
                    it = m_awaiting.erase(it);
                } else {
                    ++it;
                }
            }
            // Should the folder have gone again by now, this puts the wait on its data folder
            // back.
            watchFolder(folder);
            // Files may have been written before the watch was in place.
            changed = true;
        }
    }
    return changed;
}

} // namespace dirvane::watch::inotify
