/*
 * Checks the folder tree and its model against real folders in a temporary directory. The fixture
 * builds a small home with a desktop inside it and one model over both. Tests of the model alone
 * use that model directly, while tests of the view take it out of the fixture and put a FolderTree
 * on it. Paths go to the model as bytes encoded with QFile::encodeName and come back for display
 * as QString. A change on disk is picked up either by waiting until the watching model has caught
 * up, or by calling refresh where the result is needed at once.
 */
#include "UiTestSupport.h"
#include "ui/FolderTree.h"
#include "ui/ShellTreeModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using namespace dirvane::ui;
using dirvane::test::waitUntil;

namespace {

// A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes on
// without the file.
void touch(const QString &path, const QByteArray &content = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

// Lists the rows the model holds at this moment, in their order. It does not fetch, so a folder
// has to go through fetched() or indexForPath first.
QStringList childNames(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names << model.index(row, 0, parent).data().toString();
    return names;
}

} // namespace

// A home folder with a desktop folder inside it, as on most Linux desktops.
class ShellTreeTest : public ::testing::Test
{
protected:
    // The tree is complete before the model is made, so no test starts with a change still to be
    // noticed.
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        home = temp.path() + QStringLiteral("/home");
        desktop = home + QStringLiteral("/Desktop");
        ASSERT_TRUE(QDir().mkpath(desktop + QStringLiteral("/Projects/deep")));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/music")));
        touch(desktop + QStringLiteral("/notes.txt"));
        touch(desktop + QStringLiteral("/.hidden"));
        touch(desktop + QStringLiteral("/Zeta.txt"));
        model
            = std::make_unique<ShellTreeModel>(QFile::encodeName(desktop), QFile::encodeName(home));
    }
    // Does what a view does when a folder is opened: it reads the children only if the model says
    // there are some left to read. It returns the same index so that a call can wrap a lookup. It
    // uses the fixture's model, so it cannot be called after model.release().
    QModelIndex fetched(const QModelIndex &index)
    {
        if (model->canFetchMore(index))
            model->fetchMore(index);
        return index;
    }

    QTemporaryDir temp;
    QString home;
    QString desktop;
    std::unique_ptr<ShellTreeModel> model;
};

