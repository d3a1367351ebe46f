/*
 * Checks the alert in two layers: the timeline alone, fed with explicit times, and the window that
 * follows it on a clock moved by hand. Times are milliseconds since the start, so the phases can
 * be tested to the millisecond without waiting. Pointer presence also comes from the test, as an
 * argument for the timeline and through a probe for the window. The placement and the line
 * breaking are static functions and are tested without a window.
 */
#include "ui/DesktopAlert.h"

#include "ui/AlertTimeline.h"
#include "ui/Artwork.h"

#include <QApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace dirvane::ui;

namespace {

// One observation of a timeline: what is fed in, then the phase and opacity expected right after
// it.
struct Sample
{
    // Time on the timeline's clock in milliseconds, not the distance from the previous sample.
    qint64 at;
    bool pointerOver;
    AlertPhase phase;
    // 0 is transparent, 255 opaque.
    int alpha;
};

// Feeds the samples in time order, as the window's timer would, and checks each.
void play(AlertTimeline &timeline, const std::vector<Sample> &samples)
{
    // The timeline keeps its state between samples, so a row's result depends on the rows before
    // it and the order of a table matters.
    for (const Sample &s : samples) {
        timeline.advance(s.at, s.pointerOver);
        EXPECT_EQ(timeline.phase(), s.phase) << "at " << s.at << " ms";
        EXPECT_EQ(timeline.alpha(), s.alpha) << "at " << s.at << " ms";
    }
}

} // namespace

// The fade-in takes 250 ms and moves in steps: at 24 ms alpha is still 0, at 125 ms it is 255 *
// 125 / 250 = 127.5, cut to 127. The fade-out takes 500 ms from 2600 and cuts the part taken away:
// at 2650 that is 25.5, cut to 25, which leaves 230; at 3050 it is 229.5, cut to 229, which leaves
// 26.
TEST(AlertTimeline, UntouchedAlertFadesInStaysAndIsGoneAfterAboutThreeSeconds)
{
    AlertTimeline t;
    t.start(0);
    EXPECT_EQ(t.phase(), AlertPhase::FadingIn);
    EXPECT_EQ(t.alpha(), 0);
    play(t,
         {
             {24, false, AlertPhase::FadingIn, 0},
             {25, false, AlertPhase::FadingIn, 25},
             {125, false, AlertPhase::FadingIn, 127},
             {250, false, AlertPhase::Displayed, 255},
             // Display time ends at 2450; the fade-out waits for the next pointer test at 2600.
             {2450, false, AlertPhase::Displayed, 255},
             {2599, false, AlertPhase::Displayed, 255},
             {2600, false, AlertPhase::FadingOut, 255},
             {2650, false, AlertPhase::FadingOut, 230},
             {3050, false, AlertPhase::FadingOut, 26},
             {3100, false, AlertPhase::Hidden, 0},
         });
    // 900 ms after its end the timeline answers -1 and has nothing left to do.
    EXPECT_EQ(t.advance(4000, false), -1);
}

// The display time is long over at 2600 and at 9000, but a pointer test that finds the pointer
// keeps the alert opaque. Once a test misses it, the usual 500 ms of fading follow: 9200 + 500 =
// 9700.
TEST(AlertTimeline, PointerOnTheAlertKeepsItPastItsDisplayTime)
{
    AlertTimeline t;
    t.start(0);
    play(t,
         {
             {2600, true, AlertPhase::Displayed, 255},
             {9000, true, AlertPhase::Displayed, 255},
             // The pointer has left: the fade-out starts at the next test, 9200.
             {9100, false, AlertPhase::Displayed, 255},
             {9200, false, AlertPhase::FadingOut, 255},
             {9700, false, AlertPhase::Hidden, 0},
         });
}

