#pragma once

#include <QByteArray>
#include <map>
#include <string_view>
#include <vector>

namespace dirvane::watch::inotify {

// The folders that hold the XDG MIME association files: the config folders ($XDG_CONFIG_HOME,
// else ~/.config, then $XDG_CONFIG_DIRS, else /etc/xdg) and the applications folder of each data
// folder ($XDG_DATA_HOME, else ~/.local/share, then $XDG_DATA_DIRS, else /usr/local/share and
// /usr/share). Relative entries are ignored, as the XDG rules say.
std::vector<QByteArray> associationFolders();

// mimeapps.list, mimeinfo.cache or defaults.list.
bool isAssociationFile(std::string_view name);

// Watches the association folders on an inotify descriptor of its own (the watched scope may
// contain the same folders, and one descriptor gives one watch per folder). An applications
// folder that does not exist yet is waited for in its data folder.
class AssociationWatch
{
public:
    AssociationWatch();
    ~AssociationWatch();
    AssociationWatch(const AssociationWatch &) = delete;
    AssociationWatch &operator=(const AssociationWatch &) = delete;

    int fd() const { return m_fd; }
    // Reads what the descriptor holds; true when an association file changed.
    bool readChanges();

private:
    void watchFolder(const QByteArray &folder);

    int m_fd = -1;
    std::map<int, QByteArray> m_folders; // watches on association folders
    std::map<int, QByteArray> m_awaiting; // data folder -> its missing applications folder
};

} // namespace dirvane::watch::inotify
