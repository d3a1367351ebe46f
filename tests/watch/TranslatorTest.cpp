#include "TranslatorDriver.h"

#include <functional>
#include <gtest/gtest.h>

using namespace dirvane::watch;
using namespace dirvane::watch::inotify;
using dirvane::test::noticeName;
using dirvane::test::TreeKinds;
using dirvane::watch::inotify::test::codeName;
using dirvane::watch::inotify::test::Driver;
using dirvane::watch::inotify::test::FakeTree;

namespace {

struct Case
{
    const char *name;
    std::function<void(FakeTree &)> setup;
    std::function<void(Driver &)> act;
    std::vector<std::string> expected;
    uint32_t mask = TreeKinds;
    bool recursive = true;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class TranslatorTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(TranslatorTable, ReportsWhatChanged)
{
    const Case &c = GetParam();
    if (const std::string *why = test::RecordRoute::skipReason(c.name))
        GTEST_SKIP() << *why;
    Driver d(c.setup, c.mask, c.recursive);
    c.act(d);
    EXPECT_EQ(d.described(), c.expected);
}

const uint32_t Dir = IN_ISDIR;

const Case cases[] = {
    {"file_created",
     {},
     [](Driver &d) {
         d.fs.file("f");
         d.rec("", IN_CREATE, "f");
         d.read();
     },
     {"CREATE f"}},
    // mkdir -p a/b/c && touch a/b/c/f without pauses: the kernel only told about a in time;
    // the listing finds the rest, and the kernel's own late records add nothing.
    {"new_tree_without_pauses_each_part_once",
     {},
     [](Driver &d) {
         d.fs.mkdir("a");
         d.fs.mkdir("a/b");
         d.fs.mkdir("a/b/c");
         d.fs.file("a/b/c/f");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.rec("a", IN_CREATE | Dir, "b");
         d.rec("a/b", IN_CREATE | Dir, "c");
         d.rec("a/b/c", IN_CREATE, "f");
         d.rec("a/b/c", IN_MODIFY, "f");
         d.rec("a/b/c", IN_CLOSE_WRITE, "f");
         d.read();
     },
     {"MKDIR a", "MKDIR a/b", "MKDIR a/b/c", "CREATE a/b/c/f"}},
    {"file_renamed",
     [](FakeTree &fs) { fs.file("x"); },
     [](Driver &d) {
         d.fs.move("x", "y");
         d.rec("", IN_MOVED_FROM, "x", 7);
         d.rec("", IN_MOVED_TO, "y", 7);
         d.read();
     },
     {"RENAMEITEM x -> y"}},
    {"file_moved_across_folders_of_the_scope",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.mkdir("b");
         fs.file("a/x");
     },
     [](Driver &d) {
         d.fs.move("a/x", "b/x");
         d.rec("a", IN_MOVED_FROM, "x", 9);
         d.rec("b", IN_MOVED_TO, "x", 9);
         d.read();
     },
     {"RENAMEITEM a/x -> b/x"}},
    {"rename_split_over_two_reads",
     [](FakeTree &fs) { fs.file("x"); },
     [](Driver &d) {
         d.fs.move("x", "y");
         d.rec("", IN_MOVED_FROM, "x", 7);
         d.read();
         d.wait(3);
         d.rec("", IN_MOVED_TO, "y", 7);
         d.read();
     },
     {"RENAMEITEM x -> y"}},
    {"folder_renamed_later_changes_use_the_new_path",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.file("a/f");
     },
     [](Driver &d) {
         d.fs.move("a", "b");
         d.rec("", IN_MOVED_FROM | Dir, "a", 3);
         d.rec("", IN_MOVED_TO | Dir, "b", 3);
         d.read();
         d.fs.file("b/g");
         d.rec("b", IN_CREATE, "g");
         d.rec("b", IN_DELETE, "f");
         d.read();
     },
     {"RENAMEFOLDER a -> b", "CREATE b/g", "DELETE b/f"}},
    {"moved_out_is_a_delete_and_keeps_its_place",
     [](FakeTree &fs) { fs.file("x"); },
     [](Driver &d) {
         d.fs.remove("x");
         d.rec("", IN_MOVED_FROM, "x", 4);
         d.fs.file("y");
         d.rec("", IN_CREATE, "y");
         d.read();
     },
     {"DELETE x", "CREATE y"}},
    {"name_reused_while_its_move_waits",
     [](FakeTree &fs) { fs.file("x"); },
     [](Driver &d) {
         d.fs.remove("x");
         d.fs.file("x");
         d.rec("", IN_MOVED_FROM, "x", 4);
         d.rec("", IN_CREATE, "x");
         d.read();
     },
     {"DELETE x", "CREATE x"}},
    {"moved_in_is_a_create",
     {},
     [](Driver &d) {
         d.fs.file("x");
         d.rec("", IN_MOVED_TO, "x", 5);
         d.read();
     },
     {"CREATE x"}},
    {"folder_moved_in_is_one_folder_create",
     {},
     [](Driver &d) {
         d.fs.mkdir("m");
         d.fs.mkdir("m/sub");
         d.fs.file("m/sub/f");
         d.rec("", IN_MOVED_TO | Dir, "m", 6);
         d.read();
         d.fs.file("m/sub/g");
         d.rec("m/sub", IN_CREATE, "g");
         d.read();
     },
     {"MKDIR m", "CREATE m/sub/g"}},
    {"folder_moved_out_is_a_folder_delete",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.file("a/f");
     },
     [](Driver &d) {
         const int wd = d.fs.wd("a");
         d.fs.remove("a");
         d.rec("", IN_MOVED_FROM | Dir, "a", 8);
         d.read();
         d.wait(20);
         // Records from its old watch, before the removal reached the kernel, are not ours.
         appendRecord(d.buffer, wd, IN_CREATE, "late");
         d.read();
     },
     {"RMDIR a"}},
    {"burst_of_writes_is_one_change",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         d.fs.write("f", 30);
         for (int i = 0; i < 3; ++i)
             d.rec("", IN_MODIFY, "f");
         d.rec("", IN_CLOSE_WRITE, "f");
         d.read();
     },
     {"UPDATEITEM f"}},
    {"touch_of_an_existing_file_is_one_change",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         d.rec("", IN_ATTRIB, "f");
         d.read();
         d.wait(1);
         d.rec("", IN_CLOSE_WRITE, "f");
         d.read();
     },
     {"UPDATEITEM f"}},
    {"attribute_change_alone_once_quiet",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         d.rec("", IN_ATTRIB, "f");
         d.rec("", IN_ATTRIB, "f");
         d.read();
     },
     {"UPDATEITEM f"}},
    {"change_waiting_for_its_burst_goes_before_later_changes",
     [](FakeTree &fs) {
         fs.file("f");
         fs.file("h");
     },
     [](Driver &d) {
         d.rec("", IN_ATTRIB, "f");
         d.rec("", IN_MODIFY, "h");
         d.fs.file("g");
         d.rec("", IN_CREATE, "g");
         d.rec("", IN_CLOSE_WRITE, "h");
         d.read();
     },
     {"UPDATEITEM f", "UPDATEITEM h", "CREATE g"}},
    // Waiting changes go out in the order their files were first written, whatever the names.
    {"changes_waiting_together_keep_the_order_of_their_first_writes",
     [](FakeTree &fs) {
         fs.file("a");
         fs.file("b");
         fs.file("c");
     },
     [](Driver &d) {
         d.rec("", IN_MODIFY, "c");
         d.rec("", IN_MODIFY, "a");
         d.rec("", IN_ATTRIB, "b");
         d.fs.file("g");
         d.rec("", IN_CREATE, "g");
         d.read();
     },
     {"UPDATEITEM c", "UPDATEITEM a", "UPDATEITEM b", "CREATE g"}},
    // A file that went quiet (or was closed) takes along only what was written before it, never
    // the burst of a file whose writing began later and still goes on.
    {"quiet_file_leaves_a_later_burst_whole",
     [](FakeTree &fs) {
         fs.file("a");
         fs.file("b");
     },
     [](Driver &d) {
         d.rec("", IN_MODIFY, "b");
         d.read();
         for (int i = 0; i < 10; ++i) { // 300 ms of writes to a, every 30 ms
             d.wait(10);
             d.rec("", IN_MODIFY, "a");
             d.read();
             d.wait(20);
         }
     },
     {"UPDATEITEM b", "UPDATEITEM a"}},
    {"closed_file_leaves_a_later_burst_whole",
     [](FakeTree &fs) {
         fs.file("a");
         fs.file("b");
     },
     [](Driver &d) {
         d.rec("", IN_MODIFY, "b");
         d.rec("", IN_MODIFY, "a");
         d.rec("", IN_CLOSE_WRITE, "b");
         d.read();
         d.wait(20);
         d.rec("", IN_MODIFY, "a");
         d.read();
     },
     {"UPDATEITEM b", "UPDATEITEM a"}},
    {"open_for_writing_without_a_write_is_no_change",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         d.rec("", IN_CLOSE_WRITE, "f");
         d.read();
     },
     {}},
    {"writes_of_the_creating_program_belong_to_the_creation",
     {},
     [](Driver &d) {
         d.fs.file("f", 10);
         d.rec("", IN_CREATE, "f");
         d.rec("", IN_MODIFY, "f");
         d.read();
         d.wait(5);
         d.rec("", IN_CLOSE_WRITE, "f");
         d.read();
     },
     {"CREATE f"}},
    // ln src hl: a creation record without a creator that has the file open, so the write a
    // moment later is another program's.
    {"write_to_a_hard_link_just_made_is_a_change",
     [](FakeTree &fs) { fs.file("src"); },
     [](Driver &d) {
         d.fs.link("src", "hl");
         d.rec("", IN_CREATE, "hl");
         d.read();
         d.wait(200);
         d.fs.write("hl", 2);
         d.rec("", IN_MODIFY, "hl");
         d.rec("", IN_CLOSE_WRITE, "hl");
         d.read();
     },
     {"CREATE hl", "UPDATEITEM hl"}},
    // Made before its folder's watch and closed: no creation record names it, so no creator's
    // writes are waited for.
    {"write_to_a_file_found_by_listing_a_new_folder_is_a_change",
     {},
     [](Driver &d) {
         d.fs.mkdir("d");
         d.fs.file("d/f", 5);
         d.rec("", IN_CREATE | Dir, "d");
         d.read();
         d.wait(200);
         d.fs.write("d/f", 7);
         d.rec("d", IN_MODIFY, "f");
         d.rec("d", IN_CLOSE_WRITE, "f");
         d.read();
     },
     {"MKDIR d", "CREATE d/f", "UPDATEITEM d/f"}},
    {"writes_after_the_creator_closed_are_changes",
     {},
     [](Driver &d) {
         d.fs.file("f");
         d.rec("", IN_CREATE, "f");
         d.rec("", IN_CLOSE_WRITE, "f");
         d.read();
         d.rec("", IN_MODIFY, "f");
         d.rec("", IN_CLOSE_WRITE, "f");
         d.read();
     },
     {"CREATE f", "UPDATEITEM f"}},
    {"writes_long_after_a_creation_never_closed_are_changes",
     {},
     [](Driver &d) {
         d.fs.file("f");
         d.rec("", IN_CREATE, "f"); // a hard link: no close follows
         d.read();
         d.wait(TreeTranslator::FreshMs + 10);
         d.rec("", IN_MODIFY, "f");
         d.rec("", IN_CLOSE_WRITE, "f");
         d.read();
     },
     {"CREATE f", "UPDATEITEM f"}},
    {"writer_that_keeps_the_file_open_is_reported_while_it_writes",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         for (int i = 0; i < 30; ++i) { // 1.2 s of writes every 40 ms
             d.rec("", IN_MODIFY, "f");
             d.read();
             d.wait(40);
         }
     },
     {"UPDATEITEM f", "UPDATEITEM f"}},
    {"folder_attribute_change",
     [](FakeTree &fs) { fs.mkdir("a"); },
     [](Driver &d) {
         d.rec("", IN_ATTRIB | Dir, "a");
         d.rec("a", IN_ATTRIB | Dir); // the folder's own watch says it again
         d.read();
     },
     {"UPDATEDIR a"}},
    {"watched_folder_deleted",
     {},
     [](Driver &d) {
         d.fs.remove("");
         d.rec("", IN_DELETE_SELF);
         d.rec("", IN_IGNORED);
         d.read();
     },
     {"RMDIR ."}},
    // Made again: watched and listed, what it holds then is not reported, what comes later is.
    {"watched_folder_made_again",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         d.fs.remove("");
         d.rec("", IN_DELETE, "f");
         d.rec("", IN_DELETE_SELF);
         d.rec("", IN_IGNORED);
         d.read();
         d.fs.mkdir("");
         d.fs.file("made-with-it");
         appendRecord(d.buffer, d.fs.ancestorWd("/"), IN_CREATE | IN_ISDIR, "r");
         d.read();
         d.fs.file("later");
         d.rec("", IN_CREATE, "later");
         d.read();
     },
     {"DELETE f", "RMDIR .", "MKDIR .", "CREATE later"}},
    // Deleted and made again before the records were read.
    {"watched_folder_made_again_before_the_read",
     {},
     [](Driver &d) {
         const int old = d.fs.wd("");
         d.fs.remove("");
         d.fs.mkdir("");
         appendRecord(d.buffer, old, IN_DELETE_SELF);
         appendRecord(d.buffer, old, IN_IGNORED);
         appendRecord(d.buffer, d.fs.ancestorWd("/"), IN_CREATE | IN_ISDIR, "r");
         d.read();
         d.fs.file("later");
         d.rec("", IN_CREATE, "later");
         d.read();
     },
     {"RMDIR .", "MKDIR .", "CREATE later"}},
    {"watched_folder_moved",
     {},
     [](Driver &d) {
         d.fs.rootNowAt = "/elsewhere/r2";
         d.rec("", IN_MOVE_SELF);
         d.read();
         d.fs.file("f");
         d.rec("", IN_CREATE, "f");
         d.read();
     },
     {"RENAMEFOLDER . -> /elsewhere/r2", "CREATE /elsewhere/r2/f"}},
    {"watched_folder_renamed_and_back",
     {},
     [](Driver &d) {
         d.fs.rootNowAt = "/r2";
         d.rec("", IN_MOVE_SELF);
         d.read();
         d.fs.rootNowAt = "/r";
         d.rec("", IN_MOVE_SELF);
         d.read();
         d.fs.file("f");
         d.rec("", IN_CREATE, "f");
         d.read();
     },
     {"RENAMEFOLDER . -> /r2", "RENAMEFOLDER /r2 -> .", "CREATE f"}},
    // Renamed and renamed back before the record was read: it is where it was.
    {"watched_folder_moved_and_back_before_the_read",
     {},
     [](Driver &d) {
         d.fs.rootNowAt = "/r";
         d.rec("", IN_MOVE_SELF);
         d.fs.file("f");
         d.rec("", IN_CREATE, "f");
         d.read();
     },
     {"CREATE f"}},
    {"watched_folder_moved_out_of_sight_waits_for_its_path",
     {},
     [](Driver &d) {
         d.fs.remove("");
         d.rec("", IN_MOVE_SELF);
         d.read();
         d.fs.mkdir("");
         appendRecord(d.buffer, d.fs.ancestorWd("/"), IN_MOVED_TO | IN_ISDIR, "r", 5);
         d.read();
     },
     {"RMDIR .", "MKDIR ."}},
    // The file system holding it went (the media notification tells) and came back.
    {"watched_folder_unmounted_and_mounted_again",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         const int old = d.fs.wd("");
         d.fs.remove("");
         appendRecord(d.buffer, old, IN_UNMOUNT);
         appendRecord(d.buffer, old, IN_IGNORED);
         d.read();
         d.fs.mkdir("");
         d.fs.file("on-it");
         d.translator.lookForRoot(true);
         d.fs.file("later");
         d.rec("", IN_CREATE, "later");
         d.read();
     },
     {"CREATE later"}},
    {"folder_tree_deleted_deepest_first",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.mkdir("a/b");
         fs.file("a/b/f");
     },
     [](Driver &d) {
         d.fs.remove("a");
         d.rec("a/b", IN_DELETE, "f");
         d.rec("a", IN_DELETE | Dir, "b");
         d.rec("a/b", IN_DELETE_SELF);
         d.rec("a/b", IN_IGNORED);
         d.rec("", IN_DELETE | Dir, "a");
         d.rec("a", IN_DELETE_SELF);
         d.rec("a", IN_IGNORED);
         d.read();
     },
     {"DELETE a/b/f", "RMDIR a/b", "RMDIR a"}},
    // A creation record for a listed file is not among them: see
    // created_just_after_start_is_still_reported.
    {"records_the_snapshot_already_tells_are_dropped",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         d.rec("", IN_DELETE, "never-there");
         d.read();
     },
     {}},
    {"same_name_new_inode_is_the_old_one_going",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         d.fs.file("f"); // replaced while its removal was lost
         d.rec("", IN_CREATE, "f");
         d.read();
     },
     {"DELETE f", "CREATE f"}},
    {"only_kinds_in_the_mask",
     {},
     [](Driver &d) {
         d.fs.file("f");
         d.fs.mkdir("d");
         d.fs.file("d/g");
         d.rec("", IN_CREATE, "f");
         d.rec("", IN_CREATE | Dir, "d");
         d.read();
     },
     {"MKDIR d"},
     SHCNE_MKDIR},
    {"non_recursive_reports_direct_children_only",
     {},
     [](Driver &d) {
         d.fs.mkdir("d");
         d.fs.file("d/g");
         d.rec("", IN_CREATE | Dir, "d");
         d.read();
     },
     {"MKDIR d"},
     TreeKinds,
     false},
    {"overflow_reports_the_differences_then_one_folder_change",
     [](FakeTree &fs) {
         fs.file("keep");
         fs.file("gone");
         fs.file("edit");
         fs.file("old");
         fs.mkdir("dir");
         fs.file("dir/x");
     },
     [](Driver &d) {
         d.fs.remove("gone");
         d.fs.write("edit", 99);
         d.fs.move("old", "new");
         d.fs.mkdir("n");
         d.fs.file("n/y");
         d.fs.move("dir", "dir2");
         d.fs.file("dir2/z");
         d.overflow();
         d.read();
     },
     {"UPDATEITEM edit", "RENAMEFOLDER dir -> dir2", "RENAMEITEM old -> new", "MKDIR n",
      "CREATE n/y", "CREATE dir2/z", "DELETE gone", "UPDATEDIR ."}},
    {"overflow_reports_a_vanished_folder_with_its_content",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.file("a/f");
         fs.mkdir("a/b");
         fs.file("a/b/g");
     },
     [](Driver &d) {
         d.fs.remove("a");
         d.overflow();
         d.read();
     },
     {"DELETE a/b/g", "RMDIR a/b", "DELETE a/f", "RMDIR a", "UPDATEDIR ."}},
    {"records_after_an_overflow_add_nothing_to_the_rescan",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         d.fs.file("n");
         d.fs.remove("f");
         d.overflow();
         d.read();
         d.rec("", IN_CREATE, "n");
         d.rec("", IN_DELETE, "f");
         d.read();
     },
     {"CREATE n", "DELETE f", "UPDATEDIR ."}},
    {"overflow_while_a_move_waits",
     [](FakeTree &fs) { fs.file("x"); },
     [](Driver &d) {
         d.fs.move("x", "y");
         d.rec("", IN_MOVED_FROM, "x", 2);
         d.overflow();
         d.read();
     },
     {"DELETE x", "CREATE y", "UPDATEDIR ."}},
    // Made after the watch was placed but before the first listing ran, so the listing found
    // them: the kernel's records are the only sign that they are new, and must not be dropped.
    {"created_just_after_start_is_still_reported",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         d.rec("", IN_CREATE, "f");
         d.rec("", IN_CLOSE_WRITE, "f");
         d.read();
     },
     {"CREATE f"}},
    {"tree_made_just_after_start_is_reported_whole",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.mkdir("a/b");
         fs.file("a/b/f");
         fs.file("old");
     },
     [](Driver &d) {
         d.rec("", IN_CREATE | Dir, "a");
         d.rec("a", IN_CREATE | Dir, "b");
         d.read();
     },
     {"MKDIR a", "MKDIR a/b", "CREATE a/b/f"}},
    {"moved_in_just_after_start_is_still_reported",
     [](FakeTree &fs) { fs.file("x"); },
     [](Driver &d) {
         d.rec("", IN_MOVED_TO, "x", 4);
         d.read();
     },
     {"CREATE x"}},
    // A pending write whose file became a folder must not write a file size over the folder's
    // link to its node: the next lookup of that node read outside the node table.
    {"file_written_then_replaced_by_a_folder_across_an_overflow",
     [](FakeTree &fs) { fs.file("a"); },
     [](Driver &d) {
         d.rec("", IN_MODIFY, "a");
         d.overflow();
         d.fs.remove("a");
         d.fs.mkdir("a", 16);
         d.fs.file("a/in");
         d.read();
     },
     {"UPDATEITEM a", "DELETE a", "MKDIR a", "CREATE a/in", "UPDATEDIR ."}},
    {"write_to_an_unknown_name_that_becomes_a_folder",
     {},
     [](Driver &d) {
         d.rec("", IN_MODIFY, "a");
         d.fs.mkdir("a", 1);
         d.fs.file("a/in");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
     },
     {"MKDIR a", "CREATE a/in"}},
    // Whoever follows the reports must see the old entry go before the new one comes.
    {"rescan_reports_a_replaced_entry_deleted_before_created",
     [](FakeTree &fs) {
         fs.mkdir("b");
         fs.file("b/x");
         fs.file("c");
     },
     [](Driver &d) {
         d.fs.remove("b");
         d.fs.file("b");
         d.fs.remove("c");
         d.fs.mkdir("c");
         d.overflow();
         d.read();
     },
     {"DELETE b/x", "RMDIR b", "CREATE b", "DELETE c", "MKDIR c", "UPDATEDIR ."}},
    {"records_from_below_a_folder_moved_out_are_not_reported",
     [](FakeTree &fs) {
         fs.mkdir("d");
         fs.mkdir("d/a");
     },
     [](Driver &d) {
         d.rec("", IN_MOVED_FROM | Dir, "d", 3);
         d.fs.mkdir("d/a/a");
         d.rec("d/a", IN_CREATE | Dir, "a");
         d.rec("d/a", IN_ATTRIB | Dir);
         d.fs.remove("d");
         d.read();
         d.wait(TreeTranslator::MoveWaitMs);
     },
     {"RMDIR d"}},
    // Records that would hook a folder in below itself cannot describe the disk: the tree is
    // listed again instead of building a loop of folders.
    {"move_into_its_own_subfolder_is_refused",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.mkdir("a/b");
     },
     [](Driver &d) {
         d.rec("", IN_MOVED_FROM | Dir, "a", 5);
         d.rec("a/b", IN_MOVED_TO | Dir, "a", 5);
         d.read();
     },
     {"RMDIR a", "MKDIR a", "MKDIR a/b", "UPDATEDIR ."}},
    {"names_the_kernel_never_sends_are_ignored",
     [](FakeTree &fs) { fs.mkdir("x"); },
     [](Driver &d) {
         d.fs.file("x/y");
         d.rec("", IN_CREATE, "x/y");
         d.rec("", IN_CREATE, "..");
         d.rec("", IN_DELETE | Dir, ".");
         d.read();
     },
     {}},
    // mkdir tmp && mv tmp final, read only once both had happened: the watch at the old name
    // fails, and the folder is watched where the rename puts it, its content reported there.
    {"folder_renamed_before_its_creation_was_read",
     {},
     [](Driver &d) {
         d.fs.mkdir("final");
         d.fs.file("final/f");
         d.fs.mkdir("final/sub");
         d.fs.file("final/sub/g");
         d.rec("", IN_CREATE | Dir, "tmp");
         d.rec("", IN_MOVED_FROM | Dir, "tmp", 7);
         d.rec("", IN_MOVED_TO | Dir, "final", 7);
         d.read();
         d.fs.file("final/later");
         d.rec("final", IN_CREATE, "later");
         d.read();
     },
     {"MKDIR tmp", "RENAMEFOLDER tmp -> final", "CREATE final/f", "MKDIR final/sub",
      "CREATE final/sub/g", "CREATE final/later"}},
    {"folder_renamed_twice_before_its_creation_was_read_over_two_reads",
     {},
     [](Driver &d) {
         d.fs.mkdir("final");
         d.rec("", IN_CREATE | Dir, "tmp");
         d.read();
         d.rec("", IN_MOVED_FROM | Dir, "tmp", 7);
         d.rec("", IN_MOVED_TO | Dir, "mid", 7);
         d.rec("", IN_MOVED_FROM | Dir, "mid", 8);
         d.rec("", IN_MOVED_TO | Dir, "final", 8);
         d.read();
         d.fs.file("final/later");
         d.rec("final", IN_CREATE, "later");
         d.read();
     },
     {"MKDIR tmp", "RENAMEFOLDER tmp -> mid", "RENAMEFOLDER mid -> final", "CREATE final/later"}},
    // The new folder's parent was renamed before the new folder's creation was read.
    {"folder_made_in_a_folder_renamed_before_it_was_read",
     [](FakeTree &fs) { fs.mkdir("a"); },
     [](Driver &d) {
         d.fs.mkdir("a/n");
         d.fs.file("a/n/f");
         d.fs.move("a", "b");
         d.rec("a", IN_CREATE | Dir, "n");
         d.rec("", IN_MOVED_FROM | Dir, "a", 4);
         d.rec("", IN_MOVED_TO | Dir, "b", 4);
         d.read();
     },
     {"MKDIR a/n", "RENAMEFOLDER a -> b", "CREATE b/n/f"}},
    // create a; mkdir d; mv a d/b: the kernel had no watch on d to send the IN_MOVED_TO to.
    {"file_moved_into_a_folder_made_a_moment_ago_is_a_rename",
     {},
     [](Driver &d) {
         d.fs.file("a");
         d.rec("", IN_CREATE, "a");
         d.rec("", IN_CLOSE_WRITE, "a");
         d.fs.mkdir("d");
         d.fs.move("a", "d/b");
         d.rec("", IN_CREATE | Dir, "d");
         d.rec("", IN_MOVED_FROM, "a", 9);
         d.read();
     },
     {"CREATE a", "MKDIR d", "RENAMEITEM a -> d/b"}},
    {"known_file_moved_into_a_new_folder_is_paired_by_inode",
     [](FakeTree &fs) { fs.file("a"); },
     [](Driver &d) {
         d.fs.mkdir("d");
         d.fs.file("d/x");
         d.fs.move("a", "d/b");
         d.rec("", IN_CREATE | Dir, "d");
         d.rec("", IN_MOVED_FROM, "a", 9);
         d.read();
     },
     {"MKDIR d", "RENAMEITEM a -> d/b", "CREATE d/x"}},
    // Nothing tells which of two entries an unknown file became: no guess.
    {"unknown_file_moved_into_a_new_folder_among_others_is_not_guessed",
     {},
     [](Driver &d) {
         d.fs.file("a");
         d.rec("", IN_CREATE, "a");
         d.fs.mkdir("d");
         d.fs.file("d/x");
         d.fs.move("a", "d/b");
         d.rec("", IN_CREATE | Dir, "d");
         d.rec("", IN_MOVED_FROM, "a", 9);
         d.read();
     },
     {"CREATE a", "MKDIR d", "CREATE d/b", "CREATE d/x", "DELETE a"}},
    // One move that cannot be told apart must not spoil the ones after it in the same read.
    {"moves_into_new_folders_after_an_ambiguous_one_are_still_paired",
     {},
     [](Driver &d) {
         d.fs.file("a1");
         d.fs.file("a2");
         d.rec("", IN_CREATE, "a1");
         d.fs.mkdir("d1");
         d.fs.file("d1/x");
         d.fs.move("a1", "d1/b");
         d.rec("", IN_CREATE | Dir, "d1");
         d.rec("", IN_MOVED_FROM, "a1", 9);
         d.rec("", IN_CREATE, "a2");
         d.fs.mkdir("d2");
         d.fs.move("a2", "d2/b");
         d.rec("", IN_CREATE | Dir, "d2");
         d.rec("", IN_MOVED_FROM, "a2", 10);
         d.read();
     },
     {"CREATE a1", "MKDIR d1", "CREATE d1/b", "CREATE d1/x", "DELETE a1", "CREATE a2", "MKDIR d2",
      "RENAMEITEM a2 -> d2/b"}},
    // A creation read after its folder was gone again, and a new folder of that name found by
    // a rescan later: the follower is told the first went before the second came.
    {"folder_gone_before_its_creation_was_read_then_made_again",
     {},
     [](Driver &d) {
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.fs.mkdir("a");
         d.overflow();
         d.read();
     },
     {"MKDIR a", "RMDIR a", "MKDIR a", "UPDATEDIR ."}},
    {"folder_moved_into_a_new_folder_keeps_its_watches",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.file("a/f");
     },
     [](Driver &d) {
         d.fs.mkdir("d");
         d.fs.move("a", "d/b");
         d.rec("", IN_CREATE | Dir, "d");
         d.rec("", IN_MOVED_FROM | Dir, "a", 9);
         d.read();
         d.fs.file("d/b/g");
         d.rec("d/b", IN_CREATE, "g");
         d.rec("d/b", IN_DELETE, "f");
         d.read();
     },
     {"MKDIR d", "RENAMEFOLDER a -> d/b", "CREATE d/b/g", "DELETE d/b/f"}},
    // A file system mounted at m: what is there now is watched and known, not reported.
    {"mount_at_a_subfolder_is_watched_and_listed",
     [](FakeTree &fs) {
         fs.mkdir("m");
         fs.file("m/below");
     },
     [](Driver &d) {
         const int covered = d.fs.wd("m");
         d.fs.remove("m");
         d.fs.mkdir("m");
         d.fs.mkdir("m/dir");
         d.fs.file("m/on-it");
         d.translator.remount("/r/m", true, 0);
         // The folder below keeps its watch while it is covered.
         EXPECT_FALSE(d.fs.removed.count(covered));
         d.fs.file("m/dir/new");
         d.rec("m/dir", IN_CREATE, "new");
         d.rec("m", IN_DELETE, "on-it");
         d.read();
     },
     {"CREATE m/dir/new", "DELETE m/on-it"}},
    // Unmounted from over the watched folder: the folder below is watched from then on.
    {"unmount_over_the_watched_folder_watches_the_folder_below",
     [](FakeTree &fs) { fs.file("f"); },
     [](Driver &d) {
         const int mounted = d.fs.wd("");
         d.fs.nodes["/r"].ino = 999;
         appendRecord(d.buffer, mounted, IN_UNMOUNT);
         appendRecord(d.buffer, mounted, IN_IGNORED);
         d.read();
         d.fs.file("g");
         d.rec("", IN_CREATE, "g");
         d.read();
     },
     {"CREATE g"}},
    {"parent_renamed_moves_the_watched_folder",
     [](FakeTree &fs) { fs.mkdir("a"); },
     [](Driver &d) {
         d.fs.rootNowAt = "/s";
         appendRecord(d.buffer, d.fs.ancestorWd("/"), IN_MOVE_SELF);
         d.read();
         d.rec("", IN_CREATE, "f");
         d.rec("a", IN_CREATE, "g");
         d.read();
     },
     {"RENAMEFOLDER . -> /s", "CREATE /s/f", "CREATE /s/a/g"}},
    {"parent_deleted_is_the_watched_folder_deleted",
     {},
     [](Driver &d) {
         d.fs.remove("");
         appendRecord(d.buffer, d.fs.ancestorWd("/"), IN_DELETE_SELF);
         d.rec("", IN_CREATE, "f");
         d.read();
     },
     {"RMDIR ."}},
    // Records describe the past; the snapshot may already hold what came after them. Each row
    // ends with a change inside the folder in question, which only a watch on it can report.
    // mkdir a; mv a ../elsewhere; mkdir a: the folder there now holds the watch.
    {"folder_made_moved_out_and_made_again_stays_watched",
     {},
     [](Driver &d) {
         d.fs.mkdir("a");
         d.rec("", IN_CREATE | Dir, "a");
         d.rec("", IN_MOVED_FROM | Dir, "a", 5);
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.fs.file("a/f");
         d.rec("a", IN_CREATE, "f");
         d.read();
     },
     {"MKDIR a", "RMDIR a", "MKDIR a", "CREATE a/f"}},
    // mv ../out/f c; mv c e; mv ../out/dir c: the first record is about a file, whatever c is
    // by the time it is read.
    {"file_moved_in_and_renamed_then_a_folder_moved_in_under_its_name",
     {},
     [](Driver &d) {
         d.fs.file("e");
         d.fs.mkdir("c");
         d.rec("", IN_MOVED_TO, "c", 5);
         d.rec("", IN_MOVED_FROM, "c", 6);
         d.rec("", IN_MOVED_TO, "e", 6);
         d.rec("", IN_MOVED_TO | Dir, "c", 7);
         d.read();
         d.fs.file("c/b");
         d.rec("c", IN_CREATE, "b");
         d.read();
     },
     {"CREATE c", "RENAMEITEM c -> e", "MKDIR c", "CREATE c/b"}},
    // touch b; rm b; mkdir -p q/z; mkdir b; mv b ../elsewhere: the folder b was made after q/z
    // was listed, so q/z cannot be where it went.
    {"folder_moved_out_pairs_with_nothing_listed_before_it_was_made",
     {},
     [](Driver &d) {
         d.fs.mkdir("q");
         d.fs.mkdir("q/z");
         d.rec("", IN_CREATE, "b");
         d.rec("", IN_DELETE, "b");
         d.rec("", IN_CREATE | Dir, "q");
         d.rec("", IN_CREATE | Dir, "b");
         d.rec("", IN_MOVED_FROM | Dir, "b", 5);
         d.read();
         d.fs.file("q/z/f");
         d.rec("q/z", IN_CREATE, "f");
         d.read();
     },
     {"CREATE b", "DELETE b", "MKDIR q", "MKDIR q/z", "MKDIR b", "RMDIR b", "CREATE q/z/f"}},
    // mv b a; mv d b; rmdir a; touch a, all done by the time the overflow is read: the rescan
    // shows the end, and the records queued behind the overflow add nothing to it.
    {"moves_queued_behind_an_overflow_that_the_rescan_already_shows",
     [](FakeTree &fs) {
         fs.mkdir("b");
         fs.mkdir("d");
     },
     [](Driver &d) {
         const int bWatch = d.fs.wd("b");
         d.fs.move("b", "a");
         d.fs.move("d", "b");
         d.fs.remove("a");
         d.fs.file("a");
         d.overflow();
         d.rec("", IN_MOVED_FROM | Dir, "b", 5);
         d.rec("", IN_MOVED_TO | Dir, "a", 5);
         d.rec("", IN_MOVED_FROM | Dir, "d", 6);
         d.rec("", IN_MOVED_TO | Dir, "b", 6);
         d.read();
         appendRecord(d.buffer, bWatch, IN_DELETE_SELF);
         appendRecord(d.buffer, bWatch, IN_IGNORED);
         d.rec("", IN_DELETE | Dir, "a");
         d.rec("", IN_CREATE, "a");
         d.read();
         d.fs.file("b/x");
         d.rec("b", IN_CREATE, "x");
         d.read();
     },
     {"RMDIR b", "RENAMEFOLDER d -> b", "CREATE a", "UPDATEDIR .", "CREATE b/x"}},
    // Records lost while a watched folder was moved into a new folder: it is reported with its
    // content at its new place, and keeps its watch.
    {"folder_moved_into_a_new_folder_while_records_are_lost",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.file("a/f");
     },
     [](Driver &d) {
         d.fs.mkdir("b");
         d.fs.move("a", "b/a2");
         d.overflow();
         d.read();
         d.fs.file("b/a2/g");
         d.rec("b/a2", IN_CREATE, "g");
         d.read();
     },
     {"MKDIR b", "MKDIR b/a2", "CREATE b/a2/f", "DELETE a/f", "RMDIR a", "UPDATEDIR .",
      "CREATE b/a2/g"}},
    // mkdir a/a; mv a c; mkdir a; mkdir a/a, read at once: the first creation came from the
    // folder now at c, and the path it names leads to the later a/a. Each keeps its own watch.
    {"folder_made_in_a_folder_that_moves_on_and_is_made_again",
     [](FakeTree &fs) { fs.mkdir("a"); },
     [](Driver &d) {
         d.fs.mkdir("a/a");
         d.rec("a", IN_CREATE | Dir, "a");
         d.fs.move("a", "c");
         d.rec("", IN_MOVED_FROM | Dir, "a", 5);
         d.rec("", IN_MOVED_TO | Dir, "c", 5);
         d.fs.mkdir("a");
         d.rec("", IN_CREATE | Dir, "a");
         d.fs.mkdir("a/a");
         d.read();
         d.fs.file("a/a/f");
         d.rec("a/a", IN_CREATE, "f");
         d.fs.file("c/a/g");
         d.rec("c/a", IN_CREATE, "g");
         d.read();
     },
     {"MKDIR a/a", "RENAMEFOLDER a -> c", "MKDIR a", "MKDIR a/a", "CREATE a/a/f",
      "CREATE c/a/g"}},
    // mkdir a b; chmod a; mv a b/a2, read at once: the rename takes the place of the listed
    // b/a2, and the change of a, read before its move, is told where the folder is then.
    {"folder_changed_then_moved_into_a_folder_made_after_it",
     {},
     [](Driver &d) {
         d.fs.mkdir("a");
         d.rec("", IN_CREATE | Dir, "a");
         d.fs.mkdir("b");
         d.rec("", IN_CREATE | Dir, "b");
         d.rec("", IN_ATTRIB | Dir, "a");
         d.fs.move("a", "b/a2");
         d.rec("", IN_MOVED_FROM | Dir, "a", 5);
         d.read();
         d.fs.file("b/a2/f");
         d.rec("b/a2", IN_CREATE, "f");
         d.read();
     },
     {"MKDIR a", "MKDIR b", "RENAMEFOLDER a -> b/a2", "UPDATEDIR b/a2", "CREATE b/a2/f"}},
    // mv a c; mv c a; mv a c; mv c a; mv d a/d; mv ../out/f c, read at once: each arrival of a
    // is listed, and d, moved into it, keeps its watch.
    {"folder_renamed_back_and_forth_then_a_folder_moved_into_it",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.mkdir("d");
     },
     [](Driver &d) {
         const int aWatch = d.fs.wd("a");
         for (const uint32_t cookie : {5u, 7u}) {
             d.rec("", IN_MOVED_FROM | Dir, "a", cookie);
             d.rec("", IN_MOVED_TO | Dir, "c", cookie);
             d.rec("", IN_MOVED_FROM | Dir, "c", cookie + 1);
             d.rec("", IN_MOVED_TO | Dir, "a", cookie + 1);
         }
         d.fs.move("d", "a/d");
         d.rec("", IN_MOVED_FROM | Dir, "d", 9);
         appendRecord(d.buffer, aWatch, IN_MOVED_TO | Dir, "d", 9);
         d.fs.file("c");
         d.rec("", IN_MOVED_TO, "c", 10);
         d.read();
         d.fs.file("a/d/f");
         d.rec("a/d", IN_CREATE, "f");
         d.read();
     },
     // By the time the records are read, c is the file; the folder's arrivals there are moved
     // on by later records, so that file is not taken for them.
     {"RENAMEFOLDER a -> c", "RENAMEFOLDER c -> a", "RENAMEFOLDER a -> c", "RENAMEFOLDER c -> a",
      "RENAMEFOLDER d -> a/d", "CREATE c", "CREATE a/d/f"}},
    // mv ../out/f b over the b listed at the start; rm b; read at once: what arrived went on,
    // and the b listed is only taken away.
    {"file_moved_over_a_listed_file_and_removed_before_the_read",
     [](FakeTree &fs) { fs.file("b"); },
     [](Driver &d) {
         d.fs.file("b");
         d.rec("", IN_MOVED_TO, "b", 5);
         d.fs.remove("b");
         d.rec("", IN_DELETE, "b");
         d.read();
     },
     {"DELETE b"}},
    // mkdir a.txt; mv a.txt a; mkdir a.txt; mv a a.txt/c, read at once: the first creation
    // and the arrival at a name that a later record moves on take nothing from what is there
    // when read, and the later a.txt keeps its own watch.
    {"folder_renamed_as_its_name_is_made_again_and_moved_into_the_new_one",
     {},
     [](Driver &d) {
         d.rec("", IN_CREATE | Dir, "a.txt");
         d.rec("", IN_MOVED_FROM | Dir, "a.txt", 5);
         d.rec("", IN_MOVED_TO | Dir, "a", 5);
         d.rec("", IN_CREATE | Dir, "a.txt");
         d.rec("", IN_MOVED_FROM | Dir, "a", 6);
         d.fs.mkdir("a.txt");
         d.fs.mkdir("a.txt/c");
         d.read();
         d.fs.file("a.txt/f");
         d.rec("a.txt", IN_CREATE, "f");
         d.fs.file("a.txt/c/g");
         d.rec("a.txt/c", IN_CREATE, "g");
         d.read();
     },
     // The folder moved into the new a.txt was never looked at before it went: it can only be
     // told gone from a and found in a.txt.
     {"MKDIR a.txt", "RENAMEFOLDER a.txt -> a", "MKDIR a.txt", "MKDIR a.txt/c", "RMDIR a",
      "CREATE a.txt/f", "CREATE a.txt/c/g"}},
    // echo >> c; mv a c over it, its partner read after the wait: the write's look at c found
    // the file moved over it, which is not the c known, and the late arrival replaces that one.
    {"file_written_then_replaced_by_a_move_whose_partner_comes_late",
     [](FakeTree &fs) {
         fs.file("a");
         fs.file("c");
     },
     [](Driver &d) {
         d.rec("", IN_MODIFY, "c");
         d.rec("", IN_CLOSE_WRITE, "c");
         d.rec("", IN_MOVED_FROM, "a", 5);
         d.fs.move("a", "c");
         d.read();
         d.wait(1000);
         d.rec("", IN_MOVED_TO, "c", 5);
         d.read();
     },
     {"UPDATEITEM c", "DELETE a", "DELETE c", "CREATE c"}},
    // mkdir c; mv a a.txt; mv c b/a; mkdir c, read at once: the rename of a must not watch the
    // first c through its path, which by then leads to the second.
    {"folder_made_and_moved_on_while_another_folder_is_renamed_then_made_again",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.mkdir("b");
     },
     [](Driver &d) {
         d.fs.mkdir("c");
         d.rec("", IN_CREATE | Dir, "c");
         d.fs.move("a", "a.txt");
         d.rec("", IN_MOVED_FROM | Dir, "a", 5);
         d.rec("", IN_MOVED_TO | Dir, "a.txt", 5);
         d.fs.move("c", "b/a");
         d.rec("", IN_MOVED_FROM | Dir, "c", 6);
         d.rec("b", IN_MOVED_TO | Dir, "a", 6);
         d.fs.mkdir("c");
         d.rec("", IN_CREATE | Dir, "c");
         d.read();
         d.fs.file("c/f");
         d.rec("c", IN_CREATE, "f");
         d.fs.file("b/a/g");
         d.rec("b/a", IN_CREATE, "g");
         d.read();
     },
     {"MKDIR c", "RENAMEFOLDER a -> a.txt", "RENAMEFOLDER c -> b/a", "MKDIR c", "CREATE c/f",
      "CREATE b/a/g"}},
    // mkdir c; mv a c/b, where c's creation is read (and its listing, which finds b, told) before
    // a's move: the kernel gives c/b the watch a holds, and a's move finds no partner. Dropping a
    // hands the watch to c/b, which is listed then: what it holds is told, and so is what is made
    // in it later.
    {"watched_folder_moved_into_a_new_folder_keeps_its_watch_where_it_went",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.file("a/x");
     },
     [](Driver &d) {
         d.fs.mkdir("c");
         d.fs.move("a", "c/b");
         d.rec("", IN_CREATE | Dir, "c");
         d.read();
         d.wait(50);
         d.rec("", IN_MOVED_FROM | Dir, "a", 7);
         d.read();
         d.wait(5000);
         d.fs.file("c/b/y");
         d.rec("c/b", IN_CREATE, "y");
         d.read();
     },
     {"MKDIR c", "MKDIR c/b", "RMDIR a", "CREATE c/b/x", "CREATE c/b/y"}},
    // mkdir a; mkdir a/x; mv a c/b; mkdir a; mkdir a/y; mv c d, with a's first creation read on
    // its own: the node at a takes the later a's watch and listing. The move of a read next is
    // of the earlier folder, and c has moved on, so the arrival's place cannot be looked at; the
    // later a is still at its name, so the node and its watch stay there.
    {"folder_moved_on_after_its_name_was_made_again_leaves_the_watch_with_the_later_folder",
     [](FakeTree &fs) { fs.mkdir("c"); },
     [](Driver &d) {
         d.fs.mkdir("a");
         d.fs.mkdir("a/x");
         d.fs.move("a", "c/b");
         d.fs.mkdir("a");
         d.fs.mkdir("a/y");
         d.fs.move("c", "d");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.rec("", IN_MOVED_FROM | Dir, "a", 7);
         d.rec("d", IN_MOVED_TO | Dir, "b", 7);
         d.rec("", IN_CREATE | Dir, "a");
         d.rec("", IN_MOVED_FROM | Dir, "c", 8);
         d.rec("", IN_MOVED_TO | Dir, "d", 8);
         d.read();
         d.wait(5000);
         d.fs.file("a/f");
         d.rec("a", IN_CREATE, "f");
         d.fs.file("d/b/f");
         d.rec("d/b", IN_CREATE, "f");
         d.read();
     },
     {"MKDIR a", "MKDIR a/y", "MKDIR c/b", "RENAMEFOLDER c -> d", "MKDIR d/b/x", "CREATE a/f",
      "CREATE d/b/f"}},
    // mkdir a/c; mkdir d; mv d e; mv a b; mkdir -p a/c, read at once. When d's rename is read,
    // a/c names the later folder: it must not get the watch then, or the node that moves on to
    // b/c holds the later folder's watch, and b/c and the new a/c both go unwatched.
    // The same with the move of a read on its own: only its arrival's read shows the name made
    // again, so the node moved away must go back to its place with the later a's watch, and the
    // folder that arrived at c/b is an earlier one, new there.
    {"folder_moved_on_after_its_name_was_made_again_read_apart_leaves_the_watch_with_the_later_folder",
     [](FakeTree &fs) { fs.mkdir("c"); },
     [](Driver &d) {
         d.fs.mkdir("a");
         d.fs.mkdir("a/x");
         d.fs.move("a", "c/b");
         d.fs.mkdir("a");
         d.fs.mkdir("a/y");
         d.fs.move("c", "d");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.rec("", IN_MOVED_FROM | Dir, "a", 7);
         d.read();
         d.rec("d", IN_MOVED_TO | Dir, "b", 7);
         d.rec("", IN_CREATE | Dir, "a");
         d.rec("", IN_MOVED_FROM | Dir, "c", 8);
         d.rec("", IN_MOVED_TO | Dir, "d", 8);
         d.read();
         d.wait(5000);
         d.fs.file("a/f");
         d.rec("a", IN_CREATE, "f");
         d.fs.file("d/b/f");
         d.rec("d/b", IN_CREATE, "f");
         d.read();
     },
     {"MKDIR a", "MKDIR a/y", "MKDIR c/b", "RENAMEFOLDER c -> d", "MKDIR d/b/x", "CREATE a/f",
      "CREATE d/b/f"}},
    // mkdir a; mv a c/b; mkdir a; mv c d, with a's first creation read on its own, then the move,
    // then the rest: where the move arrives cannot be looked at (c has moved on, and that is not
    // read yet), but a's name still leads to the node's own folder. The folder that moved was
    // an earlier one; the node at a keeps the later folder's watch.
    {"folder_moved_into_a_folder_moved_on_unread_while_its_name_leads_to_the_node_keeps_the_watch",
     [](FakeTree &fs) { fs.mkdir("c"); },
     [](Driver &d) {
         d.fs.mkdir("a");
         d.fs.move("a", "c/b");
         d.fs.mkdir("a");
         d.fs.mkdir("a/y");
         d.fs.move("c", "d");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.rec("", IN_MOVED_FROM | Dir, "a", 7);
         d.rec("d", IN_MOVED_TO | Dir, "b", 7);
         d.read();
         d.rec("", IN_CREATE | Dir, "a");
         d.rec("", IN_MOVED_FROM | Dir, "c", 8);
         d.rec("", IN_MOVED_TO | Dir, "d", 8);
         d.read();
         d.wait(5000);
         d.fs.file("a/f");
         d.rec("a", IN_CREATE, "f");
         d.fs.file("d/b/f");
         d.rec("d/b", IN_CREATE, "f");
         d.read();
     },
     {"MKDIR a", "MKDIR a/y", "MKDIR c/b", "RENAMEFOLDER c -> d", "CREATE a/f", "CREATE d/b/f"}},
    // mv a c, read; mkdir a; mv a c/b; mv c a, with a's first creation read
    // on its own while a's name led to c's folder: the node at a shares c's descriptor and has no
    // watch of its own. Where it goes (c/b, then a/b as c comes back), its folder must be watched.
    {"folder_made_while_its_name_led_to_another_is_watched_where_it_goes",
     [](FakeTree &fs) { fs.mkdir("a"); },
     [](Driver &d) {
         d.fs.move("a", "c");
         d.rec("", IN_MOVED_FROM | Dir, "a", 7);
         d.rec("", IN_MOVED_TO | Dir, "c", 7);
         d.read();
         d.fs.mkdir("a");
         d.fs.move("a", "c/b");
         d.fs.move("c", "a");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.rec("", IN_MOVED_FROM | Dir, "a", 8);
         d.rec("a", IN_MOVED_TO | Dir, "b", 8); // c's watch, at a by now
         d.rec("", IN_MOVED_FROM | Dir, "c", 9);
         d.rec("", IN_MOVED_TO | Dir, "a", 9);
         d.read();
         d.wait(5000);
         d.fs.file("a/b/f");
         d.rec("a/b", IN_CREATE, "f");
         d.read();
     },
     {"RENAMEFOLDER a -> c", "MKDIR a", "RENAMEFOLDER a -> c/b", "RENAMEFOLDER c -> a",
      "CREATE a/b/f"}},
    // The same, but the later a moves out of the scope and c moves on to d in the read of the
    // move: the node at a holds the later a's watch, so the folder that arrived at c/b (d/b by
    // the end of the read) is another one, and d/b must get its own watch.
    {"folder_moved_into_a_folder_that_moves_on_is_looked_at_where_that_goes",
     [](FakeTree &fs) { fs.mkdir("c"); },
     [](Driver &d) {
         d.fs.mkdir("a");
         d.fs.move("a", "c/b");
         d.fs.mkdir("a");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.fs.remove("a"); // moved out of the scope
         d.fs.move("c", "d");
         d.rec("", IN_MOVED_FROM | Dir, "a", 7);
         d.rec("d", IN_MOVED_TO | Dir, "b", 7);
         d.rec("", IN_MOVED_FROM | Dir, "a", 9);
         d.rec("", IN_MOVED_FROM | Dir, "c", 8);
         d.rec("", IN_MOVED_TO | Dir, "d", 8);
         d.read();
         d.wait(5000);
         d.fs.file("d/b/f");
         d.rec("d/b", IN_CREATE, "f");
         d.read();
     },
     {"MKDIR a", "RMDIR a", "MKDIR c/b", "RENAMEFOLDER c -> d", "CREATE d/b/f"}},
    // mkdir a; mv a c/b; mkdir a; mv a ../o; mv c d, with a's creation read on its own while a's
    // name is free (its stat finds nothing) and the later a made before its watch is placed:
    // the node at a holds the later folder's watch, with no inode to tell it by. Its move to
    // c/b cannot be looked at (c moves on in the same read); once c's rename is read, d/b is
    // found to be another folder than the watch's, and is watched and listed.
    {"folder_moved_into_a_folder_that_moves_on_before_it_was_stated_is_watched_where_it_went",
     [](FakeTree &fs) { fs.mkdir("c"); },
     [](Driver &d) {
         d.fs.mkdir("a");
         d.fs.move("a", "c/b");
         d.fs.file("c/b/x");
         d.rec("", IN_CREATE | Dir, "a");
         d.fs.afterStat = [&d](const QByteArray &path) {
             if (path == "/r/a" && !d.fs.nodes.count(path)) {
                 d.fs.afterStat = nullptr;
                 d.fs.mkdir("a");
             }
         };
         d.read();
         d.fs.remove("a"); // moved out of the scope
         d.fs.move("c", "d");
         d.rec("", IN_MOVED_FROM | Dir, "a", 7);
         d.rec("d", IN_MOVED_TO | Dir, "b", 7);
         d.rec("", IN_CREATE | Dir, "a");
         d.rec("", IN_MOVED_FROM | Dir, "a", 9);
         d.rec("", IN_MOVED_FROM | Dir, "c", 8);
         d.rec("", IN_MOVED_TO | Dir, "d", 8);
         d.read();
         d.wait(5000);
         d.fs.file("d/b/f");
         d.rec("d/b", IN_CREATE, "f");
         d.read();
     },
     {"MKDIR a", "RENAMEFOLDER a -> c/b", "MKDIR a", "RMDIR a", "RENAMEFOLDER c -> d",
      "CREATE d/b/x", "CREATE d/b/f"}},
    // mkdir a; mv a c/b; mkdir a; mv a ../o; mv c d, with a's creation read on its own (the node
    // at a takes the later folder's inode and watch), then the move to c/b in a read of its
    // own, and c's rename only in the next: where the move arrives cannot be looked at, and
    // nothing in its read says where c went. Once c's rename is read, d/b is found to be
    // another folder than the node's watch, and is watched.
    {"folder_moved_into_a_folder_whose_move_is_read_later_is_watched_where_it_went",
     [](FakeTree &fs) { fs.mkdir("c"); },
     [](Driver &d) {
         d.fs.mkdir("a");
         d.fs.move("a", "c/b");
         d.fs.mkdir("a");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.fs.remove("a"); // moved out of the scope
         d.fs.move("c", "d");
         d.rec("", IN_MOVED_FROM | Dir, "a", 7);
         d.rec("d", IN_MOVED_TO | Dir, "b", 7);
         d.rec("", IN_CREATE | Dir, "a");
         d.rec("", IN_MOVED_FROM | Dir, "a", 9);
         d.read();
         d.rec("", IN_MOVED_FROM | Dir, "c", 8);
         d.rec("", IN_MOVED_TO | Dir, "d", 8);
         d.read();
         d.wait(5000);
         d.fs.file("d/b/f");
         d.rec("d/b", IN_CREATE, "f");
         d.read();
     },
     {"MKDIR a", "RENAMEFOLDER a -> c/b", "MKDIR a", "RMDIR a", "RENAMEFOLDER c -> d",
      "CREATE d/b/f"}},
    // The same, with a new c and c/b made before the read: by the time the arrival is
    // turned, the path c/b leads to the new c's folder. The folder that arrived is watched once
    // it is at d/b, not through that path, and the new c/b keeps its own watch.
    {"folder_moved_into_a_folder_that_moves_on_is_watched_where_it_went_not_at_its_old_path",
     [](FakeTree &fs) { fs.mkdir("c"); },
     [](Driver &d) {
         d.fs.mkdir("a");
         d.fs.mkdir("a/x");
         d.fs.move("a", "c/b");
         d.fs.mkdir("a");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.fs.remove("a"); // moved out of the scope
         d.fs.move("c", "d");
         d.rec("", IN_MOVED_FROM | Dir, "a", 7);
         d.rec("d", IN_MOVED_TO | Dir, "b", 7);
         d.rec("", IN_CREATE | Dir, "a");
         d.rec("", IN_MOVED_FROM | Dir, "a", 9);
         d.rec("", IN_MOVED_FROM | Dir, "c", 8);
         d.rec("", IN_MOVED_TO | Dir, "d", 8);
         d.fs.mkdir("c");
         d.fs.mkdir("c/b"); // before c's watch: no record
         d.rec("", IN_CREATE | Dir, "c");
         d.read();
         d.wait(5000);
         d.fs.file("d/b/f");
         d.rec("d/b", IN_CREATE, "f");
         d.fs.file("c/b/g");
         d.rec("c/b", IN_CREATE, "g");
         d.read();
     },
     {"MKDIR a", "RMDIR a", "MKDIR c/b", "MKDIR a", "RMDIR a", "RENAMEFOLDER c -> d",
      "MKDIR d/b/x", "MKDIR c", "MKDIR c/b", "CREATE d/b/f", "CREATE c/b/g"}},
    // mv x c; mv a c/b; mv c/b/g g, with x's move read on its own and its wait run out before
    // the rest is read: c comes as from outside, and its listing finds the moved a at c/b,
    // where the kernel gives that node a's descriptor. a's own move is only read after that,
    // and its arrival went to x's watch, dropped meanwhile. The folder's records from then on
    // are c/b's: the move of g out of it is a rename, not a creation from nowhere.
    {"folder_listed_where_it_went_before_its_move_is_read_takes_its_records_with_it",
     [](FakeTree &fs) {
         fs.mkdir("x");
         fs.mkdir("a");
         fs.file("a/g");
     },
     [](Driver &d) {
         d.fs.move("x", "c");
         d.rec("", IN_MOVED_FROM | Dir, "x", 9);
         d.read();
         d.rec("", IN_MOVED_TO | Dir, "c", 9);
         d.fs.move("a", "c/b");
         d.rec("", IN_MOVED_FROM | Dir, "a", 10);
         d.rec("c", IN_MOVED_TO | Dir, "b", 10);
         d.wait(5000);
         d.read();
         d.fs.move("c/b/g", "g");
         d.rec("c/b", IN_MOVED_FROM, "g", 11);
         d.rec("", IN_MOVED_TO, "g", 11);
         d.read();
     },
     {"RMDIR x", "MKDIR c", "RMDIR a", "CREATE c/b/g", "RENAMEITEM c/b/g -> g"}},
    {"folder_retried_while_its_parent_has_moved_on_waits_for_the_parents_move",
     [](FakeTree &fs) { fs.mkdir("a"); },
     [](Driver &d) {
         d.fs.mkdir("a/c");
         d.rec("a", IN_CREATE | Dir, "c");
         d.fs.mkdir("d");
         d.rec("", IN_CREATE | Dir, "d");
         d.fs.move("d", "e");
         d.rec("", IN_MOVED_FROM | Dir, "d", 8);
         d.rec("", IN_MOVED_TO | Dir, "e", 8);
         d.fs.move("a", "b");
         d.rec("", IN_MOVED_FROM | Dir, "a", 9);
         d.rec("", IN_MOVED_TO | Dir, "b", 9);
         d.fs.mkdir("a");
         d.fs.mkdir("a/c");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.wait(5000);
         d.fs.file("b/c/x");
         d.rec("b/c", IN_CREATE, "x");
         d.fs.file("a/c/y");
         d.rec("a/c", IN_CREATE, "y");
         d.read();
     },
     {"MKDIR a/c", "MKDIR d", "RENAMEFOLDER d -> e", "RENAMEFOLDER a -> b", "MKDIR a", "MKDIR a/c",
      "CREATE b/c/x", "CREATE a/c/y"}},
    // mkdir a; mkdir -p b/n/z; mv a b/y; mkdir a, read at once: a's first look finds the later
    // a, so its move is known by its creation's place only, and b/n/z was listed after that. The
    // move's own IN_MOVED_TO follows in the same read: it is that, not the listed folder.
    {"folder_move_whose_partner_follows_in_the_read_pairs_with_no_listed_folder",
     [](FakeTree &fs) { fs.mkdir("b"); },
     [](Driver &d) {
         d.fs.mkdir("a");
         d.rec("", IN_CREATE | Dir, "a");
         d.fs.mkdir("b/n");
         d.fs.mkdir("b/n/z");
         d.rec("b", IN_CREATE | Dir, "n");
         d.rec("", IN_MOVED_FROM | Dir, "a", 6);
         d.rec("b", IN_MOVED_TO | Dir, "y", 6);
         d.fs.move("a", "b/y");
         d.fs.mkdir("a");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.wait(5000);
         d.fs.file("b/n/z/f");
         d.rec("b/n/z", IN_CREATE, "f");
         d.read();
     },
     {"MKDIR a", "MKDIR b/n", "MKDIR b/n/z", "RENAMEFOLDER a -> b/y", "MKDIR a", "CREATE b/n/z/f"}},
    // The halves of one move are of one kind: a folder's arrival that shares its cookie with a
    // file's departure is not that file renamed (here into a folder of its own old name).
    {"move_halves_of_two_kinds_are_no_rename",
     {},
     [](Driver &d) {
         d.rec("", IN_MOVED_FROM, "a", 7);
         d.read();
         d.fs.mkdir("a");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.rec("a", IN_MOVED_TO | Dir, "c", 7);
         d.read();
     },
     {"MKDIR a", "MKDIR a/c"}},
    // A move's arrival into a folder told as made after its departure cannot take the place of
    // the departure: whoever follows would have it go where there was no folder yet (here into
    // its own old name, made again).
    {"move_arriving_in_a_folder_made_after_it_left_is_told_where_it_is",
     [](FakeTree &fs) { fs.mkdir("a"); },
     [](Driver &d) {
         d.fs.remove("a");
         d.rec("", IN_MOVED_FROM | Dir, "a", 7);
         d.read();
         d.fs.mkdir("a");
         d.rec("", IN_CREATE | Dir, "a");
         d.read();
         d.rec("a", IN_MOVED_TO | Dir, "c", 7);
         d.read();
     },
     {"RMDIR a", "MKDIR a", "MKDIR a/c"}},
    // Two departures under one cookie: the arrival pairs with the first, whose place comes
    // before the second's. Where the second left from the arrival's name, the rename at the
    // first's place would go over what was still there.
    {"move_arriving_where_a_later_departure_left_is_told_where_it_is",
     [](FakeTree &fs) {
         fs.mkdir("c");
         fs.mkdir("c/b");
         fs.file("c/b/x");
     },
     [](Driver &d) {
         d.rec("", IN_CREATE | Dir, "a");
         d.rec("", IN_MOVED_FROM | Dir, "a", 7);
         d.rec("c", IN_MOVED_FROM | Dir, "b", 7);
         d.read();
         d.rec("c", IN_MOVED_TO | Dir, "b", 7);
         d.read();
         d.wait(5000);
         d.fs.file("c/b/y");
         d.rec("c/b", IN_CREATE, "y");
         d.read();
     },
     {"MKDIR a", "RMDIR a", "RMDIR c/b", "MKDIR c/b", "CREATE c/b/x", "CREATE c/b/y"}},
    // Records the kernel never sends: a folder moved onto a folder on its own way (the kernel
    // refuses to put a folder over one that holds it). Taken as a rename, the folder would
    // replace what still holds it for whoever follows, and take its own parent's place.
    {"folder_moved_onto_its_own_parent_is_no_rename",
     [](FakeTree &fs) { fs.mkdir("t"); },
     [](Driver &d) {
         d.rec("t", IN_MOVED_TO | Dir, "b", 0);
         d.rec("t", IN_MOVED_FROM | Dir, "b", 7);
         d.rec("", IN_MOVED_TO | Dir, "t", 7);
         d.read();
         d.fs.file("t/y");
         d.rec("t", IN_CREATE, "y");
         d.read();
     },
     {"MKDIR t/b", "RMDIR t/b", "RMDIR t", "MKDIR t", "CREATE t/y"}},
    // Records the kernel never sends: the folder at t/b is told gone, another is then told
    // moved there, after the listing of a/a, and that one leaves. Paired with the listed a/a,
    // its rename in the place of a/a's creation would come from a t/b whoever follows no longer
    // has there.
    {"departure_paired_with_a_listed_entry_from_a_name_told_gone_before_it",
     [](FakeTree &fs) { fs.mkdir("t"); },
     [](Driver &d) {
         d.fs.mkdir("a");
         d.fs.mkdir("a/a");
         d.rec("t", IN_MOVED_TO | Dir, "b", 0);
         d.rec("t", IN_MOVED_FROM | Dir, "x", 8);
         d.rec("t", IN_MOVED_FROM | Dir, "b", 8);
         d.rec("", IN_DELETE | Dir, "a");
         d.rec("", IN_CREATE | Dir, "a");
         d.rec("t", IN_MOVED_TO | Dir, "b", 8);
         d.rec("t", IN_MOVED_FROM | Dir, "b", 0);
         d.read();
         d.wait(5000);
     },
     {"MKDIR t/b", "MKDIR t/x", "RMDIR t/b", "MKDIR a", "MKDIR a/a", "RENAMEFOLDER t/x -> t/b",
      "RMDIR t/b"}},
    // Records the kernel never sends: t/b is told gone, then made again by a move after the
    // listing of a/a, and leaves. Its creation at t/b comes after that listing, so a/a cannot be
    // where it went: paired with it, its rename would come from a t/b not there yet.
    {"departure_paired_with_no_entry_listed_before_the_item_came_to_its_old_path",
     [](FakeTree &fs) {
         fs.mkdir("a");
         fs.mkdir("t");
     },
     [](Driver &d) {
         d.fs.move("a", "t/c");
         d.rec("t", IN_MOVED_TO | Dir, "b", 0);
         d.overflow();
         d.rec("", IN_MOVED_FROM | Dir, "a", 11);
         d.read();
         d.fs.mkdir("a");
         d.fs.mkdir("a/a");
         d.rec("t", IN_MOVED_TO | Dir, "c", 11);
         d.rec("", IN_CREATE | Dir, "a");
         d.rec("t", IN_MOVED_FROM | Dir, "b", 9);
         d.rec("t", IN_MOVED_TO | Dir, "b", 9);
         d.rec("t", IN_MOVED_FROM | Dir, "b", 0);
         d.read();
         d.wait(5000);
     },
     {"MKDIR t/b", "RENAMEFOLDER a -> t/c", "RMDIR t/b", "UPDATEDIR .", "MKDIR a", "MKDIR a/a",
      "MKDIR t/b", "RENAMEFOLDER t/b -> t/b", "RMDIR t/b"}},
    // Records the kernel never sends: a move whose arrival comes after other records, which
    // made its target and took it away again meanwhile. A rename in the move's place would
    // have y there before its own creation is told.
    {"move_paired_late_whose_target_was_made_and_moved_away_since",
     [](FakeTree &fs) { fs.mkdir("x"); },
     [](Driver &d) {
         d.fs.move("x", "y");
         d.rec("", IN_MOVED_FROM | Dir, "x", 5);
         d.rec("", IN_MOVED_TO | Dir, "y", 6);
         d.rec("", IN_MOVED_FROM | Dir, "y", 7);
         d.rec("", IN_MOVED_TO | Dir, "y", 5);
         d.read();
     },
     {"RMDIR x", "MKDIR y", "RMDIR y", "MKDIR y"}},
    // Records the kernel never sends: a folder told as made under a folder whose name led
    // elsewhere by then (so never stated), watched once the records placed it, then leaving
    // with no arrival. A folder listed after its creation, watched on its own, is another
    // inode: taken for it, its watch would go and what is made in it never be told.
    {"move_of_a_watched_folder_pairs_no_listed_folder_with_a_watch_of_its_own",
     [](FakeTree &fs) { fs.mkdir("x"); },
     [](Driver &d) {
         d.fs.move("x", "y");
         d.fs.mkdir("y/a");
         d.fs.mkdir("x");
         d.fs.mkdir("x/b");
         d.rec("y", IN_CREATE | Dir, "a");
         d.rec("", IN_MOVED_FROM | Dir, "x", 1);
         d.rec("", IN_MOVED_TO | Dir, "y", 1);
         d.rec("", IN_CREATE | Dir, "x");
         d.read();
         d.rec("y", IN_MOVED_FROM | Dir, "a", 2);
         d.read();
         d.wait(5000);
         d.fs.file("x/b/f");
         d.rec("x/b", IN_CREATE, "f");
         d.read();
     },
     {"MKDIR x/a", "RENAMEFOLDER x -> y", "MKDIR x", "MKDIR x/b", "RMDIR y/a", "CREATE x/b/f"}},
    // Records the kernel never sends: a watched folder not yet stated (as above) renamed onto
    // another folder, whose inode its entry then takes, while it stays where it was. Watching
    // it there gives the descriptor the renamed node holds: two entries of two inodes are not
    // one folder under two names, and the folder the kernel named takes the watch.
    {"watch_held_by_a_folder_of_another_inode_goes_to_the_folder_it_watches",
     [](FakeTree &fs) { fs.mkdir("x"); },
     [](Driver &d) {
         d.fs.move("x", "y");
         d.fs.mkdir("y/a");
         d.rec("y", IN_CREATE | Dir, "a");
         d.rec("", IN_MOVED_FROM | Dir, "x", 1);
         d.rec("", IN_MOVED_TO | Dir, "y", 1);
         d.read();
         d.fs.mkdir("z");
         d.rec("y", IN_MOVED_FROM | Dir, "a", 3);
         d.rec("", IN_MOVED_TO | Dir, "z", 3);
         d.read();
         d.fs.file("y/a/f");
         d.overflow();
         d.read();
         d.fs.file("y/a/g");
         d.rec("y/a", IN_CREATE, "g");
         d.read();
     },
     {"MKDIR x/a", "RENAMEFOLDER x -> y", "RENAMEFOLDER y/a -> z", "MKDIR y/a", "CREATE y/a/f",
      "UPDATEDIR .", "CREATE y/a/g"}},
};

