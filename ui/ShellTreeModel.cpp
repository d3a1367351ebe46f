/*
 * Presents folders to Qt item views as a tree of nodes, and carries out the copies and moves that
 * drops on it ask for. A folder's children are read the first time a view or a path lookup needs
 * them; from then on the node is registered under its path, and a change reported for that path
 * makes the model read the folder again and merge the result into the existing rows. Changes pass
 * through a set and a one-shot timer, which limit how often a busy folder is read. Model indexes
 * and the registry both hold raw node pointers, so a node must leave the registry before it is
 * destroyed. A drop ends in transferFiles, which works on paths alone and knows nothing of the
 * model.
 */
#include "ui/ShellTreeModel.h"

#include "base/Escape.h"
#include "base/Paths.h"
#include "watch/SpecialFolders.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <dirent.h>
#include <set>
#include <tuple>
#include <utility>

namespace dirvane::ui {

// One row of the tree. Nodes are held by unique_ptr so that their addresses stay the same when the
// vector around them grows or shifts: QModelIndex::internalPointer and m_watched both keep those
// addresses.
struct ShellTreeModel::Node
{
    // Tells apart nodes that may show the same path: the home folder can appear as Home and again
    // as an Entry below File System. Comparing paths alone is therefore not enough to identify a
    // row.
    enum class Kind { Root, Desktop, Home, FileSystem, Entry };
    Kind kind = Kind::Entry;
    QByteArray path;
    QString name;
    bool isDir = false;
    // Set once the children have been read, even if none were found. Only nodes with this flag are
    // entered in m_watched; the root has it from the start and is not entered.
    bool fetched = false;
    // Not owning; the parent owns this node through its children.
    Node *parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;

    // Searches the parent's children, so the cost grows with the size of the folder. The row is
    // not stored because each insertion or removal would shift it for all later siblings.
    int row() const
    {
        if (!parent)
            return 0;
        const auto &siblings = parent->children;
        for (size_t i = 0; i < siblings.size(); ++i)
            if (siblings[i].get() == this)
                return int(i);
        return 0;
    }
};

namespace {

// Returns the home folder for "HOME"; any other name is looked up as XDG_<name>_DIR in
// user-dirs.dirs. With home /home/u, the line XDG_DESKTOP_DIR="$HOME/Work" gives /home/u/Work.
QByteArray defaultFolder(const char *xdgName)
{
    const QByteArray home = QFile::encodeName(QDir::homePath());
    if (qstrcmp(xdgName, "HOME") == 0)
        return home;
    // xdg-user-dirs writes its answer to user-dirs.dirs; without it, ~/Desktop, else the home.
    QFile dirs(QDir::homePath() + QStringLiteral("/.config/user-dirs.dirs"));
    if (dirs.open(QIODevice::ReadOnly)) {
        const QByteArray key = QByteArray("XDG_") + xdgName + "_DIR=";
        for (QByteArray line : dirs.readAll().split('\n')) {
            line = line.trimmed();
            if (!line.startsWith(key))
                continue;
            QByteArray value = line.mid(key.size());
            if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2)
                value = value.mid(1, value.size() - 2);
            value.replace("$HOME", home);
            // An entry that is not absolute or names no existing folder is passed over, and the
            // search goes on to the later lines and then the fallbacks.
            if (value.startsWith('/') && base::isDirectory(value))
                return value;
        }
    }
    const QByteArray desktop = home + "/Desktop";
    if (base::isDirectory(desktop))
        return desktop;
    return home;
}

} // namespace

