/*
 * Checks TShellItem, the lookup of the desktop folder and the computing of file attributes against
 * real entries in temporary folders. Attribute bits reach an item through a replaceable reader:
 * some tests swap in a lambda with fixed bits and a counter, and an empty function takes it out
 * again. The other tests set up the facts on disk instead, through modes, links, sizes, times and
 * extended attributes. An item settles its kind from the file system early but fetches its details
 * when they are first asked for, so the order of calls matters in several tests. Cases that need a
 * privilege or a file system feature skip themselves where it is missing.
 */
#include "watch/ShellItem.h"

#include "TestUtil.h"
#include "WatchTestEnv.h"
#include "watch/FileAttributes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace dirvane::watch;

namespace {

// A temporary folder with helpers that create entries in it and return their paths as bytes.
class Scratch
{
public:
    // Canonical, so a temporary directory reached through a symbolic link still yields one
    // resolved spelling, and the path comparisons in the tests don't depend on where it lives.
    QByteArray root() const { return QFile::encodeName(QDir(m_dir.path()).canonicalPath()); }

    // Created through the bytes of its name, which need not be valid in the locale.
    QByteArray file(const QByteArray &name, const QByteArray &content = "x") const
    {
        const QByteArray path = root() + '/' + name;
        // An existing file of that name is emptied first. Mode 0644 keeps the owner's write bit,
        // which the cases that expect FILE_ATTRIBUTE_NORMAL rely on.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            // Empty content writes zero bytes and passes this check, which gives LargeFileSize the
            // empty file it then extends.
            if (::write(fd, content.constData(), size_t(content.size())) != content.size())
                ADD_FAILURE() << "short write to " << path.toStdString();
            ::close(fd);
        }
        return path;
    }

    // Missing parents are created too. Unlike file(), the name passes through decodeName(), so it
    // has to survive the conversion to a QString and back.
    QByteArray folder(const QByteArray &name) const
    {
        const QByteArray path = root() + '/' + name;
        QDir().mkpath(QFile::decodeName(path));
        return path;
    }

private:
    dirvane::test::ScratchDir m_dir;
};

// Hands out fixed attribute bits and counts the questions asked.
class InjectedAttributes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The lambda captures the fixture, not the value of bits, so a test may change bits at any
        // time and the next question sees the new value.
        setFileAttributeReader([this](const QByteArray &) {
            ++reads;
            return bits;
        });
    }
    // The installed reader points into this fixture, so it must be gone before the fixture is
    // destroyed, or a later test would call into a dead object.
    void TearDown() override { setFileAttributeReader({}); }

    uint32_t bits = 0;
    int reads = 0;
    Scratch scratch;
};

} // namespace

// An item without a list answers everything from nothing. The reader offers the hidden bit, so an
// unwanted lookup would show twice: as a letter in AttributesText() and in the count.
TEST(ShellItem, WithoutAListIsEmpty)
{
    int reads = 0;
    setFileAttributeReader([&](const QByteArray &) {
        ++reads;
        return uint32_t(FILE_ATTRIBUTE_HIDDEN);
    });
    TShellItem item;
    EXPECT_FALSE(item.ItemIdList().has_value());
    EXPECT_TRUE(item.Path().isEmpty());
    EXPECT_TRUE(item.DisplayName().isEmpty());
    EXPECT_FALSE(item.IsFileSystem());
    EXPECT_FALSE(item.IsFolder());
    EXPECT_FALSE(item.IsFile());
    EXPECT_FALSE(item.IsDesktop());
    EXPECT_EQ(item.IconIndex(), -1);
    EXPECT_TRUE(item.AttributesText().isEmpty());
    // -1 means there is no object to measure. It differs from 0, which a folder or a file that
    // vanished after construction reports.
    EXPECT_EQ(item.Size(), -1);
    EXPECT_FALSE(item.Modified().isValid());
    EXPECT_EQ(reads, 0);
    // The lambda refers to a local variable, so it has to be removed before the test returns. The
    // checks above are EXPECT, not ASSERT, so a failure among them still reaches this line.
    setFileAttributeReader({});
}