INSTANTIATE_TEST_SUITE_P(Records, TranslatorTable, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Translator, WatchedFolderGoneAndBackIsToldOnceEachNamingIt)
{
    Driver d;
    d.fs.remove("");
    d.rec("", IN_DELETE_SELF);
    d.rec("", IN_IGNORED);
    d.read();
    // Nothing appears in the parent but other names: no more lines.
    appendRecord(d.buffer, d.fs.ancestorWd("/"), IN_CREATE, "other");
    d.read();
    ASSERT_EQ(d.notices().size(), 1u);
    EXPECT_EQ(d.notices()[0], "gone (deleted) /r");
    EXPECT_TRUE(d.translator.gone());
    d.fs.mkdir("");
    appendRecord(d.buffer, d.fs.ancestorWd("/"), IN_CREATE | IN_ISDIR, "r");
    d.read();
    ASSERT_EQ(d.notices().size(), 2u);
    EXPECT_EQ(d.notices()[1], "back /r");
    EXPECT_FALSE(d.translator.gone());
}

TEST(Translator, UnpairedMoveHoldsBackWhatFollowsUntilItSettles)
{
    Driver d([](FakeTree &fs) { fs.file("x"); });
    d.fs.remove("x");
    d.rec("", IN_MOVED_FROM, "x", 4);
    d.fs.file("y");
    d.rec("", IN_CREATE, "y");
    d.read();
    EXPECT_TRUE(d.out.empty());
    EXPECT_EQ(d.translator.nextDeadline(), d.now + TreeTranslator::MoveWaitMs);
    d.wait(TreeTranslator::MoveWaitMs);
    ASSERT_EQ(d.out.size(), 2u);
    EXPECT_EQ(d.translator.nextDeadline(), -1); // nothing left: no timer while idle
}