ShellTreeModel::ShellTreeModel(QByteArray desktop, QByteArray home, QObject *parent)
    : QAbstractItemModel(parent)
    , m_desktop(desktop.isEmpty() ? defaultFolder("DESKTOP") : std::move(desktop))
    , m_home(home.isEmpty() ? defaultFolder("HOME") : std::move(home))
    , m_root(std::make_unique<Node>())
{
    m_root->kind = Node::Kind::Root;
    // The root has no folder of its own. Marked as read, it is left alone by canFetchMore and
    // fetch, and its single child, the Desktop node, is put in by hand here.
    m_root->fetched = true;
    auto desktopNode = std::make_unique<Node>();
    desktopNode->kind = Node::Kind::Desktop;
    desktopNode->path = m_desktop;
    desktopNode->name = QStringLiteral("Desktop");
    desktopNode->isDir = true;
    desktopNode->parent = m_root.get();
    m_root->children.push_back(std::move(desktopNode));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this,
            &ShellTreeModel::onDirectoryChanged);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits compare as numbers, so "file2" sorts before "file10".
    m_collator.setNumericMode(true);
    m_gather.setSingleShot(true);
    m_gather.setInterval(GatherMs);
    connect(&m_gather, &QTimer::timeout, this, [this] {
        // A gathering time without changes ends here and leaves the timer idle, so the next change
        // is read at once again.
        if (m_changed.empty())
            return;
        // Still changing: read once more, and hold back what comes next as long again.
        m_gather.start();
        rescanChanged();
    });
}

// Defined here and not in the header because destroying the unique_ptr members needs the complete
// Node type.
ShellTreeModel::~ShellTreeModel() = default;

// An invalid index stands for the root, as Qt's model interface has it; indexOf is the reverse and
// turns the root back into an invalid index.
ShellTreeModel::Node *ShellTreeModel::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : m_root.get();
}

QModelIndex ShellTreeModel::indexOf(Node *node) const
{
    if (!node || node == m_root.get())
        return {};
    return createIndex(node->row(), 0, node);
}

QModelIndex ShellTreeModel::desktopIndex() const
{
    return indexOf(m_root->children.front().get());
}

QModelIndex ShellTreeModel::index(int row, int column, const QModelIndex &parent) const
{
    Node *node = nodeOf(parent);
    if (column != 0 || row < 0 || row >= int(node->children.size()))
        return {};
    return createIndex(row, 0, node->children[size_t(row)].get());
}

QModelIndex ShellTreeModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexOf(nodeOf(child)->parent);
}

int ShellTreeModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    return int(nodeOf(parent)->children.size());
}

int ShellTreeModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool ShellTreeModel::hasChildren(const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    // Before a folder is read it claims to have children, so that the view offers to expand it
    // without any disk access. Once read, an empty folder loses the expander.
    if (!node->fetched)
        return node->isDir;
    return !node->children.empty();
}

bool ShellTreeModel::canFetchMore(const QModelIndex &parent) const
{
    const Node *node = nodeOf(parent);
    return node->isDir && !node->fetched;
}

void ShellTreeModel::fetchMore(const QModelIndex &parent)
{
    fetch(nodeOf(parent));
}

// Reads a folder into new nodes without touching the tree, so that fetch can take them all and
// rescan can compare them with what is there. The order is fixed: Home and File System first
// (Desktop only), then folders, then files. A folder that cannot be opened gives no entries, just
// like an empty one.
std::vector<std::unique_ptr<ShellTreeModel::Node>> ShellTreeModel::readFolder(Node *parent)
{
    ++m_foldersRead;
    std::vector<std::unique_ptr<Node>> nodes;
    if (parent->kind == Node::Kind::Desktop) {
        for (auto [kind, path, name] :
             {std::tuple {Node::Kind::Home, m_home, QStringLiteral("Home")},
              std::tuple {Node::Kind::FileSystem, QByteArray("/"),
                          QStringLiteral("File System")}}) {
            auto node = std::make_unique<Node>();
            node->kind = kind;
            node->path = path;
            node->name = name;
            node->isDir = true;
            node->parent = parent;
            nodes.push_back(std::move(node));
        }
    }
    std::vector<std::unique_ptr<Node>> entries;
    if (DIR *dir = ::opendir(parent->path.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            auto node = std::make_unique<Node>();
            node->path = base::joinPath(parent->path, name);
            // A name may hold line breaks or other control characters; the tree shows them as
            // escapes, like the log does, so that one entry never looks like two.
            node->name = base::escapeControlCharacters(QFile::decodeName(name));
            // The listing says what most entries are; only links and file systems that do
            // not tell need a look of their own.
            node->isDir = entry->d_type == DT_DIR
                || ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)
                    && base::isDirectory(node->path));
            node->parent = parent;
            entries.push_back(std::move(node));
        }
        ::closedir(dir);
    }
    std::sort(entries.begin(), entries.end(), [&](const auto &a, const auto &b) {
        if (a->isDir != b->isDir)
            return a->isDir;
        const int order = m_collator.compare(a->name, b->name);
        // Names the collator holds equal, such as two that differ only in case, are ordered by
        // their path bytes. The order must come out the same at each read, because rescan merges
        // by position.
        return order != 0 ? order < 0 : a->path < b->path;
    });
    for (auto &entry : entries)
        nodes.push_back(std::move(entry));
    return nodes;
}