// A link to a folder counts as a folder, so links are followed. A path where nothing exists is
// neither file nor folder, yet it keeps its path, list, parent and last name.
TEST(ShellItem, KindOfObjectFollowsTheFileSystem)
{
    Scratch s;
    const QByteArray file = s.file("f.txt");
    const QByteArray dir = s.folder("d");
    const QByteArray gone = s.root() + "/gone.txt";
    const QByteArray linkToDir = s.root() + "/link";
    ASSERT_EQ(::symlink(dir.constData(), linkToDir.constData()), 0);

    struct Row
    {
        QByteArray path;
        bool fileSystem, folder, isFile;
        QString parent;
    };
    for (const Row &r : {Row {file, true, false, true, QFile::decodeName(s.root())},
                         Row {dir, true, true, false, QFile::decodeName(s.root())},
                         Row {linkToDir, true, true, false, QFile::decodeName(s.root())},
                         Row {gone, false, false, false, QFile::decodeName(s.root())}}) {
        TShellItem item(r.path);
        SCOPED_TRACE(r.path.toStdString());
        EXPECT_EQ(item.IsFileSystem(), r.fileSystem);
        EXPECT_EQ(item.IsFolder(), r.folder);
        EXPECT_EQ(item.IsFile(), r.isFile);
        EXPECT_FALSE(item.IsDesktop());
        EXPECT_EQ(item.Path(), QFile::decodeName(r.path));
        EXPECT_EQ(item.ItemIdList(), IdList(r.path));
        EXPECT_EQ(QFile::decodeName(item.ParentFolder()), r.parent);
        // The last item is the bytes after the final slash: a path ending in "/f.txt" gives
        // "f.txt".
        EXPECT_EQ(item.LastItemId(), r.path.mid(r.path.lastIndexOf('/') + 1));
    }
}

TEST(ShellItem, RawNameBytesStayInTheList)
{
    Scratch s;
    // The byte 0xE9 followed by a dot is no valid UTF-8 sequence, so a trip through QString could
    // lose it. The list and the last item are therefore compared as bytes, and Path() against the
    // same decoding.
    const QByteArray path = s.file(QByteArray("caf\xe9.txt")); // Latin-1, not UTF-8
    TShellItem item(path);
    EXPECT_TRUE(item.IsFile());
    EXPECT_EQ(*item.ItemIdList(), path);
    EXPECT_EQ(item.LastItemId(), QByteArray("caf\xe9.txt"));
    EXPECT_EQ(item.Path(), QFile::decodeName(path));
}

struct NameCase
{
    const char *name;
    QByteArray belowHome; // "/" for the root; "@home" for the home itself
    QString displayName;
    bool isDesktop;
};

class DisplayNameTable : public ::testing::TestWithParam<NameCase>
{
};