TEST(AlertTimeline, PointerComingOntoAFadingAlertMakesItOpaqueUntilItLeaves)
{
    AlertTimeline t;
    t.start(0);
    // 100 ms into the fade-out: 255 - 255 * 100 / 500 = 204.
    play(t, {{2700, false, AlertPhase::FadingOut, 204}});
    // An enter event takes effect at once, at 2710, without waiting for the pointer test at 2800.
    t.pointerEntered(2710);
    EXPECT_EQ(t.phase(), AlertPhase::Displayed);
    EXPECT_EQ(t.alpha(), 255);
    play(t,
         {
             {2800, true, AlertPhase::Displayed, 255},
             {3000, false, AlertPhase::FadingOut, 255},
             // Seen at a fade step as well, without an enter event.
             {3100, true, AlertPhase::Displayed, 255},
             {3200, false, AlertPhase::FadingOut, 255},
             {3700, false, AlertPhase::Hidden, 0},
         });
}

TEST(AlertTimeline, StartingAgainFromAnyPhaseBeginsAtTransparent)
{
    // The three times fall in the fade-in, the display and the fade-out. A restart must forget the
    // alpha reached so far, 102 at 100 ms for example, and then run for the full 3100 ms.
    for (qint64 at : {100, 1000, 2800}) {
        AlertTimeline t;
        t.start(0);
        t.advance(at, false);
        t.start(at);
        EXPECT_EQ(t.phase(), AlertPhase::FadingIn) << at;
        EXPECT_EQ(t.alpha(), 0) << at;
        t.advance(at + 3100, false);
        EXPECT_EQ(t.phase(), AlertPhase::Hidden) << at;
    }
}

TEST(DesktopAlertPlacement, BottomRightCornerOfTheWorkArea)
{
    struct Row
    {
        QRect area;
        QRect expected;
    };
    // The alert touches both edges: 1280 - 329 = 951 and 800 - 76 = 724. The offset of the area
    // counts as well: on the second screen 1920 + 951 = 2871 and 30 + 1000 - 76 = 954.
    // QRect::right() and bottom() lie one pixel inside these edges, so a placement computed from
    // them needs the one added.
    const Row rows[] = {
        {{0, 0, 1280, 800}, {951, 724, 329, 76}},
        {{0, 0, 1280, 770}, {951, 694, 329, 76}}, // a taskbar at the bottom
        {{1920, 30, 1280, 1000}, {2871, 954, 329, 76}}, // a second screen, panel on top
    };
    for (const Row &row : rows)
        EXPECT_EQ(DesktopAlert::placement(row.area), row.expected) << row.area.x();
}

// An alert on a manual clock with a simulated pointer. Nothing here waits in real time: a test
// shows a text, moves the clock and looks at the window.
class DesktopAlertTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto clock = std::make_unique<ManualAlertClock>();
        // The alert takes ownership of the clock, so the plain pointer is kept before the move and
        // is good for as long as the alert lives.
        m_clock = clock.get();
        alert = std::make_unique<DesktopAlert>(std::move(clock));
        alert->setHeaderText(QStringLiteral("Dirvane New Event"));
        // The probe reads the member when it is called, so a test changes the pointer's place just
        // by setting pointerOver.
        alert->setPointerProbe([this] { return pointerOver; });
    }
    void showText(const QString &text)
    {
        alert->setMessageText(text);
        alert->Show();
    }
    void advance(qint64 ms) { m_clock->advance(ms); }

    std::unique_ptr<DesktopAlert> alert;
    ManualAlertClock *m_clock = nullptr;
    bool pointerOver = false;
};