// Reads a folder the first time and does nothing for files or folders already read, so a node is
// registered in m_watched only once.
void ShellTreeModel::fetch(Node *node)
{
    if (node->fetched || !node->isDir)
        return;
    // Set before the rows are announced: a view that asks canFetchMore in answer to the insertion
    // must already get no.
    node->fetched = true;
    auto nodes = readFolder(node);
    // beginInsertRows takes an inclusive last row, so an empty folder must not announce anything:
    // its last row would be -1.
    if (!nodes.empty()) {
        beginInsertRows(indexOf(node), 0, int(nodes.size()) - 1);
        node->children = std::move(nodes);
        endInsertRows();
    }
    const QString path = QFile::decodeName(node->path);
    // Registered even while watching is off, since setWatching(true) takes the folders to catch up
    // from this map. Several nodes may share one path and then share one watch.
    m_watched.emplace(node->path.toStdString(), node);
    if (m_watching && !m_watcher.directories().contains(path))
        m_watcher.addPath(path);
}

// Takes a node and everything below it out of m_watched. It must run before the nodes are
// destroyed, or the map would keep dangling pointers that rescanChanged follows.
void ShellTreeModel::forget(Node *node)
{
    for (auto &child : node->children)
        forget(child.get());
    if (!node->fetched)
        return;
    const std::string key = node->path.toStdString();
    auto range = m_watched.equal_range(key);
    for (auto it = range.first; it != range.second;) {
        // Only this node's entry goes; another node showing the same folder keeps its own.
        if (it->second == node)
            it = m_watched.erase(it);
        else
            ++it;
    }
    // The watch is given up only when the last node showing this folder is gone.
    if (m_watched.count(key) == 0 && m_watching)
        m_watcher.removePath(QFile::decodeName(node->path));
}

void ShellTreeModel::onDirectoryChanged(const QString &path)
{
    // Not read again at each change: a folder beside the watched one may get a hundred files a
    // second. The first change of a quiet moment is shown at once; what follows it within the
    // gathering time waits for its end.
    m_changed.insert(QFile::encodeName(path).toStdString());
    // With changes to one folder at 0, 200 and 500 ms, the first is read at once; the other two
    // fall into one set entry and are read together when the timer ends at 1000 ms.
    if (!m_gather.isActive()) {
        m_gather.start();
        rescanChanged();
    }
}

void ShellTreeModel::rescanChanged()
{
    // The set is emptied before any reading, so a change reported from now on is kept for the next
    // round and not lost with this one.
    const std::set<std::string> changed = std::exchange(m_changed, {});
    for (const std::string &key : changed) {
        // Looked up now: a rescan above may have dropped the nodes that showed the folder.
        std::vector<Node *> nodes;
        // Copied out first because rescan may erase entries from m_watched through forget, which
        // would invalidate the iterators of this range.
        auto range = m_watched.equal_range(key);
        for (auto it = range.first; it != range.second; ++it)
            nodes.push_back(it->second);
        for (Node *node : nodes) {
            // A rescan before it may have taken this node away with its parent's row.
            auto again = m_watched.equal_range(key);
            // Only the pointer's value is compared here; the node may be destroyed already and
            // must not be followed until it is found in the map.
            if (std::any_of(again.first, again.second,
                            [node](const auto &entry) { return entry.second == node; }))
                rescan(node);
        }
    }
}

