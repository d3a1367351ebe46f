// The fanotify record reader on hand-made records, and the translator's tables and found cases
// once more, every record going through fanotify's form and the reader.
#include "TranslatorFakeTree.h"

#include <gtest/gtest.h>
#include <map>

using namespace dirvane::watch;
using namespace dirvane::watch::inotify;
using dirvane::watch::inotify::test::FakeTree;

namespace {

// The tables and the corpus compiled into this program take the fanotify route.
const bool g_routed = [] {
    test::RecordRoute::viaFanotify = true;
    const std::string oneRecord
        = "a fanotify rename is one record with both places: it cannot be split over two reads";
    const std::string noUnmount = "fanotify has no record of an unmount (inotify's IN_UNMOUNT); "
                                  "the mount table tells of it on both services";
    const std::string oneAtATime
        = "records are turned one at a time on this route, and the translator cannot see yet that "
          "the folder moved into moves on later in the same read; the table's records name only "
          "places (where the kernel names each folder by its own handle too, the same steps are "
          "told as taken: RemadeAtOnce/moved_into_a_folder_that_moves_on on real folders)";
    test::RecordRoute::inotifyOnly = {
        {"rename_split_over_two_reads", oneRecord},
        {"folder_moved_into_a_folder_that_moves_on_is_looked_at_where_that_goes", oneAtATime},
        {"folder_moved_into_a_folder_that_moves_on_is_watched_where_it_went_not_at_its_old_path",
         oneAtATime},
        {"folder_moved_on_after_its_name_was_made_again_read_apart_leaves_the_watch_with_the_later_folder",
         oneRecord},
        {"move_arriving_where_a_later_departure_left_is_told_where_it_is", oneRecord},
        {"move_paired_late_whose_target_was_made_and_moved_away_since", oneRecord},
        {"departure_paired_with_a_listed_entry_from_a_name_told_gone_before_it", oneRecord},
        {"departure_paired_with_no_entry_listed_before_the_item_came_to_its_old_path", oneRecord},
        {"watched_folder_unmounted_and_mounted_again", noUnmount},
        {"unmount_over_the_watched_folder_watches_the_folder_below", noUnmount},
    };
    return true;
}();

TEST(FanotifyRecords, WalksWholeRecordsAndStopsAtACutOne)
{
    std::string buffer;
    appendFanotifyRecord(buffer, FAN_CREATE, FakeTree::key(1), "first");
    appendFanotifyRecord(buffer, FAN_RENAME | FAN_ONDIR, FakeTree::key(2), "old", FakeTree::key(3),
                         "a-name-longer-than-sixteen");
    appendFanotifyRecord(buffer, FAN_Q_OVERFLOW, {}, {});
    const size_t whole = buffer.size();
    appendFanotifyRecord(buffer, FAN_DELETE, FakeTree::key(4), "cut");
    std::vector<FanotifyRecord> seen;
    const size_t used = forEachFanotifyRecord(buffer.data(), buffer.size() - 3,
                                              [&](const FanotifyRecord &r) { seen.push_back(r); });
    EXPECT_EQ(used, whole);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].place.key, FakeTree::key(1));
    EXPECT_EQ(seen[0].place.name, "first");
    EXPECT_FALSE(seen[0].from.present());
    EXPECT_EQ(seen[1].from.key, FakeTree::key(2));
    EXPECT_EQ(seen[1].from.name, "old");
    EXPECT_EQ(seen[1].to.key, FakeTree::key(3));
    EXPECT_EQ(seen[1].to.name, "a-name-longer-than-sixteen");
    EXPECT_FALSE(seen[2].place.present());
    EXPECT_TRUE(seen[2].mask & FAN_Q_OVERFLOW);
}

