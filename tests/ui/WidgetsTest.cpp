/*
 * Checks the small widgets of the window one at a time: balloon hints, the check-list combo, the
 * file field with its browse button, and the message boxes. User actions are imitated by sending
 * events, emitting signals or clicking, and the outcome is read from the widget's properties and
 * from signal spies. Where a file dialog would open, ScriptedDialogs answers in its place and must
 * have its answer queued beforehand. The message box test uses the real boxes instead and closes
 * each from a timer.
 */
#include "UiTestSupport.h"
#include "ui/BalloonHint.h"
#include "ui/CheckListCombo.h"
#include "ui/FileEdit.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace dirvane::ui;
namespace core = dirvane::core;
using dirvane::test::ScriptedDialogs;

// --- Balloon hints -------------------------------------------------------------------------------

TEST(BalloonPlacement, HangsBelowRightOfThePointerAndFlipsToStayOnScreen)
{
    // The screen covers x 0 to 1279 and y 0 to 799. At pointer x 1270 a body 200 wide does not fit
    // to the right, so it goes to the left and the tail sits on its right side; at y 790 there is
    // no room below, so it goes above.
    const QRect screen(0, 0, 1280, 800);
    const QSize body(200, 60);
    struct Row
    {
        const char *where;
        QPoint pointer;
        bool tailOnTop;
        bool tailOnLeft;
    };
    const Row rows[] = {
        {"middle", {600, 400}, true, true},
        {"right edge", {1270, 400}, true, false},
        {"bottom edge", {600, 790}, false, true},
        {"bottom-right corner", {1279, 799}, false, false},
        {"top-left corner", {0, 0}, true, true},
    };
    for (const Row &row : rows) {
        const BalloonPlacement p = placeBalloon(row.pointer, body, screen);
        EXPECT_EQ(p.tailOnTop, row.tailOnTop) << row.where;
        EXPECT_EQ(p.tailOnLeft, row.tailOnLeft) << row.where;
        EXPECT_TRUE(screen.contains(p.window)) << row.where;
        // The window holds the body and the tail, so it is higher than the body by the tail while
        // the width stays the same.
        EXPECT_EQ(p.window.size(), QSize(200, 60 + BalloonHint::tailHeight)) << row.where;
        // The tail's side of the balloon is the pointer's side, a few pixels off it.
        const int gap = BalloonHint::pointerGap;
        // QRect::bottom() is the last row inside the rectangle, so the lower edge is one more than
        // that. This makes the gap the same above and below the pointer.
        if (row.tailOnTop)
            EXPECT_EQ(p.window.top(), row.pointer.y() + gap) << row.where;
        else
            EXPECT_EQ(p.window.bottom() + 1, row.pointer.y() - gap) << row.where;
        // Never under the pointer, nor under it after a small move: the control would lose the
        // pointer to the balloon and hide it.
        for (const QPoint move : {QPoint(0, 0), QPoint(1, 1), QPoint(-1, 1), QPoint(1, -1)})
            EXPECT_FALSE(p.window.contains(row.pointer + move)) << row.where;
    }
}

// One window holds the cases of the hint lookup: a control with a hint, a child without one, and a
// marked panel with a child below it.
class BalloonHintsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(300, 200);
        plain = new QWidget(&window);
        plain->setGeometry(0, 0, 100, 50);
        plain->setToolTip(QStringLiteral("Check to monitor subfolders also"));
        child = new QWidget(plain); // no hint of its own
        child->setGeometry(0, 0, 20, 20);
        stop = new QWidget(&window);
        stop->setGeometry(100, 0, 100, 50);
        // This property is the mark that ends the search for a hint.
        stop->setProperty("hintStop", true);
        underStop = new QWidget(stop);
        // A search that ran past the marked panel would find this text, so an empty answer there
        // proves that it stopped.
        window.setToolTip(QStringLiteral("the window's own"));
        window.show();
    }
    // Sends the event that Qt sends when the pointer has rested on a widget, without waiting for
    // that delay. sendEvent returns after the event is handled, so the result can be checked right
    // away.
    void requestHint(QWidget *w, const QPoint &pos = {5, 5})
    {
        QHelpEvent help(QEvent::ToolTip, pos, w->mapToGlobal(pos));
        QApplication::sendEvent(w, &help);
    }

    // Declared before the window and so destroyed after it: the hints outlive the widgets they
    // serve.
    BalloonHints hints;
    QWidget window;
    QWidget *plain = nullptr;
    QWidget *child = nullptr;
    QWidget *stop = nullptr;
    QWidget *underStop = nullptr;
};

