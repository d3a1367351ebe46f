/*
 * Drives WriteBursts with small scripts of steps and compares the files whose bursts end, and
 * their order, with an expected string. A table case goes through run(), which feeds its steps to
 * one fresh WriteBursts and joins what they end into text. Time is passed in as plain numbers, so
 * no test sleeps or touches a real file. The last test checks nextDeadline() directly, since the
 * script language has no step for it.
 */
#include "watch/linux/WriteBursts.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace dirvane::watch::inotify;

namespace {

// Steps, one a string: "w FILE TIME" (a write), "c FILE" (the writer closes it), "x FILE" (it is
// deleted), "due TIME", "all". FILE is a name in folder 1, or "F:name" in folder F. What each
// step ends is written as the files in order, joined by ',', and the ends of steps by ';'.
struct Case
{
    const char *name;
    std::vector<std::string> steps;
    std::string ended;
};

// Has to stay in the namespace of Case, where GoogleTest finds it by argument-dependent lookup; a
// failure then shows the case name.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::pair<uint32_t, std::string> fileOf(const std::string &spec)
{
    // Splits at the first colon: "2:a" gives {2, "a"} and "a" gives {1, "a"}. A name that itself
    // holds a colon needs the folder prefix, and a prefix that doesn't start with a number makes
    // stoul throw.
    const size_t colon = spec.find(':');
    if (colon == std::string::npos)
        return {1, spec};
    return {uint32_t(std::stoul(spec.substr(0, colon))), spec.substr(colon + 1)};
}

std::string run(const std::vector<std::string> &steps)
{
    WriteBursts bursts;
    std::vector<std::string> ends;
    for (const std::string &step : steps) {
        std::istringstream in(step);
        std::string op, spec;
        int64_t time = 0;
        in >> op;
        // Fresh for each step, so "w" and "x", which return no bursts, leave it empty.
        std::vector<WriteBurst> ended;
        if (op == "w") {
            in >> spec >> time;
            const auto [folder, name] = fileOf(spec);
            bursts.written(folder, name, time);
        } else if (op == "c") {
            in >> spec;
            const auto [folder, name] = fileOf(spec);
            ended = bursts.closed(folder, name);
        } else if (op == "x") {
            in >> spec;
            const auto [folder, name] = fileOf(spec);
            bursts.forget(folder, name);
        } else if (op == "due") {
            in >> time;
            ended = bursts.takeDue(time);
        } else if (op == "all") {
            ended = bursts.takeAll();
        } else {
            // Non-fatal, so the remaining steps still run; FAIL() would not compile in a function
            // that returns a value.
            ADD_FAILURE() << "unknown step " << step;
        }
        // A step that ends nothing adds no entry, not even an empty one between semicolons.
        if (ended.empty())
            continue;
        std::string files;
        for (const WriteBurst &b : ended)
            files += (files.empty() ? "" : ",")
                + (b.folder == 1 ? b.name : std::to_string(b.folder) + ':' + b.name);
        ends.push_back(files);
    }
    std::string out;
    for (const std::string &e : ends)
        out += (out.empty() ? "" : ";") + e;
    return out;
}

class WriteBurstsTable : public ::testing::TestWithParam<Case>
{
};

TEST_P(WriteBurstsTable, EndsBurstsInTheOrderOfTheirFirstWrites)
{
    EXPECT_EQ(run(GetParam().steps), GetParam().ended);
}

// The times rely on a quiet time of 50 and a maximum age of 1000. In "w a 0, w b 10, w a 60, due
// 61", b has been quiet since 10 and is due at 60; a would wait until 110 but started earlier, so
// it ends first, giving "a,b".
const Case cases[] = {
    {"writes_until_the_close_are_one_change", {"w a 0", "w a 5", "w a 10", "c a"}, "a"},
    {"close_without_a_write_ends_nothing", {"c a", "w b 0", "c a"}, ""},
    {"close_ends_the_bursts_started_before_it", {"w a 0", "w b 1", "w c 2", "c b", "all"}, "a,b;c"},
    {"order_is_the_first_write_not_the_latest", {"w b 0", "w a 1", "w b 2", "all"}, "b,a"},
    {"quiet_burst_is_due_after_the_quiet_time", {"w a 0", "due 49", "due 50"}, "a"},
    {"ongoing_writes_are_due_at_the_maximum_age",
     {"w a 0", "w a 40", "due 80", "w a 990", "due 999", "due 1000"},
     "a"},
    {"due_burst_takes_the_earlier_ones_with_it", {"w a 0", "w b 10", "w a 60", "due 61"}, "a,b"},
    {"due_burst_leaves_the_later_ones", {"w a 0", "w b 40", "due 50", "due 90"}, "a;b"},
    {"deleted_file_ends_its_burst_without_a_change", {"w a 0", "x a", "all", "due 5000"}, ""},
    {"same_name_in_two_folders_are_two_bursts", {"w a 0", "w 2:a 1", "c a", "all"}, "a;2:a"},
    {"burst_after_an_end_starts_anew", {"w a 0", "c a", "w a 5", "due 54", "due 55"}, "a;a"},
};

// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, WriteBurstsTable, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WriteBursts, NextDeadlineIsTheEarliestQuietOrMaximumAgeEnd)
{
    WriteBursts bursts;
    EXPECT_EQ(bursts.nextDeadline(), -1);
    bursts.written(1, "a", 0);
    EXPECT_EQ(bursts.nextDeadline(), WriteBursts::QuietMs);
    bursts.written(1, "b", 10);
    // Moves the quiet end of a to 80, which leaves b, due at 60, as the earliest.
    bursts.written(1, "a", 30);
    EXPECT_EQ(bursts.nextDeadline(), 10 + WriteBursts::QuietMs);
    bursts.forget(1, "b");
    // With b gone, a would be quiet at 1030, but its first write at 0 caps it at 1000.
    bursts.written(1, "a", 980);
    EXPECT_EQ(bursts.nextDeadline(), WriteBursts::MaxAgeMs);
}

} // namespace
