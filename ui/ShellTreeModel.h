#pragma once

#include <QAbstractItemModel>
#include <QByteArray>
#include <QCollator>
#include <QFileIconProvider>
#include <QFileSystemWatcher>
#include <QTimer>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace dirvane::ui {

// The shell namespace as a tree: the Desktop (the user's desktop folder) at the top, under it
// "Home", "File System" and the desktop folder's own entries; below those the file system. Files
// and hidden entries are listed too. Folders are read when first expanded and kept current by a
// file-system watcher on every folder read. Paths are held as bytes, as the file system spells
// them.
class ShellTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1, IsFolderRole };

    // Folders default to the user's desktop and home folders.
    explicit ShellTreeModel(QByteArray desktop = {}, QByteArray home = {},
                            QObject *parent = nullptr);
    ~ShellTreeModel() override;

    QModelIndex desktopIndex() const;
    // The node showing the path, reading folders on the way; invalid when it cannot be reached.
    QModelIndex indexForPath(const QByteArray &path);
    QByteArray pathOf(const QModelIndex &index) const;
    QString pathTextOf(const QModelIndex &index) const;

    // Reads the folder of this node again now (the watcher does it by itself).
    void refresh(const QModelIndex &index);

    // Whether the read folders are kept current. Off while nobody sees the tree (the window in
    // the tray, another page shown): a busy folder then costs nothing. Turned on again, every
    // read folder is caught up at once.
    void setWatching(bool on);
    bool watching() const { return m_watching; }
    // How many times a folder was read, first reads included (tests and benchmarks).
    qint64 foldersRead() const { return m_foldersRead; }
    // A read folder that changes is read again at once, then at most once in this time while it
    // goes on changing: a folder that changes a hundred times a second is read once a second.
    static constexpr int GatherMs = 1000;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                         const QModelIndex &parent) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

signals:
    // Copying or moving dropped items failed for some of them; one text per failure.
    void transferFailed(const QStringList &errors);

private:
    struct Node;
    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(Node *node) const;
    void fetch(Node *node);
    void rescan(Node *node);
    void forget(Node *node);
    void onDirectoryChanged(const QString &path);
    void rescanChanged();
    std::vector<std::unique_ptr<Node>> readFolder(Node *parent);

    QByteArray m_desktop;
    QByteArray m_home;
    std::unique_ptr<Node> m_root;
    QFileSystemWatcher m_watcher;
    std::unordered_multimap<std::string, Node *> m_watched;
    QFileIconProvider m_icons;
    QCollator m_collator; // made once: a busy folder is read several times a second
    bool m_watching = true;
    std::set<std::string> m_changed; // read folders changed since their last read
    QTimer m_gather;
    qint64 m_foldersRead = 0;
};

// Copies or moves local files and folders into a folder, as a file manager does on a drop. An
// item never replaces what is there: it gets the first free name "name (2).ext", "name (3).ext"...
// Returns one text per item that could not be transferred.
QStringList transferFiles(const QStringList &sources, const QString &targetFolder,
                          Qt::DropAction action);

} // namespace dirvane::ui