// The first two rows are fixed places, not entries of the desktop folder. After them come folders,
// then files, each sorted without regard to case: by byte value "Zeta.txt" would stand before
// "notes.txt".
TEST_F(ShellTreeTest, DesktopHoldsHomeFileSystemThenItsOwnEntriesWithFilesAndHiddenOnes)
{
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex top = model->desktopIndex();
    EXPECT_EQ(top.data().toString(), QStringLiteral("Desktop"));
    EXPECT_EQ(model->pathTextOf(top), desktop);
    EXPECT_TRUE(model->hasChildren(top));
    // The top says it has children before this, while they are still unread; that is what lets a
    // view offer to open it.
    fetched(top);
    EXPECT_EQ(
        childNames(*model, top),
        (QStringList {"Home", "File System", "Projects", ".hidden", "notes.txt", "Zeta.txt"}));
    EXPECT_EQ(model->pathTextOf(model->index(0, 0, top)), home);
    EXPECT_EQ(model->pathTextOf(model->index(1, 0, top)), QStringLiteral("/"));
    // Names are read-only; every item can be dragged, folders take drops.
    const QModelIndex notes = model->index(4, 0, top);
    EXPECT_FALSE(model->flags(notes).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(model->flags(notes).testFlag(Qt::ItemIsDragEnabled));
    EXPECT_FALSE(model->flags(notes).testFlag(Qt::ItemIsDropEnabled));
    // Row 2 is "Projects", after "Home" and "File System"; row 4 above is "notes.txt", after
    // "Projects" and ".hidden".
    EXPECT_TRUE(model->flags(model->index(2, 0, top)).testFlag(Qt::ItemIsDropEnabled));
}

// One place on disk can lie below several nodes: the desktop is inside the home, and both are
// below "/". The lookup has to take the closest one, so "/Projects/deep" on the desktop is reached
// from the top itself and not by way of "Home" or "File System".
TEST_F(ShellTreeTest, PathsAreFoundThroughTheNodeThatShowsThem)
{
    struct Row
    {
        QString path;
        QStringList chain; // display names from the Desktop down
    };
    // The path with a slash at its end must lead to the same node as the one without.
    const Row rows[] = {
        {desktop, {"Desktop"}},
        {desktop + "/Projects/deep", {"Desktop", "Projects", "deep"}},
        {home + "/music", {"Desktop", "Home", "music"}},
        {home + "/music/", {"Desktop", "Home", "music"}},
        {"/", {"Desktop", "File System"}},
    };
    for (const Row &row : rows) {
        // Nothing has been fetched by the test, so the lookup itself has to read the folders on
        // the way down.
        QModelIndex index = model->indexForPath(QFile::encodeName(row.path));
        ASSERT_TRUE(index.isValid()) << row.path.toStdString();
        QStringList chain;
        // Walks up until the parent of the top, which is the invalid index, and so builds the
        // chain from its end.
        for (; index.isValid(); index = index.parent())
            chain.prepend(index.data().toString());
        EXPECT_EQ(chain, row.chain) << row.path.toStdString();
    }
    // A path that does not exist and one that is not absolute both give an invalid index, not the
    // nearest folder that does exist.
    EXPECT_FALSE(model->indexForPath(QFile::encodeName(home + "/missing")).isValid());
    EXPECT_FALSE(model->indexForPath("relative/path").isValid());
}

TEST_F(ShellTreeTest, ReadFoldersFollowChangesOnDisk)
{
    // The plain index may be kept over the waits because the changes happen inside "Projects" and
    // do not move its own row.
    const QModelIndex projects
        = fetched(model->indexForPath(QFile::encodeName(desktop + "/Projects")));
    EXPECT_EQ(childNames(*model, projects), QStringList {"deep"});
    touch(desktop + QStringLiteral("/Projects/added.txt"));
    EXPECT_TRUE(waitUntil([&] { return model->rowCount(projects) == 2; }));
    // By name alone "added.txt" would come before "deep"; the folder stays first because folders
    // precede files.
    EXPECT_EQ(childNames(*model, projects), (QStringList {"deep", "added.txt"}));
    ASSERT_TRUE(QDir(desktop + QStringLiteral("/Projects/deep")).removeRecursively());
    EXPECT_TRUE(waitUntil([&] { return model->rowCount(projects) == 1; }));
    EXPECT_EQ(childNames(*model, projects), QStringList {"added.txt"});
}

// Row and column -1 are Qt's way of saying that the drop is on the parent item itself, not between
// two of its children.
TEST_F(ShellTreeTest, DroppedFilesAreCopiedOrMovedIntoTheFolderUnderTheMouse)
{
    const QString source = temp.path() + QStringLiteral("/report.txt");
    touch(source, "payload");
    const QModelIndex projects = model->indexForPath(QFile::encodeName(desktop + "/Projects"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(source)});

    ASSERT_TRUE(model->canDropMimeData(&data, Qt::CopyAction, -1, -1, projects));
    model->dropMimeData(&data, Qt::CopyAction, -1, -1, projects);
    EXPECT_TRUE(QFile::exists(desktop + "/Projects/report.txt"));
    EXPECT_TRUE(QFile::exists(source));

    // The same name again: a second copy beside the first, nothing replaced.
    model->dropMimeData(&data, Qt::MoveAction, -1, -1, projects);
    // The number goes before the suffix, so "report.txt" becomes "report (2).txt" and keeps its
    // type. The source is gone because this second drop was a move.
    EXPECT_TRUE(QFile::exists(desktop + "/Projects/report (2).txt"));
    EXPECT_FALSE(QFile::exists(source));
    QFile moved(desktop + "/Projects/report (2).txt");
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    // Proves that the move carried the content along and did not just make an empty file under the
    // new name.
    EXPECT_EQ(moved.readAll(), QByteArray("payload"));

    // A file is no drop target.
    const QModelIndex notes = model->indexForPath(QFile::encodeName(desktop + "/notes.txt"));
    EXPECT_FALSE(model->canDropMimeData(&data, Qt::CopyAction, -1, -1, notes));
}

// Moving "Projects" into "Projects/deep" would put the folder below itself. The transfer answers
// with one error text for it and leaves the source as it was; an empty list means success.
TEST_F(ShellTreeTest, AFolderCannotBeDroppedIntoItself)
{
    const QString projects = desktop + QStringLiteral("/Projects");
    const QStringList errors
        = transferFiles({projects}, projects + QStringLiteral("/deep"), Qt::MoveAction);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(QDir(projects + QStringLiteral("/deep")).exists());

    // A folder copied elsewhere takes its content along.
    EXPECT_TRUE(
        transferFiles({projects}, home + QStringLiteral("/music"), Qt::CopyAction).isEmpty());
    EXPECT_TRUE(QDir(home + QStringLiteral("/music/Projects/deep")).exists());
}

TEST_F(ShellTreeTest, TreeSelectsByPathQuietlyAndReportsTheUsersChoice)
{
    // From here the fixture's pointer is null and no longer deletes the model, so the rest of the
    // test goes through shared.
    auto *shared = model.release();
    FolderTree tree(nullptr, shared);
    QSignalSpy selected(&tree, &FolderTree::folderSelected);
    EXPECT_FALSE(tree.selectedPath().has_value());
    EXPECT_TRUE(tree.isExpanded(shared->desktopIndex()));

    const QByteArray music = QFile::encodeName(home + QStringLiteral("/music"));
    EXPECT_TRUE(tree.selectPath(music));
    EXPECT_EQ(tree.selectedPath(), music);
    // Selecting by path is done by the program, so it must stay silent; a signal here would look
    // like a choice made by the user.
    EXPECT_EQ(selected.count(), 0);
    // A path that cannot be found returns false and leaves the earlier selection alone.
    EXPECT_FALSE(tree.selectPath(QFile::encodeName(home + QStringLiteral("/nowhere"))));
    EXPECT_EQ(tree.selectedPath(), music);

    tree.setCurrentIndex(shared->desktopIndex()); // as a click does
    ASSERT_EQ(selected.count(), 1);
    // The signal carries the path as encoded bytes, the same form that selectPath takes.
    EXPECT_EQ(selected.at(0).at(0).toByteArray(), QFile::encodeName(desktop));

    EXPECT_EQ(tree.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(tree.contextMenuPolicy(), Qt::PreventContextMenu);
    // In milliseconds: how long a drag has to rest on a closed folder before it opens.
    EXPECT_EQ(tree.autoExpandDelay(), 2000);
    EXPECT_EQ(tree.indentation(), 19);
    EXPECT_FALSE(tree.rootIsDecorated());
}

TEST_F(ShellTreeTest, SelectedFolderDeletedLeavesNoRowHighlightedAndReportsNothing)
{
    // Gives the deleted folder a neighbour of the same kind, to which the selection could slip.
    ASSERT_TRUE(QDir().mkpath(desktop + QStringLiteral("/Projects2")));
    auto *shared = model.release();
    FolderTree tree(nullptr, shared);
    QSignalSpy selected(&tree, &FolderTree::folderSelected);
    const QString projects = desktop + QStringLiteral("/Projects");
    ASSERT_TRUE(tree.selectPath(QFile::encodeName(projects)));
    ASSERT_TRUE(QDir(projects).removeRecursively());
    // This tree is never shown, so its model is not watching the disk and has to be told to read
    // again.
    shared->refresh(shared->desktopIndex());
    // Qt would keep one row selected by moving to the neighbour, "Projects2": nobody picked it.
    EXPECT_FALSE(tree.selectedPath().has_value()) << tree.selectedPath()->toStdString();
    EXPECT_EQ(selected.count(), 0);
    EXPECT_FALSE(tree.currentIndex().isValid());
}

// Compares what stands at the top edge before and after a change further up, both by path and by
// pixel. Row numbers would not do, since they shift with the very changes made here.
TEST_F(ShellTreeTest, RowsOnScreenStayWhenEntriesAboveThemComeAndGo)
{
    // Padding to two digits gives f00 to f29, so the order by name is also the order by number.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(QDir().mkpath(
            desktop + QStringLiteral("/Projects/deep/f%1").arg(i, 2, 10, QLatin1Char('0'))));
    auto *shared = model.release();
    FolderTree tree(nullptr, shared);
    // Low enough to show only a few rows, so that the list has to scroll.
    tree.resize(300, 87);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    // Open the folders down to a long list and look at its middle.
    ASSERT_TRUE(tree.selectPath(QFile::encodeName(desktop + QStringLiteral("/Projects/deep/f20"))));
    // Lets the view finish its layout and scrolling before positions are read from it.
    QApplication::processEvents();
    const QModelIndex top = tree.indexAt(QPoint(1, 1));
    ASSERT_TRUE(top.isValid());
    const QString topPath = shared->pathTextOf(top);
    const int topY = tree.visualRect(top).top();
    // If the top row were not inside "deep", the two changes below would not both lie above it and
    // the test would prove nothing.
    ASSERT_TRUE(topPath.contains(QLatin1String("/deep/f"))) << topPath.toStdString();

    // Entries above the view: one more in the desktop folder, then one less in "deep".
    auto stillInPlace = [&](const char *after) {
        QApplication::processEvents();
        const QModelIndex nowTop = tree.indexAt(QPoint(1, 1));
        EXPECT_EQ(shared->pathTextOf(nowTop).toStdString(), topPath.toStdString()) << after;
        EXPECT_EQ(tree.visualRect(nowTop).top(), topY) << after;
    };
    // Sorts before "Projects", so everything from there down moves by one row.
    ASSERT_TRUE(QDir().mkpath(desktop + QStringLiteral("/Aardvark")));
    shared->refresh(shared->desktopIndex());
    stillInPlace("an entry more above");
    ASSERT_TRUE(QDir().rmdir(desktop + QStringLiteral("/Projects/deep/f00")));
    shared->refresh(
        shared->indexForPath(QFile::encodeName(desktop + QStringLiteral("/Projects/deep"))));
    stillInPlace("an entry less above");
}