TEST(Translator, FolderMovedOutLosesItsWatchesAndMovedInGetsThem)
{
    Driver d([](FakeTree &fs) {
        fs.mkdir("a");
        fs.mkdir("a/b");
    });
    const int a = d.fs.wd("a"), b = d.fs.wd("a/b");
    d.fs.remove("a");
    d.rec("", IN_MOVED_FROM | Dir, "a", 8);
    d.read();
    d.wait(TreeTranslator::MoveWaitMs);
    EXPECT_TRUE(d.fs.removed.count(a));
    EXPECT_TRUE(d.fs.removed.count(b));
    EXPECT_EQ(d.translator.watchCount(), 1u);

    d.fs.mkdir("m");
    d.fs.mkdir("m/sub");
    d.rec("", IN_MOVED_TO | Dir, "m", 9);
    d.read();
    EXPECT_TRUE(d.fs.watched("m"));
    EXPECT_TRUE(d.fs.watched("m/sub"));
}

TEST(Translator, NonRecursiveScopeWatchesNoSubfolder)
{
    Driver d([](FakeTree &fs) { fs.mkdir("old"); }, TreeKinds, false);
    d.fs.mkdir("d");
    d.rec("", IN_CREATE | Dir, "d");
    d.read();
    EXPECT_FALSE(d.fs.watched("old"));
    EXPECT_FALSE(d.fs.watched("d"));
    EXPECT_EQ(d.fs.addWatchCalls, 1);
}

