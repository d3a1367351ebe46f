#include "base/Paths.h"

#include "TestUtil.h"

#include <QDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace dirvane::base;

TEST(Paths, JoinParentAndUnderByName)
{
    // One slash ends up between the parts whether or not the folder already ends in one, so "/a"
    // and "/a/" both give "/a/b" and the root does not give "//b". Bytes that are not UTF-8 and
    // line breaks pass through unchanged.
    const struct
    {
        QByteArray folder, name, joined;
    } joins[] = {
        {"/a", "b", "/a/b"},
        {"/a/", "b", "/a/b"},
        {"/", "b", "/b"},
        {"/a", "b/c", "/a/b/c"},
        {"/a", "n\xff\n", "/a/n\xff\n"},
    };
    for (const auto &c : joins)
        EXPECT_EQ(joinPath(c.folder, c.name), c.joined)
            << c.folder.constData() << " + " << c.name.constData();

    // Climbing ends: "/a" leads to "/", and "/" leads to an empty result. A bare name has no
    // parent either.
    const struct
    {
        QByteArray path, parent;
    } parents[] = {
        {"/a/b/c", "/a/b"}, {"/a", "/"}, {"/", ""}, {"name", ""}, {"a/b", "a"},
    };
    for (const auto &c : parents)
        EXPECT_EQ(parentFolder(c.path), c.parent) << c.path.constData();

    // The match has to end at a slash: "/a/bc" begins with the text "/a/b" but is a sibling, not a
    // child. A folder counts as being under itself.
    const struct
    {
        QByteArray path, folder;
        bool under;
    } unders[] = {
        {"/a/b", "/a/b", true},   {"/a/b/c/d", "/a/b", true}, {"/a/b/c", "/a/b/", true},
        {"/a/bc", "/a/b", false}, {"/a", "/a/b", false},      {"/anything", "/", true},
        {"/", "/", true},         {"relative", "/", false},
    };
    for (const auto &c : unders)
        EXPECT_EQ(isUnderFolder(c.path, c.folder), c.under)
            << c.path.constData() << " under " << c.folder.constData();
}

namespace {

// A real folder with a subfolder, a file, a link to the subfolder and a link to nothing; the
// working folder is restored afterwards.
class PathsOnDisk : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The temporary folder may itself lie behind a link: what resolve returns is the target.
        root = QFile::encodeName(QDir(dir.path()).canonicalPath());
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(root + "/sub/deeper")));
        QFile file(QFile::decodeName(root + "/file"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The target is relative, so it is looked up from root, where the link lies, whatever the
        // working folder is.
        ASSERT_EQ(::symlink("sub", (root + "/link").constData()), 0);
        ASSERT_EQ(::symlink("nowhere", (root + "/dangling").constData()), 0);
        // Taken before a test body calls chdir; afterwards the starting folder could no longer be
        // asked for.
        saved = currentFolder();
        ASSERT_FALSE(saved.isEmpty());
    }
    // One test deletes the folder it stands in. Without this step the next SetUp would find no
    // working folder and fail on its check of saved.
    void TearDown() override { ASSERT_EQ(::chdir(saved.constData()), 0); }

    dirvane::test::ScratchDir dir;
    QByteArray root;
    QByteArray saved;
};

} // namespace

