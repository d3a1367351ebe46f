// The picture of a watched tree: its file format, its store, and the comparison that tells at the
// start what changed while nothing watched. Pictures are made by hand here; the real tree is in
// the inotify tests.
#include "watch/CatchUp.h"

#include "watch/PictureStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dirvane::watch;

namespace {

// One entry of a hand-made tree: "d" folder, "f" file, "l" link; path below the root.
struct Spec
{
    // A nested path needs its folder listed as its own "d" entry: build() only visits folders it
    // has queued, so "a/x" without "a" would silently be left out of the tree.
    std::string path;
    char kind = 'f';
    // 0 marks an entry that was never looked at, which NeverLookedAtIsAChange expects to be told
    // as a change once a real inode is there.
    uint64_t ino = 0;
    uint64_t size = 0;
    int64_t mtime = 0;
    // Written in octal with the file type bits, as stat gives it: 0100644 for a file, 040755 for a
    // folder. 0 means not known, and a mode not known on one side is not compared.
    uint32_t mode = 0;
    bool dirty = false;
};

TreePicture build(const std::vector<Spec> &specs, bool recursive = true)
{
    TreePicture p;
    p.root = "/w";
    p.recursive = recursive;
    p.takenNs = 1700000000000000000;
    // Holds pointers into specs, which outlives the map. Each list keeps the order of the specs,
    // so the items of a folder come out in the order the test wrote them.
    std::map<std::string, std::vector<const Spec *>> byFolder;
    for (const Spec &s : specs) {
        const size_t slash = s.path.rfind('/');
        // The key is all before the last slash: "n/m/f" goes under "n/m", and "a", having no
        // slash, under "", the root.
        byFolder[slash == std::string::npos ? "" : s.path.substr(0, slash)].push_back(&s);
    }
    // Breadth first, as the service walks its snapshot.
    std::vector<std::pair<std::string, uint32_t>> queue {{"", UINT32_MAX}};
    // Counts by index because the body appends to the queue, which would invalidate the iterators
    // of a range loop.
    for (size_t q = 0; q < queue.size(); ++q) {
        // Takes a copy of the entry, not a reference: the push_back below may move the queue's
        // storage while folder is still in use.
        const auto [folder, parentItem] = queue[q];
        // addItem is not told which folder it fills, so all items of one folder must be added
        // before the next folder is begun. This is what lets a folder be described by its first
        // item and a count.
        const uint32_t index = p.beginFolder(parentItem);
        // The root has no item that stands for it, hence UINT32_MAX. For other folders the item
        // was added before the folder was queued, so the link back to it can be set here.
        if (parentItem != UINT32_MAX)
            p.items[parentItem].folder = index;
        // For a folder without entries the map lookup makes an empty list, so an empty folder is
        // still recorded as listed, unlike one that was not entered.
        for (const Spec *s : byFolder[folder]) {
            PictureItem item;
            item.kind = s->kind == 'd' ? PictureKind::Folder
                : s->kind == 'l'       ? PictureKind::Symlink
                                       : PictureKind::File;
            item.ino = s->ino;
            item.size = s->size;
            item.mtimeNs = s->mtime;
            item.mode = s->mode;
            item.flags = s->dirty ? PictureDirty : 0;
            const size_t slash = s->path.rfind('/');
            const uint32_t at
                = p.addItem(slash == std::string::npos ? s->path : s->path.substr(slash + 1), item);
            if (s->kind == 'd' && recursive)
                queue.push_back({s->path, at});
        }
    }
    return p;
}

// A code without a word is printed as its number, so an unexpected notification shows up in the
// failed comparison instead of passing for another one.
std::string words(uint32_t code)
{
    switch (code) {
    case SHCNE_CREATE:
        return "create";
    case SHCNE_MKDIR:
        return "mkdir";
    case SHCNE_DELETE:
        return "delete";
    case SHCNE_RMDIR:
        return "rmdir";
    case SHCNE_RENAMEITEM:
        return "rename";
    case SHCNE_RENAMEFOLDER:
        return "renamedir";
    case SHCNE_UPDATEITEM:
        return "change";
    case SHCNE_UPDATEDIR:
        return "dirchange";
    default:
        return "code " + std::to_string(code);
    }
}

// Works only for pictures rooted at "/w", as build() makes them: "/w/a/x" loses its first three
// characters and becomes "a/x". The root itself is too short for that cut and is written ".", and
// an absent path gives an empty string.
std::string relative(const IdList &path)
{
    if (!path)
        return "";
    const std::string s = path->toStdString();
    return s == "/w" ? "." : s.substr(3);
}

// Turns each notification into one line, in the order told, so the expected lists check the order
// as well as the content. The arrow part appears only when there is a second path, as in "rename b
// -> a/b2".
std::vector<std::string> lines(const CaughtUp &caught)
{
    std::vector<std::string> out;
    for (const ChangeNotification &n : caught.changes) {
        std::string line = words(n.eventCode) + ' ' + relative(n.list1);
        if (n.list2)
            line += " -> " + relative(n.list2);
        out.push_back(line);
    }
    return out;
}

struct Case
{
    // Becomes part of the test's name, so it must be unique within the list and hold only letters,
    // digits and underscores, as GoogleTest demands.
    const char *name;
    std::vector<Spec> before;
    std::vector<Spec> now;
    std::vector<std::string> expected;
};

class Compare : public testing::TestWithParam<Case>
{
};

// No birth times are passed here, so the inode together with the kind decides whether two entries
// are the same one. The same inode under another name is a rename; the same name with another
// inode is a deletion and a creation.
TEST_P(Compare, TellsTheChangesInOrder)
{
    const Case &c = GetParam();
    EXPECT_EQ(lines(compareWithPicture(build(c.before), build(c.now))), c.expected);
}

// Cases that start from this tree keep inodes 10, 11 and 12 for whatever is meant to be the same
// entry; a new number such as 13, 20 or 30 makes it another one.
const std::vector<Spec> Base
    = {{"a", 'd', 10}, {"a/x", 'f', 11, 5, 100, 0100644}, {"b", 'f', 12, 3, 200, 0100644}};

// A listener replaying the lines one by one must find each step possible. Content is deleted
// before its folder, and a new folder is told before what is in it or moved into it. With a to b
// and b to c, "rename b -> c" comes first, or a would land on a b still there. A swap has no free
// end, so it is simply told as two renames. Once a folder is renamed, later lines use its new
// path: "rename e/x -> e/y", not "a/x -> e/y".
INSTANTIATE_TEST_SUITE_P(
    Kinds, Compare,
    testing::Values(
        Case {"Nothing", Base, Base, {}},
        Case {"FileCreated",
              Base,
              {{"a", 'd', 10},
               {"a/x", 'f', 11, 5, 100, 0100644},
               {"b", 'f', 12, 3, 200, 0100644},
               {"c", 'f', 13}},
              {"create c"}},
        Case {
            "FileDeleted", Base, {{"a", 'd', 10}, {"a/x", 'f', 11, 5, 100, 0100644}}, {"delete b"}},
        Case {"FolderDeletedWithContent",
              Base,
              {{"b", 'f', 12, 3, 200, 0100644}},
              {"delete a/x", "rmdir a"}},
        Case {"FileWritten",
              Base,
              {{"a", 'd', 10}, {"a/x", 'f', 11, 6, 150, 0100644}, {"b", 'f', 12, 3, 200, 0100644}},
              {"change a/x"}},
        Case {"FileModeChanged",
              Base,
              {{"a", 'd', 10}, {"a/x", 'f', 11, 5, 100, 0100600}, {"b", 'f', 12, 3, 200, 0100644}},
              {"change a/x"}},
        Case {"FolderModeChanged",
              {{"a", 'd', 10, 0, 0, 040755}},
              {{"a", 'd', 10, 0, 0, 040700}},
              {"dirchange a"}},
        Case {"FolderModeNotKnownIsNotAChange",
              {{"a", 'd', 10, 0, 0, 0}},
              {{"a", 'd', 10, 0, 0, 040700}},
              {}},
        Case {
            "FileRenamedAcrossFolders",
            Base,
            {{"a", 'd', 10}, {"a/x", 'f', 11, 5, 100, 0100644}, {"a/b2", 'f', 12, 3, 200, 0100644}},
            {"rename b -> a/b2"}},
        Case {"FileRenamedAndWritten",
              Base,
              {{"a", 'd', 10}, {"a/x", 'f', 11, 5, 100, 0100644}, {"c", 'f', 12, 9, 300, 0100644}},
              {"rename b -> c", "change c"}},
        Case {"FolderRenamedWithItsContentUnchanged",
              Base,
              {{"e", 'd', 10}, {"e/x", 'f', 11, 5, 100, 0100644}, {"b", 'f', 12, 3, 200, 0100644}},
              {"renamedir a -> e"}},
        Case {"InsideARenamedFolderTheOldPathFollowsTheRename",
              Base,
              {{"e", 'd', 10}, {"e/y", 'f', 11, 5, 100, 0100644}, {"b", 'f', 12, 3, 200, 0100644}},
              {"renamedir a -> e", "rename e/x -> e/y"}},
        Case {"RenamesChainedWhileOff",
              {{"a", 'f', 1, 1, 1}},
              {{"c", 'f', 1, 1, 1}},
              {"rename a -> c"}},
        Case {"ARenameWaitsForTheOneThatFreesItsTarget",
              {{"a", 'f', 1, 1, 1}, {"b", 'f', 2, 2, 2}},
              {{"b", 'f', 1, 1, 1}, {"c", 'f', 2, 2, 2}},
              {"rename b -> c", "rename a -> b"}},
        Case {"ALongerChainIsToldFromItsFreeEnd",
              {{"a", 'f', 1, 1, 1}, {"b", 'f', 2, 2, 2}, {"c", 'f', 3, 3, 3}},
              {{"b", 'f', 1, 1, 1}, {"c", 'f', 2, 2, 2}, {"d", 'f', 3, 3, 3}},
              {"rename c -> d", "rename b -> c", "rename a -> b"}},
        Case {"TwoNamesSwappedAreTwoRenames",
              {{"a", 'f', 1, 1, 1}, {"b", 'f', 2, 2, 2}},
              {{"a", 'f', 2, 2, 2}, {"b", 'f', 1, 1, 1}},
              {"rename b -> a", "rename a -> b"}},
        Case {"AFolderReplacedByAFile",
              Base,
              {{"a", 'f', 20, 1, 1}, {"b", 'f', 12, 3, 200, 0100644}},
              {"delete a/x", "rmdir a", "create a"}},
        Case {"AFileReplacedByAnotherOfTheSameName",
              Base,
              {{"a", 'd', 10}, {"a/x", 'f', 11, 5, 100, 0100644}, {"b", 'f', 30, 3, 200, 0100644}},
              {"delete b", "create b"}},
        Case {"NewFolderBeforeItsContent",
              {},
              {{"n", 'd', 1}, {"n/m", 'd', 2}, {"n/m/f", 'f', 3}, {"z", 'f', 4}},
              {"mkdir n", "create z", "mkdir n/m", "create n/m/f"}},
        Case {"MovedIntoANewFolder",
              {{"x", 'f', 1, 1, 1}},
              {{"n", 'd', 2}, {"n/x", 'f', 1, 1, 1}},
              {"mkdir n", "rename x -> n/x"}},
        Case {"MovedOutOfAFolderThatWentTheFolderGoesAfter",
              {{"d", 'd', 1}, {"d/x", 'f', 2, 1, 1}, {"d/y", 'f', 3, 1, 1}},
              {{"x", 'f', 2, 1, 1}},
              {"delete d/y", "rename d/x -> x", "rmdir d"}},
        Case {"DeletionsRenamesCreationsChangesInThatOrder",
              {{"keep", 'f', 1, 1, 1}, {"old", 'f', 2, 1, 1}, {"gone", 'f', 3, 1, 1}},
              {{"keep", 'f', 1, 2, 2}, {"new", 'f', 2, 1, 1}, {"made", 'f', 4, 1, 1}},
              {"delete gone", "rename old -> new", "create made", "change keep"}},
        Case {"NeverLookedAtIsAChange", {{"a", 'f', 0}}, {{"a", 'f', 7, 1, 1}}, {"change a"}},
        Case {"WaitingChangeWhenTakenIsAChange",
              {{"a", 'f', 7, 1, 1, 0, true}},
              {{"a", 'f', 7, 1, 1}},
              {"change a"}},
        Case {"ALinkIsNotAFileOfTheSameInode",
              {{"a", 'f', 7, 1, 1}},
              {{"a", 'l', 7, 1, 1}},
              {"delete a", "create a"}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(CatchUp, ReportedNewItemsAreTheCreatedAndRenamedOnes)
{
    const TreePicture before = build({{"a", 'f', 1, 1, 1}});
    // b carries the inode of the old a and so is a rename, while c and d have inodes not seen
    // before. All three paths are new to a listener.
    const TreePicture now = build({{"b", 'f', 1, 1, 1}, {"c", 'f', 2, 1, 1}, {"d", 'f', 3}});
    const CaughtUp caught = compareWithPicture(before, build({}));
    EXPECT_EQ(lines(caught), std::vector<std::string> {"delete a"});
    const CaughtUp both = compareWithPicture(before, now);
    std::vector<std::string> names;
    // reportedNew holds indexes into the items of the new picture, so the names must be looked up
    // in now, not in before.
    for (const uint32_t j : both.reportedNew)
        names.push_back(std::string(now.name(now.items[j])));
    // Sorted because this test asks only which items are reported, not in which order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> {"b", "c", "d"}));
}

// File systems hand the inode of a deleted file to a new one. A birth time later than the moment
// the picture was taken shows that the entry cannot be the old one, so the pair becomes a deletion
// and a creation.
TEST(CatchUp, AnInodeGivenToAFileMadeSinceIsNoRename)
{
    const TreePicture before = build({{"b", 'f', 5, 1, 1}, {"d", 'd', 6}});
    const TreePicture now = build({{"n", 'f', 5, 1, 1}, {"e", 'd', 6}, {"moved", 'f', 7}});
    // Adds m with inode 7, the one "moved" has now. Against this picture "moved" is a rename;
    // against before, where nobody has inode 7, it is a creation.
    const TreePicture old = build({{"b", 'f', 5, 1, 1}, {"d", 'd', 6}, {"m", 'f', 7}});
    // Asked with the full path, root included. One nanosecond after takenNs is enough to count as
    // made since; build() gives every picture the same takenNs, so the answer fits both before and
    // old.
    const auto born = [&](const QByteArray &path) -> int64_t {
        if (path == "/w/moved")
            return -1; // the file system keeps no birth time: the inode decides
        return before.takenNs + 1;
    };
    EXPECT_EQ(
        lines(compareWithPicture(before, now, born)),
        (std::vector<std::string> {"delete b", "rmdir d", "create n", "mkdir e", "create moved"}));
    EXPECT_EQ(lines(compareWithPicture(old, now, born)),
              (std::vector<std::string> {"delete b", "rmdir d", "rename m -> moved", "create n",
                                         "mkdir e"}));
}

TEST(CatchUp, AWatchedFolderGoneWhenTakenIsReportedMadeAgainOnly)
{
    // Filled by hand because build() would begin a root folder, and a root that was gone has none.
    // The single "mkdir ." stands for all that came back: a gets no line of its own.
    TreePicture before;
    before.root = "/w";
    before.rootGone = true;
    EXPECT_EQ(lines(compareWithPicture(before, build({{"a", 'f', 1}}))),
              std::vector<std::string> {"mkdir ."});
}

TEST(CatchUp, AFolderNotListedNowIsNotComparedInside)
{
    // The old picture knows a/x and the new one has no listing of a. Absence from a folder that
    // was not listed proves nothing, so no "delete a/x" may be told.
    TreePicture before = build({{"a", 'd', 1}, {"a/x", 'f', 2}});
    TreePicture now = build({{"a", 'd', 1}}, false); // a's content not listed now
    EXPECT_EQ(lines(compareWithPicture(before, now)), std::vector<std::string> {});
}

TEST(CatchUp, AFolderNotListedThenHasItsContentReportedNew)
{
    // The reverse of the test above: without an old listing of a there is nothing to match a/x
    // with, so it is told as created.
    TreePicture before = build({{"a", 'd', 1}}, false);
    before.recursive = true; // subfolders on, but a could not be listed then
    TreePicture now = build({{"a", 'd', 1}, {"a/x", 'f', 2}});
    EXPECT_EQ(lines(compareWithPicture(before, now)), std::vector<std::string> {"create a/x"});
}

// --- The file ------------------------------------------------------------------------------

TreePicture sample()
{
    // Picks values a careless encoding would damage: a time before 1970, a name with a line break
    // and a byte that is not valid UTF-8, numbers that need more than 32 bits, a set flag and an
    // empty folder.
    TreePicture p
        = build({{"a", 'd', 10, 0, 0, 040755},
                 {"a/x", 'f', 11, 5, -100, 0100644},
                 {"a/\xff\n name", 'l', 1ull << 60, 1ull << 40, 1700000000123456789, 0120777},
                 {"b", 'f', 12, 3, 200, 0100644, true},
                 {"e", 'd', 13}});
    p.filters = "exclude node_modules/\n";
    p.rootMode = 040750;
    p.journalRun = 0x123456789abcdef0;
    // One notification with two paths and one with a single path, so both the present and the
    // absent second path go through the file.
    ChangeNotification moved {SHCNE_RENAMEITEM, QByteArray("/w/\xff\n old"), QByteArray("/w/new")};
    moved.sequence = 7;
    ChangeNotification made {SHCNE_MKDIR, QByteArray("/w/d")};
    made.sequence = 1ull << 40;
    p.journal = {moved, made};
    return p;
}

// A failed ASSERT leaves only this helper, not the test that called it. The sizes are asserted
// before the loops, since these index both pictures with the bounds of the first.
void expectSame(const TreePicture &a, const TreePicture &b)
{
    EXPECT_EQ(a.root, b.root);
    EXPECT_EQ(a.recursive, b.recursive);
    EXPECT_EQ(a.filters, b.filters);
    EXPECT_EQ(a.takenNs, b.takenNs);
    EXPECT_EQ(a.rootGone, b.rootGone);
    ASSERT_EQ(a.folders.size(), b.folders.size());
    ASSERT_EQ(a.items.size(), b.items.size());
    for (size_t f = 0; f < a.folders.size(); ++f) {
        EXPECT_EQ(a.folders[f].first, b.folders[f].first);
        EXPECT_EQ(a.folders[f].count, b.folders[f].count);
        EXPECT_EQ(a.folders[f].parentItem, b.folders[f].parentItem);
    }
    for (size_t i = 0; i < a.items.size(); ++i) {
        const PictureItem &x = a.items[i];
        const PictureItem &y = b.items[i];
        // Each name is looked up through its own picture, as an item does not carry its text
        // itself.
        EXPECT_EQ(a.name(x), b.name(y));
        EXPECT_EQ(int(x.kind), int(y.kind));
        EXPECT_EQ(x.ino, y.ino);
        EXPECT_EQ(x.size, y.size);
        EXPECT_EQ(x.mtimeNs, y.mtimeNs);
        EXPECT_EQ(x.mode, y.mode);
        EXPECT_EQ(x.folder, y.folder);
        EXPECT_EQ(x.flags, y.flags);
    }
    EXPECT_EQ(a.rootMode, b.rootMode);
    EXPECT_EQ(a.journalRun, b.journalRun);
    ASSERT_EQ(a.journal.size(), b.journal.size());
    for (size_t j = 0; j < a.journal.size(); ++j) {
        EXPECT_EQ(a.journal[j].sequence, b.journal[j].sequence);
        EXPECT_EQ(a.journal[j].eventCode, b.journal[j].eventCode);
        EXPECT_EQ(a.journal[j].list1, b.journal[j].list1);
        EXPECT_EQ(a.journal[j].list2, b.journal[j].list2);
    }
}

TEST(PictureFile, ReadsBackWhatWasWritten)
{
    const TreePicture p = sample();
    TreePicture back;
    QByteArray why;
    ASSERT_EQ(decodePicture(encodePicture(p), &back, &why), PictureRead::Whole) << why.data();
    expectSame(p, back);
}

TEST(PictureFile, CutShortAnywhereIsNeverTrusted)
{
    const QByteArray bytes = encodePicture(sample());
    // Runs from the empty file up to one byte short of the whole. Each length must give a reason
    // and leave the output picture without items, so a caller cannot pick up half a tree.
    for (qsizetype length = 0; length < bytes.size(); ++length) {
        TreePicture back;
        QByteArray why;
        ASSERT_EQ(decodePicture(bytes.left(length), &back, &why), PictureRead::NotWhole)
            << "length " << length;
        EXPECT_FALSE(why.isEmpty());
        EXPECT_TRUE(back.items.empty());
    }
}

TEST(PictureFile, AnyByteChangedIsNeverTrusted)
{
    const QByteArray bytes = encodePicture(sample());
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        QByteArray changed = bytes;
        // The XOR flips one bit, so the byte is sure to differ whatever it was. The loop covers
        // the header and the checksum at the end as well as the payload.
        changed[at] = char(changed[at] ^ 0x20);
        TreePicture back;
        QByteArray why;
        EXPECT_EQ(decodePicture(changed, &back, &why), PictureRead::NotWhole) << "byte " << at;
    }
}

TEST(PictureFile, AnotherVersionIsRefusedWithItsReason)
{
    QByteArray bytes = encodePicture(sample());
    // The version follows the eight opening bytes, lowest byte first, so byte 8 is the one to
    // raise. The checksum no longer fits either, yet the version is the reason expected: it has to
    // be looked at before the checksum.
    bytes[8] = char(PictureVersion + 1);
    TreePicture back;
    QByteArray why;
    EXPECT_EQ(decodePicture(bytes, &back, &why), PictureRead::NotWhole);
    EXPECT_EQ(why, "written by another version of Dirvane");
    // This text is shorter than the 20-byte header, but the answer must be that it is no picture,
    // not that it is cut short. The opening bytes are therefore judged before the length.
    EXPECT_EQ(decodePicture(QByteArray("[folder]\npath=/x\n"), &back, &why), PictureRead::NotWhole);
    EXPECT_EQ(why, "not a picture of a folder");
}

// A picture written before the watched folder's mode and the notifications not shown were kept
// is the same payload without them: still read, with nothing not shown and no mode to compare.
TEST(PictureFile, AFirstVersionPictureIsStillRead)
{
    // The fields the first version lacks are cleared, both so that they encode as the three zeros
    // cut off below and so that the final comparison expects them empty.
    TreePicture p = sample();
    p.rootMode = 0;
    p.journalRun = 0;
    p.journal.clear();
    QByteArray bytes = encodePicture(p);
    // The header is 8 opening bytes, 4 of version and 8 of payload length; the checksum is a
    // 256-bit hash, 32 bytes.
    constexpr qsizetype Header = 20, Checksum = 32;
    // The three numbers of the second version (mode, run, count), all 0, end the payload.
    QByteArray payload = bytes.mid(Header, bytes.size() - Header - Checksum);
    ASSERT_TRUE(payload.endsWith(QByteArray(3, '\0')));
    payload.chop(3);
    QByteArray first = bytes.left(8);
    first.append(QByteArray("\x01\0\0\0", 4)); // version 1, little-endian
    // The length of the shortened payload, lowest byte first: 300 would be written as 2C 01 and
    // six zeros.
    for (int i = 0; i < 8; ++i)
        first.append(char(uint64_t(payload.size()) >> (8 * i)));
    first += payload;
    // The checksum covers header and payload, so it can only be computed once both are in place;
    // the hash is taken before the append changes first.
    first += QCryptographicHash::hash(first, QCryptographicHash::Blake2b_256);

    TreePicture back;
    QByteArray why;
    ASSERT_EQ(decodePicture(first, &back, &why), PictureRead::Whole) << why.data();
    expectSame(p, back);
}

TEST(CatchUp, TheWatchedFoldersModeIsItsChangeBeforeWhatItHolds)
{
    TreePicture before = build(Base);
    // Only the size of a/x differs, 5 to 6, with the same time and mode: a change of size alone is
    // enough to be told.
    TreePicture now = build(
        {{"a", 'd', 10}, {"a/x", 'f', 11, 6, 100, 0100644}, {"b", 'f', 12, 3, 200, 0100644}});
    before.rootMode = 040755;
    now.rootMode = 040700;
    EXPECT_EQ(lines(compareWithPicture(before, now)),
              (std::vector<std::string> {"dirchange .", "change a/x"}));
    // Not known on one side (a first-version picture): not compared.
    before.rootMode = 0;
    EXPECT_EQ(lines(compareWithPicture(before, now)), std::vector<std::string> {"change a/x"});
}

// --- The store -----------------------------------------------------------------------------

TEST(PictureStore, KeyedByFolderSubfoldersAndFilters)
{
    // The file name depends on all three settings, so watches of one folder with different filters
    // or depth do not overwrite each other's picture. The same settings must give the same name
    // again, or a later start would not find what was saved.
    const QByteArray a = picturePath("/w", true, "", "/s");
    EXPECT_TRUE(a.startsWith("/s/tree-"));
    EXPECT_TRUE(a.endsWith(".picture"));
    EXPECT_EQ(a, picturePath("/w", true, "", "/s"));
    EXPECT_NE(a, picturePath("/w", false, "", "/s"));
    EXPECT_NE(a, picturePath("/w2", true, "", "/s"));
    EXPECT_NE(a, picturePath("/w", true, "exclude x\n", "/s"));
}

TEST(PictureStore, FolderFromTheEnvironment)
{
    // The environment belongs to the whole test process, so the old values are kept and put back.
    // The checks between are EXPECT, which carry on after a failure, so the restoring lines are
    // still reached.
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    const QByteArray home = qgetenv("HOME");
    qputenv("XDG_STATE_HOME", "/st");
    EXPECT_EQ(pictureFolder(), "/st/dirvane");
    qunsetenv("XDG_STATE_HOME");
    qputenv("HOME", "/home/u");
    EXPECT_EQ(pictureFolder(), "/home/u/.local/state/dirvane");
    qputenv("XDG_STATE_HOME", "relative"); // not absolute: ignored, as the base directory rules say
    EXPECT_EQ(pictureFolder(), "/home/u/.local/state/dirvane");
    qputenv("HOME", home);
    // qgetenv gives a null array for a variable that is not set and an empty one for a variable
    // set to nothing; isNull tells them apart where isEmpty would not.
    if (state.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", state);
}

TEST(PictureStore, SavedWholeOnlyTheUserMayReadAndNothingLeftBeside)
{
    QTemporaryDir dir;
    // Neither of the two folder levels exists yet. Loading then reports Absent, apart from
    // NotWhole, and the first save has to create both.
    const QByteArray folder = QFile::encodeName(dir.path()) + "/state/dirvane";
    const QByteArray path = picturePath("/w", true, "", folder);
    TreePicture back;
    QByteArray why;
    EXPECT_EQ(loadPicture(path, &back, &why), PictureLoad::Absent);
    ASSERT_TRUE(savePicture(path, sample(), &why)) << why.data();
    TreePicture second = sample();
    // The two pictures differ only in this time, so the comparison after loading shows that the
    // second save replaced the first.
    second.takenNs += 5;
    ASSERT_TRUE(savePicture(path, second, &why)) << why.data();
    ASSERT_EQ(loadPicture(path, &back, &why), PictureLoad::Whole) << why.data();
    expectSame(second, back);
    struct stat st;
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 for the picture, 0700 for
    // its folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Two saves must leave exactly one file; a temporary that was not renamed or removed would
    // make it more.
    EXPECT_EQ(QDir(QFile::decodeName(folder)).entryList(QDir::Files).size(), 1);
}

TEST(PictureStore, ACutFileIsRefusedAndSaysWhy)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/p.picture";
    QByteArray why;
    ASSERT_TRUE(savePicture(path, sample(), &why));
    // 40 bytes keep the 20-byte header whole, so the reader gets as far as the stated payload
    // length and finds less than that.
    ASSERT_EQ(::truncate(path.constData(), 40), 0);
    TreePicture back;
    EXPECT_EQ(loadPicture(path, &back, &why), PictureLoad::NotWhole);
    EXPECT_EQ(why, "cut short");
}

TEST(PictureStore, TemporariesOfKilledSavesAreRemovedOthersKept)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/p.picture";
    // Makes a process id that belongs to no running process. The child leaves by _exit, so it
    // neither flushes the test's copied output buffers nor runs its exit handlers. The waitpid
    // matters too: until it is reaped, an ended child still holds its id and would look alive.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const QByteArray stale = path + ".new-" + QByteArray::number(gone);
    // Carries the id of this running test, as a save still under way would, so it must survive.
    const QByteArray live = path + ".new-" + QByteArray::number(::getpid());
    // Its process is gone too, but it belongs to the picture q, and cleaning up for p must leave
    // it alone.
    const QByteArray other
        = QFile::encodeName(dir.path()) + "/q.picture.new-" + QByteArray::number(gone);
    for (const QByteArray &name : {stale, live, other}) {
        QFile f(QFile::decodeName(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    removeStaleTemporaries(path);
    EXPECT_FALSE(QFile::exists(QFile::decodeName(stale)));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(live)));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(other)));
}

TEST(PictureStore, AFolderInTheWayIsAnErrorNotACrash)
{
    QTemporaryDir dir;
    // A regular file stands where a folder is needed, so the folders below it cannot be created.
    // Unlike a folder with its permissions taken away, this also fails when the tests run as root.
    const QByteArray blocker = QFile::encodeName(dir.path()) + "/file";
    QFile f(QFile::decodeName(blocker));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QByteArray why;
    EXPECT_FALSE(savePicture(blocker + "/dirvane/p.picture", sample(), &why));
    EXPECT_FALSE(why.isEmpty());
}

} // namespace