// Ending a registration must not wait until a huge tree has been listed to its last folder.
TEST(Translator, ListingGivesUpOnceTheRegistrationIsEnding)
{
    const auto bigTree = [](FakeTree &fs) {
        for (int i = 0; i < 20; ++i) {
            fs.mkdir("d" + std::to_string(i));
            fs.mkdir("d" + std::to_string(i) + "/e");
        }
    };
    {
        Driver d([&](FakeTree &fs) {
            bigTree(fs);
            fs.stopAfterLists = 3;
        });
        EXPECT_EQ(d.fs.listCalls, 3);
    }
    {
        Driver d(bigTree);
        const int listed = d.fs.listCalls;
        d.fs.stopRequested = true;
        d.fs.mkdir("n");
        d.fs.mkdir("n/m");
        d.rec("", IN_CREATE | Dir, "n");
        d.overflow();
        d.read();
        EXPECT_EQ(d.fs.listCalls, listed);
    }
}

TEST(Translator, WatchLimitIsReportedAsOneNoticeNamingTheSetting)
{
    Driver d;
    d.fs.mkdir("a");
    d.fs.mkdir("a/b");
    d.fs.mkdir("a/c");
    d.fs.failures["/r/a/b"] = ENOSPC;
    d.fs.failures["/r/a/c"] = ENOSPC;
    d.rec("", IN_CREATE | Dir, "a");
    d.read();
    d.fs.mkdir("e");
    d.fs.failures["/r/e"] = ENOSPC;
    d.rec("", IN_CREATE | Dir, "e");
    d.read();
    EXPECT_EQ(d.described(),
              (std::vector<std::string> {"MKDIR a", "MKDIR a/b", "MKDIR a/c", "MKDIR e"}));
    ASSERT_EQ(d.fs.warnings.size(), 1u);
    EXPECT_TRUE(d.fs.warnings[0].contains("fs.inotify.max_user_watches"));
    EXPECT_TRUE(d.fs.warnings[0].contains("/r/a/b"));
    // The user is told once, with the first folder and the count of the read that found it.
    // The limit in force goes with it, for the advice; this tree cannot tell it.
    EXPECT_EQ(d.notices(), std::vector<std::string> {"not watched (watch limit unknown) 2 /r/a/b"});
}

