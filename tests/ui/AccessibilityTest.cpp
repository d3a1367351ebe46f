// What the window does for users who do not see it as drawn: the pace of the live log's
// announcements, the contrast of its lines under any colour scheme, the focus mark of every
// control. What screen readers read over the bus is tested in x11/X11AccessibilityTest.cpp.
#include "ui/Accessibility.h"

#include "FakeChangeService.h"
#include "UiTestSupport.h"
#include "core/LiveLog.h"
#include "core/Monitor.h"
#include "ui/AnnouncementPacer.h"
#include "ui/FileEdit.h"
#include "ui/FocusRing.h"
#include "ui/LiveLogView.h"
#include "ui/MainWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <optional>

using namespace dirvane;
using core::LineColor;

// --- Announcements ------------------------------------------------------------------------------

TEST(AnnouncementPacerTest, ALineAfterAQuietSecondIsSaidAtOnceALaterBurstOnceASecondInAll)
{
    ui::AnnouncementPacer pacer;
    struct Step
    {
        qint64 at;
        qsizetype lines; // 0: only time passes
        std::optional<QString> said;
    };
    const Step steps[] = {
        {0, 1, QStringLiteral("line")}, // the first line, in its own words
        {100, 3, std::nullopt}, // within the second: they wait
        {600, 2, std::nullopt},
        {999, 0, std::nullopt},
        {1000, 0, QStringLiteral("5 new events")}, // the second is over
        {1200, 1, std::nullopt},
        {2000, 0, QStringLiteral("line")}, // one line waited: its own words
        {2100, 0, std::nullopt},
        {5000, 2, QStringLiteral("2 new events")}, // after a quiet spell, at once
    };
    for (const Step &step : steps) {
        const std::optional<QString> said = step.lines > 0
            ? pacer.linesAdded(step.lines, QStringLiteral("line"), step.at)
            : pacer.tick(step.at);
        EXPECT_EQ(said, step.said) << "at " << step.at;
    }
    EXPECT_FALSE(pacer.due());

    // Clearing the log drops what waits.
    pacer.linesAdded(4, QStringLiteral("line"), 5100);
    ASSERT_EQ(pacer.due(), std::optional<qint64>(6000));
    pacer.clear();
    EXPECT_FALSE(pacer.due());
    EXPECT_EQ(pacer.tick(7000), std::nullopt);
}

// --- The live log's colours ---------------------------------------------------------------------

TEST(LiveLogColoursTest, EveryLineColourReadsAtLeast4Point5To1AndKeepsItsHue)
{
    const QColor page = ui::LiveLogView::background();
    EXPECT_EQ(page, QColor(Qt::white));
    const struct
    {
        LineColor color;
        QRgb own;
    } rows[] = {
        {LineColor::Black, 0x000000}, {LineColor::Green, 0x008000},  {LineColor::Blue, 0x0000FF},
        {LineColor::Red, 0xFF0000},   {LineColor::Notice, 0xA06000},
    };
    for (const auto &row : rows) {
        const QColor own = QColor::fromRgb(row.own);
        const QColor shown = ui::LiveLogView::screenColor(row.color);
        EXPECT_GE(ui::contrastRatio(shown, page), 4.5) << int(row.color);
        if (ui::contrastRatio(own, page) >= 4.5) {
            EXPECT_EQ(shown, own) << int(row.color);
        } else {
            // The same hue, no darker than needed.
            EXPECT_EQ(shown.hue(), own.hue()) << int(row.color);
            EXPECT_LT(ui::contrastRatio(shown.lighter(102), page), 4.6) << int(row.color);
        }
    }
    EXPECT_NEAR(ui::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
}

TEST(LiveLogColoursTest, TheLogStaysLightWithItsOwnColoursUnderADarkScheme)
{
    const QPalette saved = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
    dark.setColor(QPalette::Base, QColor(0x18, 0x18, 0x18));
    dark.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
    QApplication::setPalette(dark);
    {
        core::LiveLog log;
        ui::LiveLogView view(log);
        view.resize(396, 330);
        view.show();
        log.setCurrentColor(LineColor::Black);
        log.AddLine(u"Dirvane 2.3");
        log.setCurrentColor(LineColor::Blue);
        log.AddLine(u"File Create Monitor Added");
        QApplication::processEvents();
        const QImage shot = view.viewport()->grab().toImage();
        // Below the lines the page is white.
        EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() - 5), QColor(Qt::white));
        // The lines are drawn in their own colours: black and blue ink on the page.
        int black = 0;
        int blue = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() < 60 && c.green() < 60 && c.blue() < 60)
                    ++black;
                if (c.blue() > 200 && c.red() < 60 && c.green() < 60)
                    ++blue;
            }
        EXPECT_GT(black, 20);
        EXPECT_GT(blue, 20);
    }
    QApplication::setPalette(saved);
}