// The configured desktop folder is shown as "Desktop" whatever its name on disk, here
// "Schreibtisch". Because that folder exists, the home itself is "Home" and not the desktop.
TEST_P(DisplayNameTable, NamesAsAFileManagerShowsThem)
{
    const NameCase &c = GetParam();
    dirvane::test::TemporaryHome home;
    home.makeFolder("Schreibtisch");
    home.makeFolder("Notes on Linux");
    home.makeFolder("plain");
    home.writeUserDirs("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    // "nothing.txt" is never created, so its row shows that a missing path is still named by its
    // last part.
    const QByteArray path = c.belowHome == "/" ? QByteArray("/")
        : c.belowHome == "@home"               ? home.path()
                                               : home.path() + '/' + c.belowHome;
    TShellItem item(path);
    EXPECT_EQ(item.DisplayName(), c.displayName);
    EXPECT_EQ(item.IsDesktop(), c.isDesktop);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DisplayNameTable,
    ::testing::Values(NameCase {"Root", "/", "File System", false},
                      NameCase {"Home", "@home", "Home", false},
                      NameCase {"Desktop", "Schreibtisch", "Desktop", true},
                      NameCase {"Folder", "plain", "plain", false},
                      NameCase {"LocalNameWithOn", "Notes on Linux", "Notes on Linux", false},
                      NameCase {"MissingFile", "nothing.txt", "nothing.txt", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Each step changes the same home and asks again, so an answer kept from an earlier call would
// fail here. The sources are added from the weakest to the strongest.
TEST(DesktopFolder, ComesFromUserDirsThenDesktopThenHome)
{
    dirvane::test::TemporaryHome home;
    EXPECT_EQ(desktopFolderPath(), home.path());

    home.makeFolder("Desktop");
    EXPECT_EQ(desktopFolderPath(), home.path() + "/Desktop");

    home.makeFolder("Bureau");
    // The desktop entry stands second, so the lookup has to get past entries with other keys.
    home.writeUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    EXPECT_EQ(desktopFolderPath(), home.path() + "/Bureau");

    // A configured folder that does not exist is passed over.
    home.writeUserDirs("XDG_DESKTOP_DIR=\"$HOME/Missing\"\n");
    EXPECT_EQ(desktopFolderPath(), home.path() + "/Desktop");

    // The configured folder is still the missing one at this point, so the item is built on the
    // fallback "Desktop" folder and must be recognised as the desktop all the same.
    TShellItem desktop(desktopFolderPath());
    EXPECT_TRUE(desktop.IsDesktop());
    EXPECT_EQ(desktop.DisplayName(), QStringLiteral("Desktop"));
}

// With no configuration and no "Desktop" folder the home takes both roles, and the name "Desktop"
// wins over "Home".
TEST(DesktopFolder, HomeIsTheDesktopWhenThereIsNoDesktopFolder)
{
    dirvane::test::TemporaryHome home;
    TShellItem item(home.path());
    EXPECT_TRUE(item.IsDesktop());
    EXPECT_EQ(item.DisplayName(), QStringLiteral("Desktop"));
}

// ---------------------------------------------------------------------------------------------
// Details.

struct LetterCase
{
    const char *name;
    uint32_t bits;
    QString letters;
};

// The parameter comes in through WithParamInterface because InjectedAttributes already derives
// from ::testing::Test; TestWithParam would add a second Test base.
class AttributeLetters : public InjectedAttributes, public ::testing::WithParamInterface<LetterCase>
{
};

// The order of the letters is fixed and doesn't follow the order or value of the bits: archive,
// read-only and hidden give "HRA". The normal bit has no letter, but FileAttributes() still
// returns it unchanged.
TEST_P(AttributeLetters, InTheOrderHSRCA)
{
    bits = GetParam().bits;
    TShellItem item(scratch.file("f"));
    EXPECT_EQ(item.AttributesText(), GetParam().letters);
    EXPECT_EQ(item.FileAttributes(), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, AttributeLetters,
    ::testing::Values(
        LetterCase {"None", 0, ""}, LetterCase {"Normal", FILE_ATTRIBUTE_NORMAL, ""},
        LetterCase {"HiddenReadOnlyArchive",
                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
                    "HRA"},
        LetterCase {"All",
                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_READONLY
                        | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN,
                    "HSRCA"},
        LetterCase {"SystemCompressed", FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SYSTEM, "SC"},
        LetterCase {"ArchiveOnly", FILE_ATTRIBUTE_ARCHIVE, "A"}),
    [](const auto &info) { return std::string(info.param.name); });

// The first detail asked for triggers the one read, and the later ones are served from what it
// stored.
TEST_F(InjectedAttributes, DetailsAreReadOnceAndNeverForVirtualObjects)
{
    bits = FILE_ATTRIBUTE_HIDDEN;
    TShellItem item(scratch.file("f"));
    item.AttributesText();
    item.Size();
    item.Modified();
    item.DosDateTime();
    // Changing the bits now must have no effect: the item keeps its "H" and the count stays at 1.
    bits = FILE_ATTRIBUTE_READONLY;
    EXPECT_EQ(item.AttributesText(), QStringLiteral("H"));
    EXPECT_EQ(reads, 1);

    // For a path that doesn't exist the reader is not asked at all, even when the letters are
    // requested twice, so the count stays where the first item left it.
    TShellItem missing(scratch.root() + "/missing");
    EXPECT_TRUE(missing.AttributesText().isEmpty());
    EXPECT_TRUE(missing.AttributesText().isEmpty());
    EXPECT_EQ(missing.Size(), -1);
    EXPECT_EQ(reads, 1);
}

// The kind first comes from the file system, which sees a plain file of 100 bytes. Once the
// details are loaded, the directory bit overrules it.
TEST_F(InjectedAttributes, DirectoryBitMakesAFolderOfSizeZero)
{
    bits = FILE_ATTRIBUTE_DIRECTORY;
    TShellItem item(scratch.file("f", QByteArray(100, 'x')));
    EXPECT_TRUE(item.IsFile());
    // This call loads the details, so the same question about the kind has a different answer
    // before and after it.
    EXPECT_EQ(item.Size(), 0);
    EXPECT_TRUE(item.IsFolder());
    EXPECT_FALSE(item.IsFile());
}

// INVALID_FILE_ATTRIBUTES has all bits set, so testing it bit by bit would yield "HSRCA" and a
// folder of size 0. The size of 5 shows that the directory bit is not taken from it either.
TEST_F(InjectedAttributes, UnreadableAttributesGiveNoLettersRatherThanAll)
{
    bits = INVALID_FILE_ATTRIBUTES;
    TShellItem item(scratch.file("f", "12345"));
    EXPECT_TRUE(item.AttributesText().isEmpty());
    EXPECT_EQ(item.Size(), 5);
}

// The 5000 bytes inside the folder must not count towards its size, and the directory bit adds no
// letter.
TEST(ShellItemDetails, FolderHasSizeZeroAndTheDirectoryBit)
{
    Scratch s;
    const QByteArray dir = s.folder("d");
    s.file("d/content", QByteArray(5000, 'x'));
    TShellItem item(dir);
    EXPECT_EQ(item.Size(), 0);
    EXPECT_TRUE(item.IsFolder());
    EXPECT_TRUE(item.FileAttributes() & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(item.AttributesText().isEmpty());
}

// The item is built while the file exists and asks for details after it is gone. The size is then
// 0, not the -1 of a path that was already missing at construction.
TEST(ShellItemDetails, FileThatVanishedAfterConstructionHasSizeZeroAndNoDetails)
{
    Scratch s;
    const QByteArray file = s.file("f", "content");
    TShellItem item(file);
    ASSERT_EQ(::unlink(file.constData()), 0);
    EXPECT_EQ(item.Size(), 0);
    EXPECT_TRUE(item.AttributesText().isEmpty());
    EXPECT_EQ(item.DosDateTime(), 0u);
    EXPECT_FALSE(item.Modified().isValid());
}

struct SizeCase
{
    const char *name;
    int64_t size;
    int32_t reported;
};

class LargeFileSize : public ::testing::TestWithParam<SizeCase>
{
};

// The size is cut to 32 bits and read as signed, so it repeats every 4 GiB: 5 GiB leaves 1 GiB,
// exactly 4 GiB leaves 0, and 3 GiB has the top bit set and comes out as 3 - 4 = -1 GiB.
TEST_P(LargeFileSize, ReportsTheLow32Bits)
{
    Scratch s;
    const QByteArray path = s.file("sparse", "");
    // A sparse file: the size without the disk space.
    ASSERT_EQ(::truncate(path.constData(), off_t(GetParam().size)), 0);
    TShellItem item(path);
    EXPECT_EQ(item.Size(), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFileSize,
                         ::testing::Values(SizeCase {"Empty", 0, 0}, SizeCase {"Small", 1234, 1234},
                                           SizeCase {"FiveGiB", int64_t(5) << 30, int32_t(1) << 30},
                                           SizeCase {"FourGiB", int64_t(4) << 30, 0},
                                           SizeCase {"ThreeGiBWrapsNegative", int64_t(3) << 30,
                                                     -(int32_t(1) << 30)}),
                         [](const auto &info) { return std::string(info.param.name); });

struct TimeCase
{
    const char *name;
    QDateTime written; // local time
    // The date sits in the high 16 bits and the time in the low 16. Years count from 1980, so 2021
    // gives 41, and seconds are halved: 9 is stored as 4 and reads back as 8. A time without a DOS
    // form gives 0.
    uint32_t dos;
    QDateTime modified;
};

class ModifiedTime : public ::testing::TestWithParam<TimeCase>
{
};

TEST_P(ModifiedTime, IsTheLocalLastWriteInDosForm)
{
    const TimeCase &c = GetParam();
    Scratch s;
    const QByteArray path = s.file("f");
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(c.written.toSecsSinceEpoch());
    // The fraction is cleared because the case before 1980 expects the time in full, where stray
    // milliseconds would break the comparison.
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    TShellItem item(path);
    EXPECT_EQ(item.DosDateTime(), c.dos);
    EXPECT_EQ(item.Modified(), c.modified);
}

INSTANTIATE_TEST_SUITE_P(
    Times, ModifiedTime,
    ::testing::Values(
        // 2021-03-04 05:06:08: date (41<<9 | 3<<5 | 4), time (5<<11 | 6<<5 | 4).
        TimeCase {"EvenSecond", QDateTime(QDate(2021, 3, 4), QTime(5, 6, 8)),
                  (41u << 9 | 3u << 5 | 4u) << 16 | (5u << 11 | 6u << 5 | 4u),
                  QDateTime(QDate(2021, 3, 4), QTime(5, 6, 8))},
        // DOS keeps seconds in steps of two.
        TimeCase {"OddSecond", QDateTime(QDate(2021, 3, 4), QTime(5, 6, 9)),
                  (41u << 9 | 3u << 5 | 4u) << 16 | (5u << 11 | 6u << 5 | 4u),
                  QDateTime(QDate(2021, 3, 4), QTime(5, 6, 8))},
        // Before 1980 DOS has no form: the full local time is kept.
        TimeCase {"Before1980", QDateTime(QDate(1975, 6, 1), QTime(12, 0, 1)), 0,
                  QDateTime(QDate(1975, 6, 1), QTime(12, 0, 1))}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The attributes of real files.

TEST(FileAttributes, ComputedFromLinuxFacts)
{
    // These rows need the real reader, so tests that install their own have to remove it when they
    // end.
    Scratch s;
    const QByteArray plain = s.file("plain.txt");
    const QByteArray dotFile = s.file(".hidden");
    const QByteArray readOnly = s.file("ro.txt");
    ASSERT_EQ(::chmod(readOnly.constData(), 0444), 0);
    const QByteArray dotFolder = s.folder(".config");
    const QByteArray folder = s.folder("dir");
    // The link's own mode plays no part: read-only can come only from the file it points to.
    const QByteArray readOnlyLink = s.root() + "/link-to-ro";
    ASSERT_EQ(::symlink(readOnly.constData(), readOnlyLink.constData()), 0);
    const QByteArray dangling = s.root() + "/dangling";
    // The link exists although its target doesn't, so it gets the normal bit, while a path with no
    // entry at all gives INVALID_FILE_ATTRIBUTES.
    ASSERT_EQ(::symlink("/nonexistent/target", dangling.constData()), 0);

    struct Row
    {
        QByteArray path;
        uint32_t expected;
    };
    // The normal bit appears only where no other bit applies, so it is never combined. An empty
    // path is treated like a missing one.
    for (const Row &r :
         {Row {plain, FILE_ATTRIBUTE_NORMAL}, Row {dotFile, FILE_ATTRIBUTE_HIDDEN},
          Row {readOnly, FILE_ATTRIBUTE_READONLY},
          Row {dotFolder, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY},
          Row {folder, FILE_ATTRIBUTE_DIRECTORY}, Row {readOnlyLink, FILE_ATTRIBUTE_READONLY},
          Row {dangling, FILE_ATTRIBUTE_NORMAL},
          Row {s.root() + "/missing", INVALID_FILE_ATTRIBUTES},
          Row {QByteArray(), INVALID_FILE_ATTRIBUTES}}) {
        EXPECT_EQ(fileAttributes(r.path), r.expected) << r.path.toStdString();
    }

    TShellItem hidden(dotFile);
    EXPECT_EQ(hidden.AttributesText(), QStringLiteral("H"));
    TShellItem ro(readOnly);
    EXPECT_EQ(ro.AttributesText(), QStringLiteral("R"));
    TShellItem normal(plain);
    EXPECT_TRUE(normal.AttributesText().isEmpty());
}

TEST(FileAttributes, NeverBlocksOnAFifo)
{
    Scratch s;
    const QByteArray fifo = s.root() + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
    // Opening a FIFO without a writer would wait forever; the test would time out.
    EXPECT_EQ(fileAttributes(fifo), uint32_t(FILE_ATTRIBUTE_NORMAL));
    // The item takes its own way to the attributes, so it must not block either. A FIFO exists and
    // is no folder, which makes it a file here.
    TShellItem item(fifo);
    EXPECT_TRUE(item.IsFile());
    EXPECT_TRUE(item.AttributesText().isEmpty());
}

// The mode stays 0644, so the read-only bit can come only from the immutable flag.
TEST(FileAttributes, ImmutableFlagMeansReadOnly)
{
    Scratch s;
    const QByteArray path = s.file("locked");
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int flags = 0;
    // The current flags are read first and one bit is added, so the others the file system set are
    // kept. If either call fails, the test is skipped.
    bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
        flags |= FS_IMMUTABLE_FL;
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!set) {
        ::close(fd);
        GTEST_SKIP() << "setting the immutable flag needs CAP_LINUX_IMMUTABLE and ext4-like flags";
    }
    const uint32_t bits = fileAttributes(path);
    // The flag is cleared before the result is checked, because an immutable file can't be
    // deleted, not even by root, and the scratch folder could not be cleaned up.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(bits, uint32_t(FILE_ATTRIBUTE_READONLY));
}

struct SambaCase
{
    const char *name;
    QByteArray value;
    uint32_t expected;
};

class SambaDosAttributes : public ::testing::TestWithParam<SambaCase>
{
};

// The file itself is an ordinary writable one, which would give the normal bit. A different result
// therefore comes from the attribute, which replaces the Linux facts instead of adding to them.
TEST_P(SambaDosAttributes, AreUsedAsTheyAre)
{
    const SambaCase &c = GetParam();
    Scratch s;
    const QByteArray path = s.file("shared.doc");
    if (::setxattr(path.constData(), "user.DOSATTRIB", c.value.constData(), size_t(c.value.size()),
                   0)
        != 0)
        GTEST_SKIP() << "no user extended attributes on this file system";
    EXPECT_EQ(fileAttributes(path), c.expected);
}

// The text is a hexadecimal number holding the bits: 0x22 is hidden (0x02) plus archive (0x20),
// and 0x21 is read-only (0x01) plus archive. The value with a record needs its explicit length,
// since a QByteArray made from the bare literal would end at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Values, SambaDosAttributes,
    ::testing::Values(
        SambaCase {"OldTextForm", "0x22", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        // Newer Samba writes the text, a NUL and a binary record behind it.
        SambaCase {"TextThenRecord", QByteArray("0x21\0\x04\0\x04\0\0\0\x21\0\0\0", 16),
                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        // Not a value we understand: the Linux facts apply.
        SambaCase {"Garbage", "hello", FILE_ATTRIBUTE_NORMAL}),
    [](const auto &info) { return std::string(info.param.name); });
