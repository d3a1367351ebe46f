#pragma once

#include "ui/ShellTreeModel.h"

#include <QTreeView>

namespace dirvane::ui {

// The folder picker: the shell namespace tree, read-only, without a context menu, with items that
// can be dragged out and a drop target that copies or moves dropped files into the folder under
// the mouse. A node under a drag opens after two seconds.
class FolderTree : public QTreeView
{
    Q_OBJECT
public:
    static constexpr int autoExpandMs = 2000;

    explicit FolderTree(QWidget *parent = nullptr, ShellTreeModel *model = nullptr);

    ShellTreeModel *shellModel() const { return m_model; }

    // The selected item's path as the model holds it (the name's bytes), or nothing when none is
    // selected.
    std::optional<QByteArray> selectedPath() const;
    // Selects the item of the path, opening the folders above it; false when it cannot be found.
    // Raises no selection signal.
    bool selectPath(const QByteArray &path);
    void selectDesktop();
    void clearSelectionQuietly();

signals:
    // The user changed the selection to this path: the model's bytes, handed on unchanged.
    void folderSelected(const QByteArray &path);

private:
    void selectQuietly(const QModelIndex &index);

    ShellTreeModel *m_model = nullptr;
    bool m_quiet = false;
};

} // namespace dirvane::ui
