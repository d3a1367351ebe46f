/*
 * Feeds a real log and looks at the view attached to it. Added lines reach the view when the event
 * loop turns, so the tests call processEvents() between adding and checking; clearing takes effect
 * at once. Selections are set by position, by keyboard or by simulated mouse, and are checked
 * through the view's text and the clipboard. The clipboard is shared by the whole application, so
 * a test that expects it untouched fills it first.
 */
#include "ui/LiveLogView.h"

#include "TestUtil.h"
#include "core/LiveLog.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using dirvane::core::LineColor;
using dirvane::core::LiveLog;
using dirvane::ui::LiveLogView;

class LiveLogViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The width decides where long lines wrap and the height how many lines are in sight, so
        // both are fixed.
        view.resize(396, 330);
        view.show();
    }
    void add(LineColor color, const QString &text)
    {
        // The current colour belongs to the log and applies to the lines added after it is set.
        log.setCurrentColor(color);
        log.AddLine(text);
    }
    // Declared before the view, which is built on it, so the log is destroyed after the view.
    LiveLog log;
    LiveLogView view {log};
};

TEST_F(LiveLogViewTest, AppendsAreTakenInOncePerEventLoopTurnAndTheViewFollowsTheEnd)
{
    for (int i = 0; i < 5000; ++i)
        add(LineColor::Red, QStringLiteral("line %1").arg(i));
    EXPECT_EQ(view.shownCount(), 0); // nothing until the event loop turns
    QApplication::processEvents();
    EXPECT_EQ(view.shownCount(), 5000);
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    EXPECT_GT(view.topLine(), 4900);

    // Scrolled up, new lines do not pull the view down.
    view.scrollToLine(10);
    add(LineColor::Blue, QStringLiteral("one more"));
    QApplication::processEvents();
    EXPECT_EQ(view.topLine(), 10);

    log.Clear();
    // No processEvents() here: unlike additions, a clear may not wait, or the view would go on
    // counting lines the log no longer has.
    EXPECT_EQ(view.shownCount(), 0);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), 0);
}

TEST_F(LiveLogViewTest, SelectionAcrossLinesIsCopiedAndAnEmptyOneLeavesTheClipboardAlone)
{
    add(LineColor::Black, QStringLiteral("Dirvane 2.3"));
    add(LineColor::Blue, QStringLiteral("File Create Monitor Added"));
    add(LineColor::Red, QStringLiteral("12/15/25 10:00:00: File create event, file name: /tmp/a"));
    QApplication::processEvents();

    QApplication::clipboard()->setText(QStringLiteral("untouched"));
    view.CopyLogText1Click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("untouched"));

    // Positions are line and column, counted from 0, and the end column is left out. Column 8 of
    // "Dirvane 2.3" is the "2"; the first 8 characters of the last line are "12/15/25".
    view.setSelection({0, 8}, {2, 8});
    EXPECT_EQ(view.selectedText(), QStringLiteral("2.3\nFile Create Monitor Added\n12/15/25"));
    view.CopyLogText1Click();
    EXPECT_EQ(QApplication::clipboard()->text(), view.selectedText());
    // The coloured form goes along for programs that take it.
    const QString html = QApplication::clipboard()->mimeData()->html();
    // Blue and red are the colours of the second and third lines, so the HTML keeps a colour per
    // line.
    EXPECT_TRUE(html.contains(QStringLiteral("#0000ff")));
    EXPECT_TRUE(html.contains(QStringLiteral("#ff0000")));

    // A selection made backwards copies the same text.
    view.setSelection({2, 8}, {0, 8});
    EXPECT_EQ(view.selectedText(), QStringLiteral("2.3\nFile Create Monitor Added\n12/15/25"));

    view.selectAll();
    EXPECT_EQ(view.selectedText(), log.lines().join(QLatin1Char('\n')));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), log.lines().join(QLatin1Char('\n')));
}

TEST_F(LiveLogViewTest, MouseDragSelectsTextAndThePopUpMenuOffersTheCopy)
{
    add(LineColor::Green, QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    add(LineColor::Red, QStringLiteral("second line"));
    QApplication::processEvents();
    QWidget *area = view.viewport();
    // From the left edge of the first row to x = 390, past the end of the 26 letters: the
    // selection stops at the end of the line and does not run into the next.
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(4, 6));
    QMouseEvent move(QEvent::MouseMove, QPointF(390, 6), area->mapToGlobal(QPointF(390, 6)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(390, 6));
    EXPECT_EQ(view.selectedText(), QStringLiteral("abcdefghijklmnopqrstuvwxyz"));

    ASSERT_EQ(view.popupMenu()->actions().size(), 1);
    QAction *copy = view.popupMenu()->actions().first();
    EXPECT_EQ(copy->text(), QStringLiteral("Copy Selected Text"));
    EXPECT_EQ(copy->objectName(), QStringLiteral("CopyLogText1"));
    copy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
}

TEST_F(LiveLogViewTest, LongLinesWrapInsteadOfRunningOffTheEdge)
{
    // 316 characters, 300 of them without a blank or separator, so the line has to break inside a
    // word as well.
    const QString path = QStringLiteral("/very/long/path/") + QString(300, QLatin1Char('x'));
    add(LineColor::Red, path);
    add(LineColor::Red, QStringLiteral("after"));
    QApplication::processEvents();
    // The second line starts below all the wrapped rows of the first.
    const LiveLogView::Position below = view.positionAt(QPoint(4, 200));
    EXPECT_EQ(below.line, 1);
    const LiveLogView::Position secondRow = view.positionAt(QPoint(4, 20));
    EXPECT_EQ(secondRow.line, 0);
    EXPECT_GT(secondRow.column, 0);
}
