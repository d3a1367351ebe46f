#include "ui/FolderTree.h"

#include <QFile>
#include <QHeaderView>
#include <QScrollBar>

namespace dirvane::ui {

namespace {
// Whether index is one of the rows start..end of parent, or lies below one of them.
bool isWithin(QModelIndex index, const QModelIndex &parent, int start, int end)
{
    for (; index.isValid(); index = index.parent())
        if (index.parent() == parent && index.row() >= start && index.row() <= end)
            return true;
    return false;
}
} // namespace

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
    // Pixels, so rows that come and go above the view can be made up for exactly.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
    setAutoExpandDelay(autoExpandMs);
    // Kept current only while shown (showEvent): a window started in the tray never pays for
    // the folders its selection opened.
    m_model->setWatching(isVisible());
    expand(m_model->desktopIndex());

    // The selection, not the current row: a press makes the pressed row current before Qt has
    // decided what to select, and answering then would move rows under the pointer mid-click.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FolderTree::onSelectionChanged);
    // Made up for once the change is over: rows are also inserted from inside the view's own
    // layout (folders read as they open), where laying out again is not allowed. The call runs
    // before the pending repaint, so the user never sees the rows jump.
    auto later = [this] {
        if (m_keepQueued)
            return;
        m_keepQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_keepQueued = false;
                keepRowsOnScreen();
            },
            Qt::QueuedConnection);
    };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, later);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, later);
}

void FolderTree::showEvent(QShowEvent *event)
{
    m_model->setWatching(true);
    QTreeView::showEvent(event);
}

void FolderTree::hideEvent(QHideEvent *event)
{
    // Hidden with its window (the tray, minimised) or its page: nothing it shows can be seen.
    m_model->setWatching(false);
    QTreeView::hideEvent(event);
}

void FolderTree::onSelectionChanged()
{
    if (m_quiet)
        return;
    // An empty pick (a control-click on the highlighted row) goes to the owner too, whose
    // answer puts the highlight back.
    m_answering = true;
    emit folderSelected(selectedPath().value_or(QByteArray()));
    m_answering = false;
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
    if (!index.isValid()) {
        selectionModel()->clear();
    } else if (m_answering) {
        // Answering the user's pick with another row (a file, or a change refused): the
        // highlight goes back, the keyboard's place and the scroll position stay.
        selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    } else {
        for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
            expand(up);
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        scrollTo(index);
    }
    m_quiet = false;
}

bool FolderTree::selectPath(const QByteArray &path)
{
    // A folder may have two rows (the desktop's own folder at the top and again under Home):
    // the one the user picked stays highlighted.
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.size() == 1 && m_model->pathOf(selected.first()) == path)
        return true;
    const QModelIndex index = m_model->indexForPath(path);
    if (!index.isValid())
        return false;
    if (!selectionModel()->isSelected(index) || selectionModel()->selectedIndexes().size() != 1)
        selectQuietly(index);
    return true;
}

void FolderTree::clearSelectionQuietly()
{
    m_quiet = true;
    selectionModel()->clear();
    m_quiet = false;
}

void FolderTree::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // Qt keeps one row selected in this mode by selecting the next row when the selected one
    // goes: that would hand the owner a folder nobody picked. The selection goes with its row.
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    const bool selectionGoes = !selected.isEmpty() && isWithin(selected.first(), parent, start, end);
    if (selectionGoes || isWithin(currentIndex(), parent, start, end)) {
        m_quiet = true;
        if (selectionGoes)
            selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        m_quiet = false;
    }
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}

void FolderTree::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    noteRowsOnScreen();
}

void FolderTree::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    // Scrolled on purpose: what was on screen is no longer what to keep.
    m_onScreen.clear();
}

void FolderTree::noteRowsOnScreen()
{
    // Taken while painting, where the layout is the one the user sees; measuring inside the
    // model's change signals could make the view lay out and read folders in the middle of a
    // change.
    m_onScreen.clear();
    for (QModelIndex at = indexAt(QPoint(0, 0)); at.isValid() && m_onScreen.size() < 16;
         at = indexBelow(at)) {
        const int top = visualRect(at).top();
        if (top >= viewport()->height())
            break;
        m_onScreen.push_back({QPersistentModelIndex(at), top});
    }
}

void FolderTree::keepRowsOnScreen()
{
    // The first row on screen that is still there goes back to where it was, so entries coming
    // and going above the view do not move the rows under the pointer.
    for (const RowOnScreen &row : m_onScreen) {
        if (!row.index.isValid())
            continue;
        const QModelIndex index = row.index;
        const int wanted = row.top;
        executeDelayedItemsLayout();
        const int shift = visualRect(index).top() - wanted;
        if (shift != 0)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + shift);
        // What is on screen now, for a change that comes before the next repaint. Safe here:
        // this runs after the model's change, not inside it.
        noteRowsOnScreen();
        return;
    }
}

} // namespace dirvane::ui
