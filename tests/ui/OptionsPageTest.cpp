// The window's "Options" page: the patterns typed, tested and handed to the monitor, by the
// keyboard alone, and named for screen readers.

#include "UiTestSupport.h"
#include "config/Configuration.h"
#include "core/Monitor.h"
#include "ui/MainWindow.h"
#include "ui/OptionsPage.h"
#include "watch/linux/InotifyService.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace dirvane;
using dirvane::test::ScriptedDialogs;
using dirvane::test::waitUntil;

namespace {

// Drives the options page inside a real main window, with key presses and with text set on its
// fields, and checks the result in the monitor, in the page's answer and in the live log. SetUp
// makes a temporary project folder, shows the window with the fixture's own inotify service and
// selects that folder, so that typed paths have a real tree to be judged against. The tests that
// type or test paths call showPage first, as the page is one tab of three and a hidden field
// cannot take the focus. ScriptedDialogs stands in for message boxes and file dialogs, so none of
// them can hold up a run.
class OptionsPageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        watched = temp.path() + QStringLiteral("/project");
        // The whole chain of folders is made, because one test asks about web/node_modules by its
        // absolute path and expects the answer for a folder.
        ASSERT_TRUE(QDir().mkpath(watched + QStringLiteral("/web/node_modules/pkg")));
        form = std::make_unique<ui::TForm1>(nullptr, &service);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        runGuarded([&] { form->monitor().selectFolder(watched); });
        page = form->optionsPage();
        pages = form->findChild<QTabWidget *>(QStringLiteral("pgc1"));
    }
    // The window holds a pointer to the service and may still ask for dialogs, so it goes while
    // both are alive.
    void TearDown() override { form.reset(); }
    QStringList logLines() { return form->monitor().liveLog().lines(); }
    void showPage()
    {
        pages->setCurrentWidget(page);
        QApplication::processEvents();
    }

    // Members are destroyed from the last to the first, so keep these above form: the window must
    // not outlive what it uses.
    ScriptedDialogs dialogs;
    watch::InotifyService service;
    QTemporaryDir temp;
    QString watched;
    std::unique_ptr<ui::TForm1> form;
    ui::OptionsPage *page = nullptr;
    QTabWidget *pages = nullptr;
};

TEST_F(OptionsPageTest, TheThirdPageAfterSettingsAndLiveLog)
{
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->tabText(0), "Settings");
    EXPECT_EQ(pages->tabText(1), "Live Log");
    EXPECT_EQ(pages->tabText(2), "Options");
    EXPECT_EQ(pages->widget(2), page);
    showPage();
    EXPECT_EQ(page->size(), QSize(414, 360));
}

// Every control of the page can be reached by Tab in reading order, and each has a name (and a
// hint) for screen readers.
TEST_F(OptionsPageTest, TheKeyboardReachesEveryFieldAndEachIsNamed)
{
    showPage();
    page->excludeField()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return page->excludeField()->hasFocus(); }, 2000));
    QWidget *expected[] = {page->includeField(), page->testField(), page->testBrowseButton(),
                           page->testAnswer()};
    for (QWidget *next : expected) {
        // The key goes to whatever has the focus now, so one wrong stop makes the later ones fail
        // too. The first Tab is sent to a multi-line editor, which by Qt's default would insert a
        // tab character instead of moving on.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    for (QWidget *w : page->tabChain()) {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
    }
    for (QWidget *w : {static_cast<QWidget *>(page->excludeField()),
                       static_cast<QWidget *>(page->includeField()),
                       static_cast<QWidget *>(page->testField())})
        EXPECT_FALSE(w->accessibleDescription().isEmpty()) << w->objectName().toStdString();
    // Alt+E puts the cursor into the exclude field, as its label's underlined letter says.
    page->testField()->setFocus();
    QTest::keyClick(page->testField(), Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(waitUntil([&] { return page->excludeField()->hasFocus(); }, 2000));
}

TEST_F(OptionsPageTest, TypedPatternsReachTheMonitorWhenTheFieldIsLeft)
{
    showPage();
    page->excludeField()->setFocus();
    QTest::keyClicks(page->excludeField(), "node_modules/");
    QTest::keyClick(page->excludeField(), Qt::Key_Return);
    // The field now holds "node_modules/", an empty line and "*.swp": three lines, but two
    // patterns in the monitor and in the logged count.
    QTest::keyClick(page->excludeField(), Qt::Key_Return); // a blank line is no pattern
    QTest::keyClicks(page->excludeField(), "*.swp");
    // Nothing yet: a line per key would flood the live log.
    EXPECT_TRUE(form->monitor().excludePatterns().isEmpty());
    // Leaving the field is what hands its text over, in the same call, so the next line can check
    // without waiting.
    QTest::keyClick(page->excludeField(), Qt::Key_Tab);
    EXPECT_EQ(form->monitor().excludePatterns(), QList<QByteArray>({"node_modules/", "*.swp"}));
    EXPECT_EQ(logLines().last(), "Exclude patterns set: 2");
}