// Its watch fails, but its removal is on its way: nothing to tell besides the two.
TEST(Translator, FolderRemovedBeforeItsWatchIsItsCreationAndDeletionOnly)
{
    Driver d;
    d.rec("", IN_CREATE | Dir, "gone"); // already removed again
    d.read();
    d.rec("", IN_DELETE | Dir, "gone");
    d.read();
    EXPECT_EQ(d.described(), (std::vector<std::string> {"MKDIR gone", "RMDIR gone"}));
    EXPECT_TRUE(d.fs.warnings.empty());
    EXPECT_TRUE(d.notices().empty());
}

TEST(Translator, UnreadableFolderInTheInitialScanIsReportedAndSkipped)
{
    Driver d([](FakeTree &fs) {
        fs.mkdir("locked");
        fs.mkdir("locked/inner");
        fs.mkdir("open");
        fs.failures["/r/locked"] = EACCES;
    });
    EXPECT_TRUE(d.described().empty());
    EXPECT_TRUE(d.fs.watched("open"));
    EXPECT_FALSE(d.fs.watched("locked/inner"));
    ASSERT_EQ(d.fs.warnings.size(), 1u);
    EXPECT_TRUE(d.fs.warnings[0].contains("/r/locked"));
    EXPECT_EQ(d.notices(),
              std::vector<std::string> {"not watched (permission denied) 1 /r/locked"});
}