// A group that names each entry by its own handle adds a record of that handle, with no name,
// after the places.
TEST(FanotifyRecords, TheEntrysOwnHandleIsReadBesideItsPlaces)
{
    std::string buffer;
    appendFanotifyRecord(buffer, FAN_CREATE | FAN_ONDIR, FakeTree::key(1), "made", {}, {}, 1,
                         FakeTree::key(7));
    appendFanotifyRecord(buffer, FAN_RENAME | FAN_ONDIR, FakeTree::key(1), "made", FakeTree::key(2),
                         "moved", 1, FakeTree::key(7));
    appendFanotifyRecord(buffer, FAN_CREATE, FakeTree::key(1), "plain");
    std::vector<FanotifyRecord> seen;
    EXPECT_EQ(forEachFanotifyRecord(buffer.data(), buffer.size(),
                                    [&](const FanotifyRecord &r) { seen.push_back(r); }),
              buffer.size());
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].place.key, FakeTree::key(1));
    EXPECT_EQ(seen[0].place.name, "made");
    EXPECT_EQ(seen[0].target.key, FakeTree::key(7));
    EXPECT_TRUE(seen[0].target.name.empty());
    EXPECT_EQ(seen[1].from.name, "made");
    EXPECT_EQ(seen[1].to.key, FakeTree::key(2));
    EXPECT_EQ(seen[1].to.name, "moved");
    EXPECT_EQ(seen[1].target.key, FakeTree::key(7));
    EXPECT_FALSE(seen[2].target.present());
}

TEST(FanotifyRecords, AnInformationRecordLongerThanItsEventEndsTheWalk)
{
    std::string buffer;
    appendFanotifyRecord(buffer, FAN_CREATE, FakeTree::key(1), "f");
    // The information record claims more bytes than the event holds.
    buffer[sizeof(fanotify_event_metadata) + 2] = char(0xff);
    size_t calls = 0;
    EXPECT_EQ(forEachFanotifyRecord(buffer.data(), buffer.size(),
                                    [&](const FanotifyRecord &) { ++calls; }),
              0u);
    EXPECT_EQ(calls, 0u);
}

// A picture in a table: which names the translator knows, which are on the disk, and where
// folders sit in their parents.
struct TablePicture final : FanotifyPicture
{
    std::set<std::pair<int, std::string>> knownNames, onDisk, toldByListing;
    std::map<int, std::pair<int, std::string>> places;
    bool listedAfter(int number, std::string_view name) override
    {
        return toldByListing.count({number, std::string(name)});
    }
    bool known(int number, std::string_view name) override
    {
        return knownNames.count({number, std::string(name)});
    }
    bool exists(int number, std::string_view name) override
    {
        return onDisk.count({number, std::string(name)});
    }
    bool placeOf(int number, int *parent, std::string *name) override
    {
        const auto it = places.find(number);
        if (it == places.end())
            return false;
        *parent = it->second.first;
        *name = it->second.second;
        return true;
    }
};

std::string describe(const InotifyRecord &r)
{
    static const std::pair<uint32_t, const char *> names[] = {
        {IN_CREATE, "CREATE"},       {IN_DELETE, "DELETE"},         {IN_MODIFY, "MODIFY"},
        {IN_ATTRIB, "ATTRIB"},       {IN_CLOSE_WRITE, "CLOSE_WRITE"}, {IN_MOVED_FROM, "FROM"},
        {IN_MOVED_TO, "TO"},         {IN_MOVE_SELF, "MOVE_SELF"},   {IN_DELETE_SELF, "DELETE_SELF"},
        {IN_Q_OVERFLOW, "OVERFLOW"},
    };
    std::string line;
    for (const auto &[bit, name] : names)
        if (r.mask & bit)
            line += name;
    if (r.mask & IN_ISDIR)
        line += "|DIR";
    line += ' ' + std::to_string(r.wd);
    if (!r.name.empty())
        line += ' ' + std::string(r.name);
    if (r.cookie)
        line += " #";
    return line;
}

struct ReaderCase
{
    const char *name;
    std::function<void(std::string &buffer, TablePicture &picture)> records;
    std::vector<std::string> expected;
};

void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr uint32_t Everything = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
    | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;
constexpr uint32_t NoWrites = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