TEST_F(BalloonHintsTest, HintShowsAsABalloonWithTheHeaderAndFadesIn)
{
    requestHint(plain);
    BalloonHint *balloon = hints.balloon();
    ASSERT_TRUE(balloon->isVisible());
    EXPECT_EQ(balloon->header(), QStringLiteral("Use this control to:"));
    EXPECT_EQ(balloon->text(), QStringLiteral("Check to monitor subfolders also"));
    // Read at once after the request, while the fade has not yet reached full opacity.
    EXPECT_LT(balloon->windowOpacity(), 1.0);
    EXPECT_TRUE(dirvane::test::waitUntil([&] { return balloon->windowOpacity() >= 1.0; }, 2000));
    // Leaving the control takes it away.
    QEvent leave(QEvent::Leave);
    // The real pointer is not moved; the control just receives the event it would get.
    QApplication::sendEvent(plain, &leave);
    EXPECT_FALSE(balloon->isVisible());
}

TEST_F(BalloonHintsTest, ControlWithoutHintShowsItsParentsButAMarkedPanelShowsNone)
{
    // The child has no text, so its parent's is used.
    EXPECT_EQ(BalloonHints::hintFor(child, {}), QStringLiteral("Check to monitor subfolders also"));
    EXPECT_EQ(BalloonHints::hintFor(underStop, {}), QString());
    EXPECT_EQ(BalloonHints::hintFor(stop, {}), QString());
    requestHint(underStop);
    EXPECT_FALSE(hints.balloon()->isVisible());
}

TEST_F(BalloonHintsTest, TabsShowTheirTabsHint)
{
    auto *tabs = new QTabWidget(&window);
    tabs->setGeometry(0, 60, 300, 140);
    tabs->addTab(new QWidget, QStringLiteral("Settings"));
    tabs->addTab(new QWidget, QStringLiteral("Live Log"));
    tabs->setTabToolTip(1, QStringLiteral("Monitor Live Log"));
    // A child added to a window already on screen stays hidden until it is shown itself, and the
    // tab rectangles are wanted as laid out.
    tabs->show();
    QTabBar *bar = tabs->tabBar();
    EXPECT_EQ(BalloonHints::hintFor(bar, bar->tabRect(1).center()),
              QStringLiteral("Monitor Live Log"));
    // A tab without a hint gives none, although the window further up has one.
    EXPECT_EQ(BalloonHints::hintFor(bar, bar->tabRect(0).center()), QString());
}

// --- Check-list combo in radio mode ------------------------------------------------------------

class CheckListComboTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        combo.setEntries({QStringLiteral("File Create - FileName"),
                          QStringLiteral("File Delete - FileName"),
                          QStringLiteral("File Change - FileName")});
    }
    CheckListCombo combo;
};

// Passing from entry 0 to entry 2 clears one mark and sets another, yet counts as a single change,
// so the spy stands at 2 after two choices and not at 3.
TEST_F(CheckListComboTest, CheckingAnEntryReplacesThePreviousChoice)
{
    QSignalSpy changed(&combo, &CheckListCombo::textChanged);
    EXPECT_EQ(combo.text(), QString());
    EXPECT_EQ(combo.checkedIndex(), -1);

    combo.checkOnly(0);
    combo.checkOnly(2);
    EXPECT_FALSE(combo.isChecked(0));
    EXPECT_TRUE(combo.isChecked(2));
    EXPECT_EQ(combo.text(), QStringLiteral("File Change - FileName"));
    EXPECT_EQ(changed.count(), 2);

    combo.checkOnly(2); // the same entry: no change, no signal
    EXPECT_EQ(changed.count(), 2);

    combo.uncheckAll();
    EXPECT_EQ(combo.text(), QString());
    // Clearing the choice is a change of text too and is reported like the others.
    EXPECT_EQ(changed.count(), 3);
}

// The list only passes on which entry was picked. Checking it is left to the owner, so without one
// the checked index stays at -1.
TEST_F(CheckListComboTest, PickingInTheListAsksTheOwnerAndChangesNothingByItself)
{
    QSignalSpy chosen(&combo, &CheckListCombo::entryChosen);
    emit combo.activated(1);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 1);
    EXPECT_EQ(combo.checkedIndex(), -1);
}

// --- File edit with browse button
// -----------------------------------------------------------------

