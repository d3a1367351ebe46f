#include "core/EventKinds.h"

#include <QSet>
#include <gtest/gtest.h>
#include <set>
#include <string>

using namespace dirvane;
using namespace dirvane::core;

namespace {

// Every layer reads the same rows: a kind missing a fact, or two kinds sharing a key, a caption,
// a switch or a watcher kind, would save, show or watch the wrong thing somewhere.
TEST(EventKinds, EveryKindHasEachFactAndNoneIsShared)
{
    std::set<std::string> keys, captions, lineNames, wordings;
    QSet<int> members;
    for (std::size_t i = 0; i < eventKinds().size(); ++i) {
        const EventKindInfo &k = eventKinds()[i];
        SCOPED_TRACE(k.caption ? k.caption : "(no caption)");
        EXPECT_EQ(std::size_t(k.kind), i) << "rows follow the order of EventKind";
        EXPECT_EQ(k.switchNumber, int(i) + 5) << "the switches are chk5..chk16 in kind order";
        EXPECT_EQ(&eventKindInfo(k.kind), &k);
        EXPECT_EQ(eventKindOfSwitch(k.switchNumber), &k);
        for (const char *text : {k.switchLineName, k.iniKey, k.caption, k.hint, k.reportWording})
            EXPECT_TRUE(text && *text);
        EXPECT_EQ(std::string(k.reportWording).rfind(": ", 0), 0u) << k.reportWording;
        EXPECT_TRUE(keys.insert(k.iniKey).second) << k.iniKey;
        EXPECT_TRUE(captions.insert(k.caption).second) << k.caption;
        EXPECT_TRUE(lineNames.insert(k.switchLineName).second) << k.switchLineName;
        EXPECT_TRUE(wordings.insert(k.reportWording).second) << k.reportWording;
        EXPECT_FALSE(members.contains(k.member)) << k.member;
        members.insert(k.member);
    }
    for (int n : {0, 1, 4, 17, 18})
        EXPECT_EQ(eventKindOfSwitch(n), nullptr) << n;
}

// A report tries exactly its own entries: each of the fifteen belongs to one kind's range, and
// the range's rows name that kind.
TEST(EventKinds, ArgumentEntriesBelongToOneKindEach)
{
    std::array<int, ArgumentEntryCount> owners {};
    for (const EventKindInfo &k : eventKinds()) {
        ASSERT_GE(k.firstArgument, 0);
        ASSERT_LE(k.firstArgument + k.argumentCount, ArgumentEntryCount);
        for (int i = k.firstArgument; i < k.firstArgument + k.argumentCount; ++i) {
            ++owners[std::size_t(i)];
            EXPECT_EQ(argumentEntries()[std::size_t(i)].kind, k.kind) << "entry " << i;
        }
    }
    for (int i = 0; i < ArgumentEntryCount; ++i)
        EXPECT_EQ(owners[std::size_t(i)], 1) << "entry " << i;
    EXPECT_EQ(eventKindInfo(EventKind::FreeSpaceChange).argumentCount, 0);
    EXPECT_TRUE(argumentEntryText(-1).isEmpty());
    EXPECT_TRUE(argumentEntryText(ArgumentEntryCount).isEmpty());
}

} // namespace