void ShellTreeModel::setWatching(bool on)
{
    if (on == m_watching)
        return;
    m_watching = on;
    if (!on) {
        // No watch at all while hidden: the kernel does not even wake us for a change.
        m_gather.stop();
        // Pending changes can be dropped because turning the watching on again reads each
        // registered folder anyway.
        m_changed.clear();
        const QStringList directories = m_watcher.directories();
        if (!directories.isEmpty())
            m_watcher.removePaths(directories);
        return;
    }
    QStringList paths;
    for (const auto &[key, node] : m_watched)
        paths << QFile::decodeName(QByteArray::fromStdString(key));
    // A folder shown by two nodes is in m_watched twice but needs one watch.
    paths.removeDuplicates();
    if (!paths.isEmpty())
        m_watcher.addPaths(paths);
    // Caught up: whatever changed while hidden is read now, the watches being in place first.
    for (const QString &path : paths)
        m_changed.insert(QFile::encodeName(path).toStdString());
    rescanChanged();
}

void ShellTreeModel::refresh(const QModelIndex &index)
{
    Node *node = nodeOf(index);
    if (node->fetched)
        rescan(node);
}

// Brings the children of a read folder in line with the disk row by row, instead of resetting the
// model, so that unchanged rows keep their nodes, their indexes and what was read below them.
void ShellTreeModel::rescan(Node *node)
{
    auto fresh = readFolder(node);
    const QModelIndex parentIndex = indexOf(node);
    // Drop the rows that are gone, keep the others with what was read below them. A folder of
    // many thousand entries changes often: look rows up instead of searching the read for each.
    std::set<std::tuple<QByteArray, Node::Kind, bool>> present;
    // The kind and the folder flag belong to the key: a file replaced by a folder of the same name
    // counts as gone and comes back as a new row, since the old node's state no longer fits.
    for (const auto &f : fresh)
        present.emplace(f->path, f->kind, f->isDir);
    // From the last row to the first, so that a removal does not shift the rows still to be
    // checked.
    for (int row = int(node->children.size()) - 1; row >= 0; --row) {
        Node *child = node->children[size_t(row)].get();
        if (present.count({child->path, child->kind, child->isDir}))
            continue;
        beginRemoveRows(parentIndex, row, row);
        // Has to come before the erase, which destroys the child and its subtree.
        forget(child);
        node->children.erase(node->children.begin() + row);
        endRemoveRows();
    }
    // Insert the new rows where the fresh order puts them.
    for (size_t i = 0; i < fresh.size(); ++i) {
        // The rows left over are a subset of the fresh list in the same order, so a mismatch at i
        // means that fresh[i] is new. With rows a, c and a fresh list a, b, c: a matches, b goes
        // in at row 1, and c then matches at row 2 and keeps its subtree.
        const bool known = i < node->children.size() && node->children[i]->path == fresh[i]->path
            && node->children[i]->kind == fresh[i]->kind;
        if (known)
            continue;
        const int row = int(i);
        beginInsertRows(parentIndex, row, row);
        // The fresh node already has the right parent, set by readFolder. Fresh nodes that matched
        // an existing row are simply discarded with the list.
        node->children.insert(node->children.begin() + row, std::move(fresh[i]));
        endInsertRows();
    }
}

// Picks the starting node nearest to the user's view, then goes down one folder at a time, reading
// as needed. With the desktop at /home/u/Desktop, a path below it starts at the desktop's own
// entry, /home/u/x starts at Home, and /etc/fstab starts at File System and passes through etc.
QModelIndex ShellTreeModel::indexForPath(const QByteArray &rawPath)
{
    if (!rawPath.startsWith('/'))
        return {};
    // Folded as bytes: a name that is not valid UTF-8 would not survive decoding.
    const QByteArray path = base::absolutePath(rawPath);
    Node *desktop = m_root->children.front().get();
    if (path == m_desktop)
        return indexOf(desktop);
    // The starting nodes are children of Desktop, so they exist only once it has been read.
    fetch(desktop);
    Node *start = nullptr;
    for (auto &child : desktop->children) {
        if (child->kind == Node::Kind::Entry && base::isUnderFolder(path, child->path)
            && base::isUnderFolder(path, m_desktop))
            start = child.get();
    }
    if (!start) {
        Node::Kind kind
            = base::isUnderFolder(path, m_home) ? Node::Kind::Home : Node::Kind::FileSystem;
        for (auto &child : desktop->children)
            if (child->kind == kind)
                start = child.get();
    }
    Node *node = start;
    // Each step moves to the child that holds the path. It ends at the node with exactly this
    // path, or with null when no child leads on, which gives an invalid index.
    while (node && node->path != path) {
        fetch(node);
        Node *next = nullptr;
        for (auto &child : node->children) {
            if (child->kind == Node::Kind::Entry && base::isUnderFolder(path, child->path)) {
                next = child.get();
                break;
            }
        }
        node = next;
    }
    return node ? indexOf(node) : QModelIndex();
}

