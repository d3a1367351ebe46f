#pragma once

#include "ui/ShellTreeModel.h"

#include <QPersistentModelIndex>
#include <QTreeView>
#include <vector>

namespace dirvane::ui {

// The folder picker: the shell namespace tree, read-only, without a context menu, with items that
// can be dragged out and a drop target that copies or moves dropped files into the folder under
// the mouse. A node under a drag opens after two seconds.
//
// The highlight is the owner's to decide: the tree reports what the user picked and the owner
// answers with selectPath. Rows the file system takes away never move the highlight to a
// neighbour, and rows coming and going above the visible ones do not shift those under the
// pointer.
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
    // Raises no selection signal. While the user's own pick is being answered the rows stay
    // where they are.
    bool selectPath(const QByteArray &path);
    void clearSelectionQuietly();

signals:
    // The user changed the selection to this path: the model's bytes, handed on unchanged (empty
    // when the user cleared it).
    void folderSelected(const QByteArray &path);

protected:
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void selectQuietly(const QModelIndex &index);
    void onSelectionChanged();
    void noteRowsOnScreen();
    void keepRowsOnScreen();

    ShellTreeModel *m_model = nullptr;
    bool m_quiet = false;
    bool m_answering = false;
    bool m_keepQueued = false;
    struct RowOnScreen
    {
        QPersistentModelIndex index;
        int top = 0;
    };
    std::vector<RowOnScreen> m_onScreen;
};

} // namespace dirvane::ui
