/*
 * Checks that centreOnScreen puts a window, measured with its frame, in the middle of the screen's
 * available area.
 */
#include "ui/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

TEST(WindowPlacement, CentresTheFrameOnTheScreensAvailableArea)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        GTEST_SKIP() << "no screen";
    const QRect area = screen->availableGeometry();
    // The last size is 40 pixels larger than the area each way: such a window must be centred too
    // and stick out evenly.
    for (const QSize size : {QSize(200, 100), QSize(423, 412), area.size() + QSize(40, 40)}) {
        QWidget window;
        window.resize(size);
        window.move(area.topLeft());
        dirvane::ui::centreOnScreen(window);
        const QRect frame = window.frameGeometry();
        // Odd differences leave the extra pixel on either side.
        EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1) << size.width();
        EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1) << size.height();
    }
}