QByteArray ShellTreeModel::pathOf(const QModelIndex &index) const
{
    return index.isValid() ? nodeOf(index)->path : QByteArray();
}

QString ShellTreeModel::pathTextOf(const QModelIndex &index) const
{
    return QFile::decodeName(pathOf(index));
}

QVariant ShellTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const Node *node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
        return node->name;
    case Qt::DecorationRole:
        switch (node->kind) {
        case Node::Kind::Desktop:
            return m_icons.icon(QFileIconProvider::Desktop);
        case Node::Kind::Home:
            return QIcon::fromTheme(QStringLiteral("user-home"),
                                    m_icons.icon(QFileIconProvider::Folder));
        case Node::Kind::FileSystem:
            return m_icons.icon(QFileIconProvider::Drive);
        default:
            return m_icons.icon(node->isDir ? QFileIconProvider::Folder : QFileIconProvider::File);
        }
    case PathRole:
        return node->path;
    case IsFolderRole:
        return node->isDir;
    default:
        return {};
    }
}

Qt::ItemFlags ShellTreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // Any item can be dragged, but only folders take a drop.
    if (nodeOf(index)->isDir)
        f |= Qt::ItemIsDropEnabled;
    return f;
}

QStringList ShellTreeModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

// The caller takes ownership of the returned object, as Qt's model interface requires.
QMimeData *ShellTreeModel::mimeData(const QModelIndexList &indexes) const
{
    QList<QUrl> urls;
    for (const QModelIndex &index : indexes)
        if (index.isValid())
            urls << QUrl::fromLocalFile(pathTextOf(index));
    auto *data = new QMimeData;
    data->setUrls(urls);
    return data;
}