TEST(FileEdit, ConfirmedBrowseFillsTheFieldAndLeavesTheCaretAtTheEnd)
{
    // Installs itself as the dialog provider and is declared first, so it is still there when the
    // window goes.
    ScriptedDialogs dialogs;
    QWidget window;
    auto *edit = new FileEdit(&window);
    FileDialogRequest request;
    request.title = QStringLiteral("Program to run");
    request.defaultSuffix = QStringLiteral("exe");
    request.mustExist = true;
    edit->setDialog(request);
    window.show();
    QSignalSpy confirmed(edit, &FileEdit::dialogConfirmed);
    QSignalSpy edited(edit, &FileEdit::textEdited);

    edit->setText(QStringLiteral("/usr/bin/old tool"));
    // Has to be queued before the click: the scripted dialog returns at once, and with an empty
    // queue it would cancel.
    dialogs.nextFileName(QStringLiteral("/usr/bin/new tool"));
    QTest::mouseClick(edit->browseButton(), Qt::LeftButton);

    ASSERT_EQ(dialogs.dialogs.size(), 1u);
    EXPECT_EQ(dialogs.dialogs[0].title, QStringLiteral("Program to run"));
    EXPECT_TRUE(dialogs.dialogs[0].mustExist);
    // The request was set without a name; the field puts in its text as it is when the button is
    // pressed.
    EXPECT_EQ(dialogs.dialogs[0].proposedName, QStringLiteral("/usr/bin/old tool"));
    EXPECT_EQ(edit->text(), QStringLiteral("/usr/bin/new tool"));
    ASSERT_EQ(confirmed.count(), 1);
    // A name from the dialog is reported by dialogConfirmed only, not as if it had been typed.
    EXPECT_EQ(edited.count(), 0);
    EXPECT_EQ(edit->lineEdit()->cursorPosition(), edit->text().size());

    // Cancelling leaves both the text and the count of confirmations as they were.
    dialogs.nextCancel();
    edit->browse();
    EXPECT_EQ(edit->text(), QStringLiteral("/usr/bin/new tool"));
    EXPECT_EQ(confirmed.count(), 1);
}

TEST(FileEdit, DisablingGreysTheBrowseButtonToo)
{
    FileEdit edit;
    edit.setEnabled(false);
    EXPECT_FALSE(edit.browseButton()->isEnabled());
    edit.setEnabled(true);
    EXPECT_TRUE(edit.browseButton()->isEnabled());
}

// --- Message boxes -------------------------------------------------------------------------------

TEST(MessageBoxes, EachKindHasItsTitleIconAndOneOkAndIsWideEnoughForTheWholeTitle)
{
    struct Row
    {
        core::MessageKind kind;
        QString title;
        QMessageBox::Icon icon;
    };
    // The first two rows have the same kind but different titles: the icon follows the kind, while
    // the title is taken from the request.
    const Row rows[] = {
        {core::MessageKind::Error, QStringLiteral("Dirvane 2.3"), QMessageBox::Critical},
        {core::MessageKind::Error, core::messageTitle(core::MessageKind::Error),
         QMessageBox::Critical},
        {core::MessageKind::Warning, core::messageTitle(core::MessageKind::Warning),
         QMessageBox::Warning},
        {core::MessageKind::Information, core::messageTitle(core::MessageKind::Information),
         QMessageBox::Information},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        bool okIsEscape = false;
        int width = 0;
        QFont font;
        // Set up before the box opens because show() does not return until it is closed. The timer
        // fires inside the box's own event loop, copies what is to be checked and then closes it.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            icon = box->icon();
            buttons = int(box->buttons().size());
            // With OK as the escape button, the Escape key closes the box as well.
            okIsEscape = box->escapeButton() == box->button(QMessageBox::Ok);
            width = box->width();
            font = box->font();
            box->accept();
        });
        // A short text, as "Invalid folder." is: the caption is wider than the text.
        messageBoxes().show(nullptr, {row.kind, row.title, QStringLiteral("Short.")});
        EXPECT_EQ(title, row.title);
        EXPECT_EQ(icon, row.icon);
        EXPECT_EQ(buttons, 1);
        EXPECT_TRUE(okIsEscape);
        // Bold gives the wider measure of the title, and the box has to exceed it by more than 100
        // pixels.
        font.setBold(true);
        EXPECT_GT(width, QFontMetrics(font).horizontalAdvance(row.title) + 100);
    }
}