TEST_F(OptionsPageTest, TheTestFieldSaysWhichPatternDecidesAndWhy)
{
    showPage();
    // Patterns are numbered by their line in the field: exclude1 is node_modules/, exclude2 *.log
    // and exclude3 !keep.log. The answer is read right after a field changes, so it must be
    // brought up to date at once, without the focus moving.
    page->excludeField()->setPlainText("node_modules/\n*.log\n!keep.log");
    page->includeField()->setPlainText("");
    page->testField()->setText("web/node_modules/pkg/index.js");
    EXPECT_TRUE(page->testAnswer()->text().startsWith(
        "Not watched: the folder \"web/node_modules\" above it matches exclude1 "
        "\"node_modules/\""))
        << page->testAnswer()->text().toStdString();
    // An absolute path inside the watched folder; a real folder there is taken as a folder.
    page->testField()->setText(watched + "/web/node_modules");
    EXPECT_TRUE(page->testAnswer()->text().startsWith("Not watched: the folder matches exclude1"))
        << page->testAnswer()->text().toStdString();
    // Both exclude2 and exclude3 fit this path, and the later one decides.
    page->testField()->setText("logs/keep.log");
    EXPECT_TRUE(page->testAnswer()->text().contains("exclude3 \"!keep.log\", which takes it back"))
        << page->testAnswer()->text().toStdString();
    page->testField()->setText("/elsewhere/a.log");
    EXPECT_TRUE(page->testAnswer()->text().startsWith("Not in the watched folder"));
    // The test field still holds the path outside the watched folder, so this also shows that an
    // unreadable pattern is reported ahead of that.
    page->excludeField()->setPlainText("[oops");
    EXPECT_TRUE(page->testAnswer()->text().startsWith("The pattern \"[oops\" cannot be read"))
        << page->testAnswer()->text().toStdString();
}

// Like every setting, the patterns change only while not monitoring; a start takes what the
// fields show, even before they lost the focus.
TEST_F(OptionsPageTest, StartTakesTheFieldsAndMonitoringLocksThem)
{
    showPage();
    page->excludeField()->setFocus();
    QTest::keyClicks(page->excludeField(), "node_modules/");
    auto *start = form->findChild<QPushButton *>(QStringLiteral("btn1"));
    // click() does not move the focus, so the exclude field has not been left and the start itself
    // has to take its text.
    start->click();
    ASSERT_TRUE(form->monitor().monitoring());
    EXPECT_TRUE(logLines().contains("Filters in force: 1 pattern (1 exclude, 0 include)"))
        << logLines().join('\n').toStdString();
    EXPECT_TRUE(page->excludeField()->isReadOnly());
    EXPECT_TRUE(page->includeField()->isReadOnly());
    // Read-only stops the user's typing but not setPlainText, so commit has to refuse the text
    // itself and put the monitor's patterns back into the field.
    page->excludeField()->setPlainText("other");
    page->commit();
    EXPECT_EQ(form->monitor().excludePatterns(), QList<QByteArray>({"node_modules/"}));
    EXPECT_EQ(page->excludeField()->toPlainText(), "node_modules/");
    start->click();
    ASSERT_FALSE(form->monitor().monitoring());
    EXPECT_FALSE(page->excludeField()->isReadOnly());
}

TEST_F(OptionsPageTest, ALoadedSetUpShowsItsPatterns)
{
    const QString file = temp.path() + "/set-up.ini";
    form->monitor().setExcludePatterns({"build/", ".git/"});
    form->monitor().setIncludePatterns({"*.c"});
    runGuarded([&] { config::SaveToIni(form->monitor(), file); });
    // Emptying the fields first proves that what they show after loading came from the file and
    // not from the two calls above.
    runGuarded([&] { form->monitor().btn6Click(); }); // Clear
    EXPECT_TRUE(page->excludeField()->toPlainText().isEmpty());
    runGuarded([&] { config::LoadFromIni(form->monitor(), file); });
    EXPECT_EQ(page->excludeField()->toPlainText(), "build/\n.git/");
    EXPECT_EQ(page->includeField()->toPlainText(), "*.c");
}

} // namespace