// --- Keyboard focus -----------------------------------------------------------------------------

class FocusMarkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        form = std::make_unique<ui::TForm1>(nullptr, &service);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QApplication::setActiveWindow(form.get());
        form->monitor().setChecked(2, true);
        form->monitor().setChecked(3, true);
        form->monitor().setChecked(18, true);
    }
    void TearDown() override { form.reset(); }

    template<typename T = QWidget> T *control(const char *name)
    {
        auto *w = form->findChild<T *>(QLatin1String(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // The window's pixels around the control.
    QImage around(QWidget *w)
    {
        QApplication::processEvents();
        const QRect r(w->mapTo(form.get(), QPoint(0, 0)), w->size());
        return form->grab(r.adjusted(-2, -2, 2, 2)).toImage();
    }

    test::ScriptedDialogs dialogs;
    test::FakeChangeService service;
    std::unique_ptr<ui::TForm1> form;
};

TEST_F(FocusMarkTest, EveryControlShowsClearlyThatItHasTheKeyboardFocus)
{
    auto *edt1 = control<ui::FileEdit>("edt1");
    auto *edt2 = control<ui::FileEdit>("edt2");
    const struct
    {
        int page;
        QWidget *control;
    } rows[] = {
        {0, control("pgc1")->findChild<QTabBar *>()},
        {0, control("tv1")},
        {0, control("chk1")},
        {0, control("chk5")},
        {0, edt1->lineEdit()},
        {0, edt1->browseButton()},
        {0, edt2->lineEdit()},
        {0, edt2->browseButton()},
        {0, control("cbb1")},
        {0, control("btn1")},
        {0, control("btn6")},
        {1, control("mmo1")},
    };
    auto *pages = control<QTabWidget>("pgc1");
    for (const auto &row : rows) {
        ASSERT_TRUE(row.control);
        const std::string name = row.control->objectName().isEmpty()
            ? row.control->metaObject()->className()
            : row.control->objectName().toStdString();
        pages->setCurrentIndex(row.page);
        form->setFocus(Qt::OtherFocusReason);
        const QImage before = around(row.control);
        row.control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(row.control->hasFocus()) << name;
        const QImage after = around(row.control);
        // A mark that stands out: enough pixels changed, by a contrast of 3:1 at least.
        int changed = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (ui::contrastRatio(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3.0)
                    ++changed;
        EXPECT_GE(changed, 40) << name << " shows no clear focus";
    }
}

TEST_F(FocusMarkTest, TheRingIsNoControlOfItsOwnAndFollowsTheFocusOutOfTheWindow)
{
    auto *ring = form->findChild<ui::FocusRing *>();
    ASSERT_TRUE(ring);
    auto *btn1 = control("btn1");
    btn1->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(ring->target(), btn1);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_TRUE(ring->testAttribute(Qt::WA_TransparentForMouseEvents));
    QAccessibleInterface *button = QAccessible::queryAccessibleInterface(btn1);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->childCount(), 0) << "the ring shows up as a part of the button";

    // A check box marks its focus itself.
    control("chk5")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(ring->target(), nullptr);
    EXPECT_FALSE(ring->isVisible());

    // A control that goes away with the focus does not take the ring with it.
    btn1->setFocus(Qt::TabFocusReason);
    delete btn1;
    ASSERT_EQ(form->findChild<ui::FocusRing *>(), ring);
    EXPECT_EQ(ring->target(), nullptr);
    control("btn6")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(ring->target(), control("btn6"));
}