const ReaderCase readerCases[] = {
    {"folder_outside_the_scope_is_dropped",
     [](std::string &b, TablePicture &) {
         appendFanotifyRecord(b, FAN_CREATE, FakeTree::key(9), "f");
     },
     {}},
    // touch f: the kernel merges the creator's records into one.
    {"merged_creation_comes_first_then_the_writes_in_order",
     [](std::string &b, TablePicture &) {
         appendFanotifyRecord(b, FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_MODIFY | FAN_CREATE,
                              FakeTree::key(1), "f");
     },
     {"CREATE 1 f", "MODIFY 1 f", "ATTRIB 1 f", "CLOSE_WRITE 1 f"}},
    {"writes_come_before_a_merged_deletion",
     [](std::string &b, TablePicture &p) {
         p.knownNames.insert({1, "f"});
         appendFanotifyRecord(b, FAN_DELETE | FAN_MODIFY, FakeTree::key(1), "f");
     },
     {"MODIFY 1 f", "DELETE 1 f"}},
    {"made_and_removed_by_one_program",
     [](std::string &b, TablePicture &) {
         appendFanotifyRecord(b, FAN_CREATE | FAN_DELETE, FakeTree::key(1), "tmp");
     },
     {"CREATE 1 tmp", "DELETE 1 tmp"}},
    {"made_removed_and_made_again_by_one_program",
     [](std::string &b, TablePicture &p) {
         p.onDisk.insert({1, "tmp"});
         appendFanotifyRecord(b, FAN_CREATE | FAN_DELETE, FakeTree::key(1), "tmp");
     },
     {"CREATE 1 tmp", "DELETE 1 tmp", "CREATE 1 tmp"}},
    {"known_file_replaced_by_one_program",
     [](std::string &b, TablePicture &p) {
         p.knownNames.insert({1, "f"});
         p.onDisk.insert({1, "f"});
         appendFanotifyRecord(b, FAN_CREATE | FAN_DELETE, FakeTree::key(1), "f");
     },
     {"DELETE 1 f", "CREATE 1 f"}},
    {"rename_within_the_scope_is_a_paired_move",
     [](std::string &b, TablePicture &) {
         appendFanotifyRecord(b, FAN_RENAME | FAN_ONDIR, FakeTree::key(1), "a", FakeTree::key(2),
                              "b");
     },
     {"FROM|DIR 1 a #", "TO|DIR 2 b #"}},
    {"rename_out_of_the_scope_is_a_move_out_alone",
     [](std::string &b, TablePicture &) {
         appendFanotifyRecord(b, FAN_RENAME, FakeTree::key(1), "a", FakeTree::key(9), "b");
     },
     {"FROM 1 a #"}},
    {"rename_into_the_scope_is_a_move_in_alone",
     [](std::string &b, TablePicture &) {
         appendFanotifyRecord(b, FAN_RENAME, FakeTree::key(9), "a", FakeTree::key(2), "b");
     },
     {"TO 2 b #"}},
    // inotify tells a subfolder's attribute change by name in its parent; fanotify by "." on
    // the folder itself.
    {"folder_attribute_change_is_told_in_its_parent",
     [](std::string &b, TablePicture &p) {
         p.places[2] = {1, "sub"};
         appendFanotifyRecord(b, FAN_ATTRIB | FAN_ONDIR, FakeTree::key(2), ".");
     },
     {"ATTRIB|DIR 1 sub"}},
    {"watched_folder_attribute_change_is_its_own",
     [](std::string &b, TablePicture &) {
         appendFanotifyRecord(b, FAN_ATTRIB | FAN_ONDIR, FakeTree::key(1), ".");
     },
     {"ATTRIB|DIR 1"}},
    {"folder_moved_and_deleted_itself",
     [](std::string &b, TablePicture &) {
         appendFanotifyRecord(b, FAN_MOVE_SELF | FAN_ONDIR, FakeTree::key(1), ".");
         appendFanotifyRecord(b, FAN_DELETE_SELF | FAN_ONDIR, FakeTree::key(1), ".");
     },
     {"MOVE_SELF|DIR 1", "DELETE_SELF|DIR 1"}},
    // A folder asked only for moves and removals of its own gives nothing else.
    {"only_what_the_folder_asked_for_passes",
     [](std::string &b, TablePicture &) {
         appendFanotifyRecord(b, FAN_CREATE, FakeTree::key(3), "f");
         appendFanotifyRecord(b, FAN_RENAME, FakeTree::key(3), "a", FakeTree::key(3), "b");
         appendFanotifyRecord(b, FAN_MODIFY, FakeTree::key(2), "f");
         appendFanotifyRecord(b, FAN_DELETE_SELF | FAN_ONDIR, FakeTree::key(3), ".");
     },
     {"DELETE_SELF|DIR 3"}},
    // mkdir a.txt; mv a.txt a; mkdir a.txt; mv a a.txt/c, read after the new a.txt got its number
    // and was listed: the listing told c, only the old place is news (inotify, without a watch
    // on the new a.txt at the move, gives only the move out too).
    {"move_into_a_folder_listed_after_it_is_only_the_move_out",
     [](std::string &b, TablePicture &p) {
         p.toldByListing.insert({2, "c"});
         appendFanotifyRecord(b, FAN_RENAME | FAN_ONDIR, FakeTree::key(1), "a", FakeTree::key(2),
                              "c");
         appendFanotifyRecord(b, FAN_RENAME | FAN_ONDIR, FakeTree::key(1), "b", FakeTree::key(2),
                              "d");
     },
     {"FROM|DIR 1 a #", "FROM|DIR 1 b #", "TO|DIR 2 d #"}},
    {"overflow",
     [](std::string &b, TablePicture &) { appendFanotifyRecord(b, FAN_Q_OVERFLOW, {}, {}); },
     {"OVERFLOW -1"}},
};

