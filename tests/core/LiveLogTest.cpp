/*
 * Checks that the live log keeps each line's text together with the colour that was current when
 * it was added, finds lines by an index from zero, and keeps the current colour when cleared,
 * whereas the monitor's reset sets it to black.
 */
#include "CoreFixture.h"

using namespace dirvane;
using namespace dirvane::core;
using dirvane::test::MonitorFixture;

TEST(LiveLog, LinesTakeTheCurrentColourAndColourOperationsAddNothing)
{
    LiveLog log;
    int added = 0, cleared = 0;
    // The signal must carry the new line's index. The counter goes back to 0 on cleared, because
    // indexes start again there.
    QObject::connect(&log, &LiveLog::lineAdded, [&](qsizetype line) { EXPECT_EQ(line, added++); });
    QObject::connect(&log, &LiveLog::cleared, [&] {
        ++cleared;
        added = 0;
    });

    log.setCurrentColor(LineColor::Green);
    log.AddLine(u"one");
    log.AddLine(u"two");
    log.setCurrentColor(LineColor::Red);
    EXPECT_EQ(log.count(), 2);
    log.AddLine(QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\x81 \xe2\x82\xac"));
    log.AddLine(u"");

    EXPECT_EQ(log.lines(),
              (QStringList {"one", "two",
                            QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\x81 \xe2\x82\xac"), ""}));
    EXPECT_EQ(log.color(0), LineColor::Green);
    EXPECT_EQ(log.color(1), LineColor::Green);
    EXPECT_EQ(log.color(2), LineColor::Red);
    EXPECT_EQ(added, 4);

    log.Clear();
    EXPECT_EQ(log.count(), 0);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(log.currentColor(), LineColor::Red);
    log.AddLine(u"after");
    EXPECT_EQ(log.text(0), "after");
}

// Lines are packed into blocks; lines at block edges and lines larger than a block stay whole.
TEST(LiveLog, ManyLinesAndHugeLinesStayIntact)
{
    LiveLog log;
    const QString huge(3 * 1024 * 1024 / 2, QChar(0x20AC)); // 4.5 MB in UTF-8
    for (int i = 0; i < 60000; ++i) {
        log.setCurrentColor(LineColor(i % 4));
        log.AddLine(QStringLiteral("line %1 %2").arg(i).arg(QString(i % 97, 'x')));
        if (i == 30000)
            log.AddLine(huge);
    }
    ASSERT_EQ(log.count(), 60001);
    for (int i : {0, 1, 17, 9999, 29999, 30000, 40000, 59999}) {
        const qsizetype line = i > 30000 ? i + 1 : i;
        EXPECT_EQ(log.text(line), QStringLiteral("line %1 %2").arg(i).arg(QString(i % 97, 'x')));
        EXPECT_EQ(log.color(line), LineColor(i % 4));
    }
    EXPECT_EQ(log.text(30001), huge);
    EXPECT_EQ(log.color(30001), LineColor(30000 % 4));
}

TEST_F(MonitorFixture, ResetLiveLogLeavesTheBlackTitleLine)
{
    // Set to red first, so that black afterwards can only come from the reset.
    monitor.RedLineColor();
    monitor.AddLine("old");
    monitor.ResetLiveLog();
    EXPECT_EQ(logSince(), QStringList {"K Dirvane 2.3"});
    EXPECT_EQ(monitor.liveLog().currentColor(), LineColor::Black);
}
