#include "CoreFixture.h"

using namespace dirvane;
using namespace dirvane::core;

TEST(TimeStamp, MidnightShowsTheDateAlone)
{
    const struct
    {
        const char *when;
        std::time_t t;
        const char *text;
    } cases[] = {
        {"midnight", 1709596800, "03/05/24"},
        {"one second later", 1709596801, "03/05/24 00:00:01"},
        {"a second before", 1709596799, "03/04/24 23:59:59"},
        {"noon", 1709596800 + 12 * 3600, "03/05/24 12:00:00"},
        {"one minute past", 1709596860, "03/05/24 00:01:00"},
    };
    for (const auto &c : cases) {
        dirvane::test::useFixedClock(c.t);
        EXPECT_EQ(TimeStamp(), QLatin1String(c.text)) << c.when;
    }
    setClock({});
}

TEST(TimeStamp, MillisecondsDoNotMatterAndEachCallReadsTheClock)
{
    dirvane::test::useFixedClock();
    auto t = std::chrono::system_clock::from_time_t(1709596800) + std::chrono::milliseconds(999);
    setClock([&] { return t; });
    EXPECT_EQ(TimeStamp(), "03/05/24"); // 00:00:00.999 counts as midnight
    t += std::chrono::milliseconds(1);
    EXPECT_EQ(TimeStamp(), "03/05/24 00:00:01");
    t += std::chrono::hours(1);
    EXPECT_EQ(TimeStamp(), "03/05/24 01:00:01");
    setClock({});
}