// The tree escaped only line breaks and tabs: a carriage return, an escape sequence or a Unicode
// line separator in a name reached the view raw, where it can make one entry look like another.
TEST_F(ShellTreeTest, TreeShowedControlCharactersOtherThanLineBreaksAndTabsRaw)
{
    const QString odd = desktop + QStringLiteral("/Projects/deep");
    // In the esc name the "[" ends the hexadecimal escape, which would otherwise take in further
    // hex digits.
    for (const QString &name :
         {QStringLiteral("cr\rname"), QStringLiteral("esc\x1b[31mred"),
          QStringLiteral("line\nbreak"), QStringLiteral("ls") + QChar(0x2028)})
        touch(odd + QLatin1Char('/') + name);
    const QModelIndex top = fetched(model->desktopIndex());
    const QModelIndex projects = fetched(model->index(2, 0, top));
    ASSERT_EQ(projects.data().toString(), QStringLiteral("Projects"));
    const QModelIndex deep = fetched(model->index(0, 0, projects));
    QStringList names = childNames(*model, deep);
    // Sorted here because only the spelling matters, not the order of the rows.
    names.sort();
    EXPECT_EQ(names, (QStringList {"cr\\rname", "esc\\x1b[31mred", "line\\nbreak", "ls\\u2028"}));
}

