#include "ui/FolderTree.h"

#include <QFile>
#include <QHeaderView>

namespace dirvane::ui {

FolderTree::FolderTree(QWidget *parent, ShellTreeModel *model)
    : QTreeView(parent)
    , m_model(model ? model : new ShellTreeModel({}, {}, this))
{
    if (!m_model->QObject::parent())
        m_model->setParent(this);
    setModel(m_model);
    setHeaderHidden(true);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setRootIsDecorated(false);
    setIndentation(19);
    setUniformRowHeights(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setAutoExpandDelay(autoExpandMs);
    expand(m_model->desktopIndex());

    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (m_quiet || !current.isValid())
                    return;
                emit folderSelected(m_model->pathOf(current));
            });
}

std::optional<QByteArray> FolderTree::selectedPath() const
{
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    if (rows.isEmpty())
        return std::nullopt;
    return m_model->pathOf(rows.first());
}

void FolderTree::selectQuietly(const QModelIndex &index)
{
    m_quiet = true;
    if (index.isValid()) {
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
            expand(up);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        scrollTo(index);
    } else {
        selectionModel()->clear();
    }
    m_quiet = false;
}

bool FolderTree::selectPath(const QByteArray &path)
{
    const QModelIndex index = m_model->indexForPath(path);
    if (!index.isValid())
        return false;
    if (selectedPath() != path)
        selectQuietly(index);
    return true;
}

void FolderTree::selectDesktop()
{
    selectQuietly(m_model->desktopIndex());
}

void FolderTree::clearSelectionQuietly()
{
    selectQuietly({});
}

} // namespace dirvane::ui