TEST_F(PathsOnDisk, ResolveFollowsLinksAsFarAsThePathExists)
{
    // The rows without a leading slash, and the empty path, are resolved from here.
    ASSERT_EQ(::chdir(root.constData()), 0);
    const struct
    {
        QByteArray path, resolved;
    } cases[] = {
        {root + "/sub", root + "/sub"},
        {root + "/sub/", root + "/sub"},
        {root + "/sub/./deeper/..", root + "/sub"},
        {root + "//sub///deeper", root + "/sub/deeper"},
        {root + "/link/deeper", root + "/sub/deeper"},
        {root + "/link/missing/log.txt", root + "/sub/missing/log.txt"},
        {root + "/missing/../sub", root + "/sub"},
        {root + "/missing/..", root},
        // Past the first missing part the rest is folded by name: nothing there can be looked at.
        {root + "/missing/../link", root + "/link"},
        {root + "/dangling/x", root + "/dangling/x"},
        {root + "/file/x", root + "/file/x"},
        {"sub/deeper", root + "/sub/deeper"},
        {"link", root + "/sub"},
        {"missing", root + "/missing"},
        {".", root},
        {"", root},
        {"/..", "/"},
        {"/../..", "/"},
        {QByteArray("/tmp\0/x", 7), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(resolvePath(c.path), c.resolved) << c.path.constData();
}

// The three ways a path is made whole, side by side: by name alone (links kept as spelled), the
// last name's links followed, every link followed.
TEST_F(PathsOnDisk, AbsoluteByNameFinalTargetAndResolvedDifferOnlyWhereLinksAre)
{
    ASSERT_EQ(::chdir(root.constData()), 0);
    ASSERT_EQ(::symlink("link", (root + "/sub/up").constData()), 0); // a relative, dangling one
    ASSERT_EQ(::symlink((root + "/link").constData(), (root + "/chain").constData()), 0);
    ASSERT_EQ(::symlink("loop", (root + "/loop").constData()), 0);
    const struct
    {
        QByteArray path, absolute, finalTarget;
    } cases[] = {
        {root + "/link", root + "/link", root + "/sub"},
        {root + "/chain", root + "/chain", root + "/sub"},
        {root + "/link/deeper/..", root + "/link", root + "/link/deeper/.."},
        {"link", root + "/link", "sub"},
        {root + "/sub/up", root + "/sub/up", root + "/sub/link"},
        {root + "/file", root + "/file", root + "/file"},
        {root + "/missing", root + "/missing", root + "/missing"},
        {root + "/loop", root + "/loop", root + "/loop"},
        {"./sub//deeper/", root + "/sub/deeper", "./sub//deeper/"},
        {"/..", "/", "/.."},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(absolutePath(c.path), c.absolute) << c.path.constData();
        EXPECT_EQ(finalLinkTarget(c.path), c.finalTarget) << c.path.constData();
    }
    // A working folder that cannot be named leaves a relative path nothing to stand on.
    ASSERT_EQ(::chdir((root + "/sub/deeper").constData()), 0);
    ASSERT_EQ(::rmdir((root + "/sub/deeper").constData()), 0);
    EXPECT_EQ(absolutePath("x"), QByteArray());
    EXPECT_EQ(absolutePath(root + "/x"), root + "/x");
}

TEST_F(PathsOnDisk, IsDirectoryFollowsLinksAndRefusesWhatNamesNoFolder)
{
    // A link is judged by its target, so the link to nothing is no directory. The last row gives
    // its length because a plain literal would end at the null byte.
    const struct
    {
        QByteArray path;
        bool directory;
    } cases[] = {
        {root + "/sub", true},
        {root + "/link", true},
        {root + "/file", false},
        {root + "/dangling", false},
        {root + "/missing", false},
        {"", false},
        // The system would see only root + "/sub".
        {root + "/sub" + QByteArray("\0/file", 6), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isDirectory(c.path), c.directory) << c.path.constData();
}

TEST_F(PathsOnDisk, AWorkingFolderThatIsGoneCannotBeNamedNorResolvedFrom)
{
    ASSERT_EQ(::chdir((root + "/sub/deeper").constData()), 0);
    // Shows that the name was available before the removal, so the empty result below comes from
    // the removal.
    EXPECT_EQ(currentFolder(), root + "/sub/deeper");
    ASSERT_EQ(::rmdir((root + "/sub/deeper").constData()), 0);
    EXPECT_EQ(currentFolder(), QByteArray());
    EXPECT_EQ(resolvePath("log.txt"), QByteArray());
    // An absolute path does not need the working folder.
    EXPECT_EQ(resolvePath(root + "/sub"), root + "/sub");
}