// A busy folder shown in the tree (a downloads folder beside the watched one) is read a few
// times a second at most, not at every file made in it; every change is still shown.
TEST_F(ShellTreeTest, ABusyFolderIsReadAFewTimesASecondNotAtEveryChange)
{
    const QModelIndex projects
        = fetched(model->indexForPath(QFile::encodeName(desktop + "/Projects")));
    // The counter runs on from earlier reads, so only the difference counts.
    const qint64 before = model->foldersRead();
    const int files = 60;
    for (int i = 0; i < files; ++i) {
        touch(desktop + QStringLiteral("/Projects/f%1").arg(i));
        // Each change reaches the model on its own, as in a folder that keeps changing.
        QTest::qWait(10);
    }
    // The 60 new files and the folder "deep" make 61 rows.
    EXPECT_TRUE(waitUntil([&] { return model->rowCount(projects) == files + 1; }));
    const qint64 reads = model->foldersRead() - before;
    // At least one read shows that the counter moves at all; a read at every change would come to
    // about 60, far above the limit of 8.
    EXPECT_GE(reads, 1);
    EXPECT_LE(reads, 8) << "read at every change";
    // A folder made is shown as the first row.
    ASSERT_TRUE(QDir().mkdir(desktop + QStringLiteral("/Projects/aNew")));
    EXPECT_TRUE(waitUntil([&] { return model->rowCount(projects) == files + 2; }));
    // It is a folder and its name sorts before "deep", so it precedes both that and the files.
    EXPECT_EQ(model->index(0, 0, projects).data().toString(), "aNew");
}

// While the tree cannot be seen (its window in the tray), changes cost no read; shown again, it
// is caught up at once.
TEST_F(ShellTreeTest, HiddenTreeReadsNothingAndCatchesUpWhenShown)
{
    auto *shared = model.release();
    FolderTree tree(nullptr, shared);
    EXPECT_FALSE(shared->watching()) << "never shown yet";
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    EXPECT_TRUE(shared->watching());
    // Selecting "deep" makes the model read "Projects" on the way, so there is a read folder that
    // can fall behind.
    ASSERT_TRUE(tree.selectPath(QFile::encodeName(desktop + "/Projects/deep")));
    const QModelIndex projects = shared->indexForPath(QFile::encodeName(desktop + "/Projects"));
    ASSERT_EQ(shared->rowCount(projects), 1);

    tree.hide();
    EXPECT_FALSE(shared->watching());
    const qint64 before = shared->foldersRead();
    for (int i = 0; i < 20; ++i) {
        touch(desktop + QStringLiteral("/Projects/f%1").arg(i));
        QTest::qWait(10);
    }
    // Twice the gathering time, so that a read merely put off would have happened by now.
    QTest::qWait(2 * ShellTreeModel::GatherMs);
    EXPECT_EQ(shared->foldersRead(), before);
    EXPECT_EQ(shared->rowCount(projects), 1);

    tree.show();
    // No wait before this check: the read has to be done within show(). "deep" and the 20 files
    // make 21 rows.
    EXPECT_EQ(shared->rowCount(projects), 21) << "caught up as it is shown";
    touch(desktop + QStringLiteral("/Projects/later"));
    // The 22nd row arrives without a refresh, which shows that watching has started again.
    EXPECT_TRUE(waitUntil([&] { return shared->rowCount(projects) == 22; }));
}