// The offscreen platform activates every window it shows, so the focus rule is checked through
// what the window asks of the window manager.
TEST_F(DesktopAlertTest, ShownAtTheCornerAsANonActivatingToolWindowThatStaysOnTop)
{
    showText(QStringLiteral("event"));
    QApplication::processEvents();
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->size(), QSize(329, 76));
    EXPECT_EQ(alert->geometry(),
              DesktopAlert::placement(QGuiApplication::primaryScreen()->availableGeometry()));
    const Qt::WindowFlags flags = alert->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(alert->windowType(), Qt::Tool); // no taskbar button
    EXPECT_TRUE(alert->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(alert->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(alert->closeButton()->focusPolicy(), Qt::NoFocus);
}

TEST_F(DesktopAlertTest, UntouchedAlertIsGoneAfterItsTimeline)
{
    showText(QStringLiteral("event"));
    EXPECT_DOUBLE_EQ(alert->windowOpacity(), 0.0);
    advance(250);
    EXPECT_DOUBLE_EQ(alert->windowOpacity(), 1.0);
    // 250 + 2849 = 3099, the last millisecond before the end at 3100.
    advance(2849);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->phase(), AlertPhase::FadingOut);
    advance(1);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(alert->phase(), AlertPhase::Hidden);
}

TEST_F(DesktopAlertTest, ThreeQuickEventsLeaveOneAlertWithTheLastText)
{
    // The second text arrives during the first one's fade-in, the third during the second one's
    // display. Both restart the same window from transparent instead of opening another.
    showText(QStringLiteral("first"));
    advance(100);
    showText(QStringLiteral("second"));
    advance(1500);
    showText(QStringLiteral("third"));
    EXPECT_EQ(alert->messageText(), QStringLiteral("third"));
    EXPECT_EQ(alert->phase(), AlertPhase::FadingIn);
    EXPECT_EQ(alert->alpha(), 0);
    int visibleAlerts = 0;
    // Looks through the whole application's windows, so an extra alert made inside the class would
    // be found too.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<DesktopAlert *>(w) && w->isVisible())
            ++visibleAlerts;
    EXPECT_EQ(visibleAlerts, 1);
    // The last one gets its full time.
    advance(3099);
    EXPECT_TRUE(alert->isVisible());
    advance(1);
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(DesktopAlertTest, PointerKeepsItAndLeavingStartsTheFadeOut)
{
    showText(QStringLiteral("event"));
    pointerOver = true;
    advance(10000);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->phase(), AlertPhase::Displayed);
    pointerOver = false;
    // The pointer test at 10000 still saw the pointer. The next, at 10200, does not, and 500 ms of
    // fading end at 10700, so 700 is exactly enough.
    advance(700);
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(DesktopAlertTest, CloseButtonClosesAtOnce)
{
    showText(QStringLiteral("event"));
    advance(500);
    QTest::mouseClick(alert->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(alert->isVisible());
    // A wake-up left in the clock would let the timeline run on behind a closed window.
    EXPECT_FALSE(m_clock->pending());
}

TEST_F(DesktopAlertTest, ClickOnTheTextIsReportedAndTheAlertGoesOn)
{
    QSignalSpy clicked(alert.get(), &DesktopAlert::messageClicked);
    showText(QStringLiteral("event"));
    advance(500);
    EXPECT_EQ(alert->messageWidget()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(alert->messageWidget(), Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(alert->isVisible());
    // 500 + 3000 = 3500 is past the normal end at 3100: the click neither closes the alert nor
    // prolongs it. The probe still reports no pointer, whatever the simulated click did.
    advance(3000);
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(DesktopAlertTest, DraggedByAFreeSpotAndBackAtTheCornerNextTime)
{
    showText(QStringLiteral("event"));
    const QRect corner = alert->geometry();
    // The top edge above the text: no control there.
    QTest::mousePress(alert.get(), Qt::LeftButton, {}, QPoint(100, 3));
    // Built by hand so that it carries the held left button, which tells a drag from a plain move.
    // From (100, 3) to (40, -97) the pointer travels (-60, -100), and the window must travel the
    // same way.
    QMouseEvent move(QEvent::MouseMove, QPointF(40, -97), alert->mapToGlobal(QPointF(40, -97)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(alert.get(), &move);
    QTest::mouseRelease(alert.get(), Qt::LeftButton, {}, QPoint(40, -97));
    EXPECT_EQ(alert->pos(), corner.topLeft() + QPoint(-60, -100));
    // Showing again places the window anew, so a dragged position lasts for one showing.
    showText(QStringLiteral("next"));
    EXPECT_EQ(alert->geometry(), corner);
}

// The thread held up while the window is mapped: the first step is overdue when its wake-up is
// asked for, and a negative delay is refused as Qt refuses it.
TEST_F(DesktopAlertTest, AlertHeldUpWhileShowingStillFadesOutAndCloses)
{
    // Moves the clock on by 60 ms in the middle of the show, past the first fade step at 25 ms.
    struct Stall : QObject
    {
        ManualAlertClock *clock;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Show)
                clock->slip(60);
            // The alert must still get its show event, so the filter lets it pass.
            return false;
        }
    } stall;
    stall.clock = m_clock;
    // In place before the show, since the delay has to fall inside it, and taken out afterwards so
    // that later events do not slip the clock.
    alert->installEventFilter(&stall);
    showText(QStringLiteral("event"));
    alert->removeEventFilter(&stall);
    EXPECT_EQ(m_clock->refusedWakeUps(), 0);
    advance(4000);
    EXPECT_EQ(alert->phase(), AlertPhase::Hidden);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(m_clock->refusedWakeUps(), 0);
}

TEST(DesktopAlertText, WrapsAtSeparatorsAndBlanksAndKeepsTheFileNameOfALongPath)
{
    const QFont font = windowFont();
    const QFontMetrics metrics(font);
    // Room for three lines and two pixels to spare, hence the limit of three lines below.
    const QSize area(255, 3 * metrics.lineSpacing() + 2);
    const QString time = QStringLiteral("16/12/2026 06:58:03 File Create: ");
    struct Row
    {
        const char *what;
        QString text;
        bool elided;
    };
    const Row rows[] = {
        {"short", time + QStringLiteral("/tmp/a.txt"), false},
        {"two lines", time + QStringLiteral("/tmp/watched/Reports/2026/quarterly-report.txt"),
         false},
        {"long path",
         time
             + QStringLiteral("/tmp/a-rather-long-folder-name/another-long-folder-name/yet-another-"
                              "folder/and-one-more-level/deeper-still/final-report-2026.txt"),
         true},
    };
    for (const Row &row : rows) {
        const QStringList lines = DesktopAlert::messageLines(row.text, font, area);
        ASSERT_FALSE(lines.isEmpty()) << row.what;
        EXPECT_LE(lines.size(), 3) << row.what;
        for (const QString &line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), area.width())
                << row.what << ": " << line.toStdString();
        // The date has slashes too, but the last slash in the text is the one before the file
        // name.
        const QString fileName = row.text.section(QLatin1Char('/'), -1);
        EXPECT_TRUE(lines.last().endsWith(fileName))
            << row.what << ": " << lines.join(QLatin1Char('|')).toStdString();
        const QString joined = lines.join(QString());
        // U+2026 is the ellipsis, the sign that something was left out; it has to be there for the
        // long path and absent from the texts that fit.
        EXPECT_EQ(joined.contains(QChar(0x2026)), row.elided) << row.what;
        if (!row.elided) {
            // Nothing lost, and every break falls after a separator or at a blank.
            EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')),
                      QString(row.text).remove(QLatin1Char(' ')))
                << row.what;
            // Stops before the last line, which ends with the text: there is no character after it
            // to look at.
            for (int i = 0; i + 1 < lines.size(); ++i) {
                const qsizetype end = row.text.indexOf(lines[i]) + lines[i].size();
                const QChar after = row.text.at(end);
                const QChar last = lines[i].back();
                EXPECT_TRUE(last == QLatin1Char('/') || after == QLatin1Char(' '))
                    << row.what << ": " << lines.join(QLatin1Char('|')).toStdString();
            }
        }
    }
}
