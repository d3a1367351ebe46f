/*
 * Exercises PendingMoves with invented times and sequence numbers, so no file system and no real
 * clock take part. One half feeds it moves, which either meet a partner with the same cookie or
 * run out of waiting time. The other half feeds it listed entries, from which takeListed picks a
 * match by inode or, when the inode is unknown, by sequence. Both kinds of input answer the same
 * question of holding back, namely from which sequence number on something still has to wait.
 */
#include "watch/linux/PendingMoves.h"

#include <gtest/gtest.h>

using namespace dirvane::watch::inotify;

namespace {

PendingMove moveOf(uint32_t cookie, uint64_t sequence, uint32_t node = NoFolder)
{
    PendingMove m;
    m.cookie = cookie;
    m.sequence = sequence;
    m.node = node;
    return m;
}

// The second field is 1 in every entry made here, so the tests tell entries apart by the other
// fields alone.
ListedEntry listed(const std::string &name, uint64_t ino, EntryKind kind, uint64_t sequence,
                   int64_t time = 1000)
{
    return ListedEntry {time, 1, name, ino, kind, sequence};
}

TEST(PendingMoves, PairsByCookieOnceAndNeverByCookieZero)
{
    PendingMoves moves;
    moves.add(moveOf(0, 1), 1000);
    moves.add(moveOf(7, 2), 1000);
    // A move with cookie 0 is waiting and still is not found. It stays behind, which is why
    // empty() is false at the end although 7 has been taken.
    EXPECT_FALSE(moves.takePartner(0));
    const auto partner = moves.takePartner(7);
    ASSERT_TRUE(partner);
    EXPECT_EQ(partner->sequence, 2u);
    EXPECT_FALSE(moves.takePartner(7));
    EXPECT_FALSE(moves.empty());
}

TEST(PendingMoves, UnpairedMovesExpireInTheirOrderAfterTheWait)
{
    PendingMoves moves;
    moves.add(moveOf(1, 5), 1000);
    moves.add(moveOf(2, 6), 1003);
    // The earliest arrival sets the deadline: 1000 plus the wait, not 1003 plus the wait.
    EXPECT_EQ(moves.nextDeadline(1000, 0), 1000 + PendingMoves::WaitMs);
    // One millisecond before the deadline nothing has expired. At the deadline itself the first
    // move goes, while the one added 3 ms later stays.
    EXPECT_TRUE(moves.takeExpired(1000 + PendingMoves::WaitMs - 1).empty());
    const auto first = moves.takeExpired(1000 + PendingMoves::WaitMs);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].cookie, 1u);
    const auto rest = moves.takeExpired(5000);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].cookie, 2u);
    EXPECT_TRUE(moves.empty());
    // With nothing waiting there is no deadline, which is expressed as -1.
    EXPECT_EQ(moves.nextDeadline(5000, 0), -1);
}

TEST(PendingMoves, OnlyAFolderMoveAwaitsAFolder)
{
    PendingMoves moves;
    moves.add(moveOf(3, 1), 1000);
    moves.add(moveOf(4, 2, 17), 1000);
    // moveOf leaves node at NoFolder unless told otherwise, so cookie 3 awaits no folder and
    // cookie 4, with node 17, does.
    EXPECT_FALSE(moves.awaitsFolder(3));
    EXPECT_TRUE(moves.awaitsFolder(4));
    EXPECT_FALSE(moves.awaitsFolder(0));
}

