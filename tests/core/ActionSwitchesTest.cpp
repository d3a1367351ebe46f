#include "core/ActionSwitches.h"

#include "core/EventKinds.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using namespace dirvane::core;

namespace {

// The save, the load, the handlers and the window read these rows: a switch sharing a number,
// a key or a flag with another would save, show or enable the wrong thing somewhere.
TEST(ActionSwitches, EachRowHasItsOwnSwitchKeyAndFlag)
{
    std::set<int> numbers;
    std::set<std::string> keys, captions;
    std::vector<bool ActionFlags::*> flags;
    for (std::size_t i = 0; i < actionSwitches().size(); ++i) {
        const ActionSwitchInfo &s = actionSwitches()[i];
        SCOPED_TRACE(s.caption ? s.caption : "(no caption)");
        EXPECT_EQ(std::size_t(s.which), i) << "rows follow the order of ActionSwitch";
        EXPECT_EQ(&actionSwitchInfo(s.which), &s);
        EXPECT_EQ(actionSwitchOfNumber(s.switchNumber), &s);
        EXPECT_EQ(eventKindOfSwitch(s.switchNumber), nullptr) << "an event switch's number";
        EXPECT_TRUE(numbers.insert(s.switchNumber).second) << s.switchNumber;
        EXPECT_TRUE(keys.insert(s.iniKey).second) << s.iniKey;
        EXPECT_TRUE(captions.insert(s.caption).second) << s.caption;
        EXPECT_TRUE(s.hint && *s.hint);
        EXPECT_EQ(s.lineOn == nullptr, s.lineOff == nullptr) << "a line for both states or none";
        if (!s.flag)
            continue;
        for (bool ActionFlags::*seen : flags)
            EXPECT_NE(seen, s.flag) << "a flag of two switches";
        flags.push_back(s.flag);
    }
    EXPECT_EQ(numbers, (std::set<int> {1, 2, 3, 4, 17, 18}));
    EXPECT_EQ(flags.size(), 5u) << "each action flag belongs to one switch";
    for (int n : {0, 5, 16, 19})
        EXPECT_EQ(actionSwitchOfNumber(n), nullptr) << n;
}

} // namespace