class ReaderTable : public ::testing::TestWithParam<ReaderCase>
{
};

TEST_P(ReaderTable, TurnsRecordsIntoTheirInotifyForm)
{
    const ReaderCase &c = GetParam();
    FanotifyRecordReader reader;
    reader.assign(FakeTree::key(1), Everything, 1);
    reader.assign(FakeTree::key(2), NoWrites, 2);
    reader.assign(FakeTree::key(3), IN_MOVE_SELF | IN_DELETE_SELF, 3);
    TablePicture picture;
    std::string buffer;
    c.records(buffer, picture);
    std::vector<std::string> out;
    forEachFanotifyRecord(buffer.data(), buffer.size(), [&](const FanotifyRecord &record) {
        reader.translate(record, picture,
                         [&](const InotifyRecord &r) { out.push_back(describe(r)); });
    });
    EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Records, ReaderTable, ::testing::ValuesIn(readerCases),
                         [](const auto &info) { return std::string(info.param.name); });

// mkdir a; mv a b; mkdir a, read at once, with the second a on the disk. Records that name only
// the place are merged by the kernel into one creation before the move, so the name is looked
// at again after it; records that name each folder by its own handle never merge two folders'
// creations, and the second comes on its own.
TEST(FanotifyRecordReader, AFolderMadeAgainIsToldOnceWhetherOrNotItsCreationWasMerged)
{
    struct Case
    {
        const char *name;
        bool handles;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"merged", false, {"CREATE|DIR 1 a", "FROM|DIR 1 a #", "TO|DIR 1 b #", "CREATE|DIR 1 a"}},
        {"each_by_its_handle",
         true,
         {"CREATE|DIR 1 a", "FROM|DIR 1 a #", "TO|DIR 1 b #", "CREATE|DIR 1 a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FanotifyRecordReader reader;
        reader.assign(FakeTree::key(1), Everything, 1);
        TablePicture picture;
        picture.onDisk.insert({1, "a"});
        const std::string first = c.handles ? FakeTree::key(7) : std::string();
        std::string buffer;
        appendFanotifyRecord(buffer, FAN_CREATE | FAN_ONDIR, FakeTree::key(1), "a", {}, {}, 1,
                             first);
        appendFanotifyRecord(buffer, FAN_RENAME | FAN_ONDIR, FakeTree::key(1), "a",
                             FakeTree::key(1), "b", 1, first);
        if (c.handles)
            appendFanotifyRecord(buffer, FAN_CREATE | FAN_ONDIR, FakeTree::key(1), "a", {}, {}, 1,
                                 FakeTree::key(8));
        reader.lookAhead(buffer.data(), buffer.size());
        std::vector<std::string> out;
        size_t index = 0;
        forEachFanotifyRecord(buffer.data(), buffer.size(), [&](const FanotifyRecord &record) {
            reader.turning(index++);
            std::string converted;
            reader.appendRecords(record, picture, converted);
            forEachRecord(converted.data(), converted.size(),
                          [&](const InotifyRecord &r) { out.push_back(describe(r)); });
        });
        EXPECT_EQ(out, c.expected);
    }
}

TEST(FanotifyRecordReader, AFolderPlacedAgainGetsTheNewMaskAndARemovedOneANewNumber)
{
    FanotifyRecordReader reader;
    const int first = reader.add("k", Everything);
    EXPECT_EQ(reader.add("k", IN_MOVE_SELF), first);
    EXPECT_EQ(reader.mask(first), uint32_t(IN_MOVE_SELF));
    reader.remove(first);
    EXPECT_EQ(reader.find("k"), -1);
    EXPECT_NE(reader.add("k", Everything), first);
}

// The handle map keeps its keys in one arena and its numbers in an open-addressing table:
// removals shift later slots back and compact the arena. Checked against a plain map through
// additions and removals in turn, with keys laid out as the kernel's (one file system, handles
// that differ in a few bytes) and some that share their hash's slot.
TEST(FanotifyRecordReader, TheHandleMapAgreesWithAPlainMapThroughAdditionsAndRemovals)
{
    FanotifyRecordReader reader;
    std::map<std::string, int> expected;
    const auto key = [](uint32_t i) {
        const uint64_t handle[2] = {i * 7919u, i % 3};
        return fanotifyKey(0xab, 1,
                           std::string_view(reinterpret_cast<const char *>(handle),
                                            i % 5 == 0 ? 8 : sizeof handle));
    };
    uint32_t state = 12345;
    const auto next = [&] { return state = state * 1103515245u + 12345u; };
    for (int round = 0; round < 40000; ++round) {
        const std::string k = key(next() % 6000);
        if (next() % 3 == 0) {
            const auto it = expected.find(k);
            if (it != expected.end()) {
                reader.remove(it->second);
                expected.erase(it);
            }
        } else {
            bool added = false;
            const int number = reader.add(k, uint32_t(round), &added);
            ASSERT_GT(number, 0);
            const auto [it, isNew] = expected.try_emplace(k, number);
            ASSERT_EQ(added, isNew) << "round " << round;
            ASSERT_EQ(it->second, number) << "round " << round;
            ASSERT_EQ(reader.mask(number), uint32_t(round));
        }
    }
    ASSERT_EQ(reader.size(), expected.size());
    for (uint32_t i = 0; i < 6000; ++i) {
        const std::string k = key(i);
        const auto it = expected.find(k);
        const int number = reader.find(k);
        ASSERT_EQ(number, it == expected.end() ? -1 : it->second) << "key " << i;
        if (number > 0) {
            EXPECT_EQ(reader.keyOf(number), k);
        }
    }
}

TEST(FanotifyRecordReader, AKeyAssignedAnotherNumberLeavesItsOldOne)
{
    FanotifyRecordReader reader;
    reader.assign("a", Everything, 4);
    reader.assign("a", NoWrites, 9);
    EXPECT_EQ(reader.find("a"), 9);
    EXPECT_TRUE(reader.keyOf(4).empty());
    // Removing the number the key left does not take the key with it.
    reader.remove(4);
    EXPECT_EQ(reader.find("a"), 9);
    EXPECT_EQ(reader.mask(9), NoWrites);
    // Numbers handed out later pass the ones chosen by the caller.
    EXPECT_GT(reader.add("b", Everything), 0);
    EXPECT_EQ(reader.find("a"), 9);
}

} // namespace