Qt::DropActions ShellTreeModel::supportedDragActions() const
{
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

Qt::DropActions ShellTreeModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

// Row and column are ignored: a drop between two rows counts as a drop into the parent folder.
// Links are offered when dragging out, but a drop here must be a copy or a move, and of local
// files only.
bool ShellTreeModel::canDropMimeData(const QMimeData *data, Qt::DropAction action, int, int,
                                     const QModelIndex &parent) const
{
    if (!parent.isValid() || !data || !data->hasUrls())
        return false;
    if (action != Qt::CopyAction && action != Qt::MoveAction)
        return false;
    if (!nodeOf(parent)->isDir)
        return false;
    const auto urls = data->urls();
    return std::all_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

bool ShellTreeModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                                  const QModelIndex &parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    QStringList sources;
    for (const QUrl &url : data->urls())
        sources << url.toLocalFile();
    const QStringList errors = transferFiles(sources, pathTextOf(parent), action);
    // Read at once rather than left to the watcher, so that the result shows even while watching
    // is off. A folder not read yet stays unread.
    refresh(parent);
    if (!errors.isEmpty())
        emit transferFailed(errors);
    // The items are in place already: the view must not remove anything on its side.
    return false;
}

namespace {

// Finds a path in the target folder that nothing occupies. If report.txt is there, it tries
// "report (2).txt", then "report (3).txt", and so on.
QString freeName(const QDir &target, const QString &name)
{
    // exists() follows links and says no for one whose target is missing, so links are asked about
    // separately; their name is taken all the same.
    if (!QFileInfo::exists(target.filePath(name)) && !QFileInfo(target.filePath(name)).isSymLink())
        return target.filePath(name);
    const QFileInfo info(name);
    // A name whose only dot is the first character has an empty base name and is used whole:
    // .bashrc becomes ".bashrc (2)".
    const QString base = info.completeBaseName().isEmpty() ? name : info.completeBaseName();
    const QString suffix = info.completeBaseName().isEmpty() || info.suffix().isEmpty()
        ? QString()
        : QStringLiteral(".") + info.completeSuffix();
    for (int n = 2;; ++n) {
        const QString candidate
            = target.filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink())
            return candidate;
    }
}

// Copies a file, a link or a whole folder to a destination that must not exist yet. It stops at
// the first failure and leaves one text in error, so a source yields one message however deep the
// trouble lies.
bool copyTree(const QString &source, const QString &destination, QString &error)
{
    const QFileInfo info(source);
    // Asked before isDir(), which follows links: a link to a folder would otherwise be copied as a
    // full tree, and a link to one of its own parents would never end.
    if (info.isSymLink()) {
        if (!QFile::link(info.symLinkTarget(), destination)) {
            error = QStringLiteral("Cannot copy %1 to %2").arg(source, destination);
            return false;
        }
        return true;
    }
    if (info.isDir()) {
        if (!QDir().mkdir(destination)) {
            error = QStringLiteral("Cannot create the folder %1").arg(destination);
            return false;
        }
        const QDir dir(source);
        // Hidden and system entries are asked for by name because QDir leaves them out otherwise,
        // and a move deletes the source after this copy.
        const auto entries
            = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries)
            if (!copyTree(dir.filePath(entry), QDir(destination).filePath(entry), error))
                return false;
        return true;
    }
    if (!QFile::copy(source, destination)) {
        error = QStringLiteral("Cannot copy %1 to %2").arg(source, destination);
        return false;
    }
    return true;
}

} // namespace

// Handles each source by itself: a failure adds a text and the next source is still tried.
QStringList transferFiles(const QStringList &sources, const QString &targetFolder,
                          Qt::DropAction action)
{
    QStringList errors;
    const QDir target(targetFolder);
    const QString targetClean = QDir::cleanPath(QFileInfo(targetFolder).absoluteFilePath());
    for (const QString &rawSource : sources) {
        // Cleaning removes a trailing slash, without which fileName() below would be empty for a
        // folder given as /a/b/.
        const QString source = QDir::cleanPath(QFileInfo(rawSource).absoluteFilePath());
        const QFileInfo info(source);
        // A link with a missing target does not "exist" but can still be copied or moved as a
        // link.
        if (!info.exists() && !info.isSymLink()) {
            errors << QStringLiteral("%1 does not exist").arg(source);
            continue;
        }
        // A folder cannot go into itself or into one of its own subfolders.
        if (info.isDir() && !info.isSymLink()
            && (targetClean == source || targetClean.startsWith(source + QLatin1Char('/')))) {
            // The slash added to the source in the test keeps neighbours apart: /a/b may go into
            // /a/bc but not into /a/b/c.
            errors << QStringLiteral("Cannot put %1 inside itself").arg(source);
            continue;
        }
        // Only a move is skipped here; a copy into the item's own folder goes on and gets a
        // numbered name.
        if (action == Qt::MoveAction && info.absolutePath() == targetClean)
            continue; // already there
        const QString destination = freeName(target, info.fileName());
        if (action == Qt::MoveAction) {
            if (QFile::rename(source, destination))
                continue;
            if (info.isDir() && !info.isSymLink() && QDir().rename(source, destination))
                continue;
            // Across file systems: copy, then remove the original only once the copy is whole.
            QString error;
            if (!copyTree(source, destination, error)) {
                errors << error;
                continue;
            }
            // A link to a folder is removed as a file, so that only the link goes and not what it
            // points to.
            const bool removed = info.isDir() && !info.isSymLink()
                ? QDir(source).removeRecursively()
                : QFile::remove(source);
            if (!removed)
                errors << QStringLiteral("Copied %1 but could not remove it").arg(source);
        } else {
            QString error;
            if (!copyTree(source, destination, error))
                errors << error;
        }
    }
    return errors;
}

} // namespace dirvane::ui