TEST(Translator, ControlCharactersInNamesCannotForgeLinesOnStandardError)
{
    Driver d;
    d.fs.mkdir("x\ny");
    d.fs.failures["/r/x\ny"] = EACCES;
    d.rec("", IN_CREATE | Dir, "x\ny");
    d.read();
    ASSERT_EQ(d.fs.warnings.size(), 1u);
    EXPECT_FALSE(d.fs.warnings[0].contains('\n'));
    EXPECT_TRUE(d.fs.warnings[0].contains("x\\ny"));
}

TEST(InotifyRecords, WalksWholeRecordsAndStopsAtACutOne)
{
    std::string buffer;
    appendRecord(buffer, 1, IN_CREATE, "first");
    appendRecord(buffer, 2, IN_DELETE_SELF);
    appendRecord(buffer, 3, IN_MOVED_TO, "a-name-longer-than-sixteen", 42);
    std::vector<InotifyRecord> seen;
    const auto collect = [&](const InotifyRecord &r) { seen.push_back(r); };

    EXPECT_EQ(forEachRecord(buffer.data(), buffer.size(), collect), buffer.size());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "first");
    EXPECT_EQ(seen[1].name, "");
    EXPECT_EQ(seen[2].name, "a-name-longer-than-sixteen");
    EXPECT_EQ(seen[2].cookie, 42u);

    seen.clear();
    const size_t cut = buffer.size() - 5;
    EXPECT_LT(forEachRecord(buffer.data(), cut, collect), cut);
    EXPECT_EQ(seen.size(), 2u);
}

} // namespace