TEST(PendingMoves, WaitingMovesAndFreshListingsHoldBackFromTheEarliest)
{
    PendingMoves moves;
    EXPECT_EQ(moves.holdBackFrom(1000, 0), PendingMoves::NoSequence);
    moves.add(moveOf(1, 9), 1000);
    moves.add(moveOf(2, 4), 1000);
    // The smaller sequence decides, not the earlier arrival: 4 was added after 9.
    EXPECT_EQ(moves.holdBackFrom(1000, 0), 4u);
    moves.takeAll();
    // A listed entry holds back only while a move's partner could still come, and only if its
    // creation is not out yet.
    moves.addListed(listed("a", 11, EntryKind::File, 3, 1000));
    // The 3 is the sequence of the listed entry. Its hold ends exactly when WaitMs has passed
    // since its time 1000.
    EXPECT_EQ(moves.holdBackFrom(1000 + PendingMoves::WaitMs - 1, 0), 3u);
    EXPECT_EQ(moves.nextDeadline(1000, 0), 1000 + PendingMoves::WaitMs);
    EXPECT_EQ(moves.holdBackFrom(1000 + PendingMoves::WaitMs, 0), PendingMoves::NoSequence);
    EXPECT_EQ(moves.holdBackFrom(1000, 4), PendingMoves::NoSequence);
}

struct ListedCase
{
    const char *name;
    std::vector<ListedEntry> entries;
    uint64_t ino;
    bool isDir;
    // Matters when ino is 0: a candidate must have been listed with a higher sequence than this.
    // NoSequence means the creation is not known.
    uint64_t createdAt;
    uint64_t outBase;
    const char *expected; // the name taken, or "" for none
};

void PrintTo(const ListedCase &c, std::ostream *os)
{
    *os << c.name;
}

class PendingMovesListed : public ::testing::TestWithParam<ListedCase>
{
};

TEST_P(PendingMovesListed, TakesTheEntryThatCanOnlyBeTheMovedOne)
{
    const ListedCase &c = GetParam();
    PendingMoves moves;
    for (const ListedEntry &e : c.entries)
        moves.addListed(e);
    const auto taken = moves.takeListed(c.ino, c.isDir, c.createdAt, c.outBase);
    EXPECT_EQ(taken ? taken->name : std::string(), c.expected);
    // What is not taken stays for a later move.
    EXPECT_EQ(moves.hasListed(), c.entries.size() > (taken ? 1u : 0u));
}

const auto F = EntryKind::File;
const auto D = EntryKind::Folder;
const uint64_t Unknown = PendingMoves::NoSequence;

// In the row that yields "new", createdAt 2 rules out sequence 1 and leaves 3. With 3 and 4 both
// above 2 the choice would be a guess, so nothing is taken.
const ListedCase listedCases[] = {
    {"by_inode", {listed("a", 5, F, 1), listed("b", 6, F, 2)}, 6, false, Unknown, 0, "b"},
    {"inode_of_the_other_kind_is_not_it", {listed("a", 5, D, 1)}, 5, false, Unknown, 0, ""},
    {"creation_already_out_is_not_taken", {listed("a", 5, F, 1)}, 5, false, Unknown, 2, ""},
    {"unknown_inode_takes_the_one_listed_after_its_creation",
     {listed("old", 5, F, 1), listed("new", 6, F, 3)},
     0,
     false,
     2,
     0,
     "new"},
    {"unknown_inode_with_two_candidates_takes_none",
     {listed("a", 5, F, 3), listed("b", 6, F, 4)},
     0,
     false,
     2,
     0,
     ""},
    {"unknown_inode_ignores_entries_of_the_other_kind",
     {listed("d", 5, D, 3), listed("f", 6, F, 4)},
     0,
     false,
     2,
     0,
     "f"},
    {"unknown_inode_and_unknown_creation_takes_none",
     {listed("a", 5, F, 3)},
     0,
     false,
     Unknown,
     0,
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, PendingMovesListed, ::testing::ValuesIn(listedCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PendingMoves, ListedEntriesAreForgottenAfterTheirWait)
{
    PendingMoves moves;
    moves.addListed(listed("a", 5, F, 1, 1000));
    // The limit is inclusive: at an age of exactly ListedWaitMs the entry is kept, one millisecond
    // later it is dropped.
    moves.pruneListed(1000 + PendingMoves::ListedWaitMs);
    EXPECT_TRUE(moves.hasListed());
    moves.pruneListed(1000 + PendingMoves::ListedWaitMs + 1);
    EXPECT_FALSE(moves.hasListed());
}

} // namespace
