#include "CoreFixture.h"

#include <QProcess>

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

// The stamp is written in the user's own date and time formats. The tests' C locale spells %x
// exactly as %m/%d/%y, which would let a fixed format pass: a locale of our own, made with
// localedef into a temporary folder (no installed locale needed), spells both differently.
TEST(TimeStamp, FollowsTheDateAndTimeFormatsOfTheLocale)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        QFile source(dir.filePath("source"));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        source.write(
            "LC_TIME\n"
            "abday \"Su\";\"Mo\";\"Tu\";\"We\";\"Th\";\"Fr\";\"Sa\"\n"
            "day \"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";\"Thursday\";\"Friday\";"
            "\"Saturday\"\n"
            "abmon \"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";"
            "\"Oct\";\"Nov\";\"Dec\"\n"
            "mon \"January\";\"February\";\"March\";\"April\";\"May\";\"June\";\"July\";"
            "\"August\";\"September\";\"October\";\"November\";\"December\"\n"
            "d_t_fmt \"%a %d %b %Y %T\"\n"
            "d_fmt \"%d.%m.%Y\"\n"
            "t_fmt \"%H.%M.%S\"\n"
            "am_pm \"\";\"\"\n"
            "t_fmt_ampm \"\"\n"
            "END LC_TIME\n");
    }
    // -c: the other categories are left out on purpose, and only LC_TIME is switched.
    QProcess::execute("localedef", {"-c", "-i", dir.filePath("source"), dir.filePath("stamp")});
    if (!QFile::exists(dir.filePath("stamp/LC_TIME")))
        GTEST_SKIP() << "localedef could not build a locale here";
    ::setenv("LOCPATH", QFile::encodeName(dir.path()).constData(), 1);
    dirvane::test::useFixedClock();
    const bool switched = std::setlocale(LC_TIME, "stamp") != nullptr;
    ::unsetenv("LOCPATH");
    ASSERT_TRUE(switched);

    const struct
    {
        std::time_t t;
        const char *text;
    } cases[] = {
        {dirvane::test::FixedTime, "05.03.2024 14.22.01"},
        {1709596800, "05.03.2024"}, // midnight: the date alone
    };
    for (const auto &c : cases) {
        // The clock is set after the locale: that also forgets the text formatted before.
        setClock([&] { return std::chrono::system_clock::from_time_t(c.t); });
        EXPECT_EQ(TimeStamp(), QLatin1String(c.text));
    }
    std::setlocale(LC_TIME, "C");
    setClock({});
}
