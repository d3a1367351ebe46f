/*
 * Checks the about box from its fixed layout and texts to its reaction to the pointer and the ways
 * it closes. Each test builds its own box and sends enter and leave events straight to the labels,
 * so the hover look can be checked right after each event without moving a real pointer. The URL
 * opener is set through a static function and not per box, so the test that replaces it clears it
 * again at its end.
 */
#include "ui/AboutBox.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace dirvane::ui;

TEST(AboutBox, LayoutOfTheNamedControls)
{
    TAboutBox box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Dirvane 2.3"));
    EXPECT_EQ(box.size(), QSize(298, 287));
    // Equal minimum and maximum sizes mean that the user cannot resize the box, which the fixed
    // positions below rely on.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_FALSE(box.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    struct Row
    {
        const char *name;
        QRect geometry;
        const char *parent;
    };
    // Positions are relative to the named parent: Image1 at (71, 95) in Panel1, itself at (9, 8),
    // lies at (80, 103) in the box.
    const Row rows[] = {
        {"Panel1", {9, 8, 281, 218}, "AboutBox"},
        {"Comments", {3, 69, 273, 13}, "Panel1"},
        {"Image1", {71, 95, 145, 105}, "Panel1"},
        {"lblfx1", {3, 0, 273, 32}, "Panel1"},
        {"lbl1", {3, 53, 273, 13}, "Panel1"},
        {"image4", {59, 83, 168, 128}, "Panel1"},
        {"image3", {128, 233, 48, 48}, "AboutBox"},
        {"lblLicence", {9, 233, 115, 48}, "AboutBox"},
        {"lblCopyright", {180, 233, 110, 48}, "AboutBox"},
    };
    for (const Row &row : rows) {
        auto *w = box.findChild<QWidget *>(QLatin1String(row.name));
        // Ends the test on a missing control, because the next lines dereference it; the lookups
        // of listed names further down rely on this too.
        ASSERT_TRUE(w) << row.name;
        EXPECT_EQ(w->geometry(), row.geometry) << row.name;
        EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(row.parent)) << row.name;
    }
    auto *lbl1 = box.findChild<QLabel *>(QStringLiteral("lbl1"));
    EXPECT_EQ(lbl1->text(), QStringLiteral("Monitor Folder and Files Activities"));
    // The licence the package and --version name, and the holders of --version.
    EXPECT_TRUE(box.findChild<QLabel *>(QStringLiteral("lblLicence"))
                    ->text()
                    .contains(QStringLiteral("GPL-3.0-or-later")));
    EXPECT_TRUE(box.findChild<QLabel *>(QStringLiteral("lblCopyright"))
                    ->text()
                    .contains(QStringLiteral("2026\nDirvane developers")));
    // The picture lies above the bitmap and covers it.
    auto *image1 = box.findChild<QWidget *>(QStringLiteral("Image1"));
    auto *image4 = box.findChild<QWidget *>(QStringLiteral("image4"));
    // Both are children of Panel1, so their rectangles compare directly: x 59 to 226 encloses 71
    // to 215, and y 83 to 210 encloses 95 to 199.
    EXPECT_TRUE(image4->geometry().contains(image1->geometry()));
    // Qt keeps sibling widgets in stacking order in children(), so a higher index means drawn on
    // top.
    const QObjectList order = image1->parentWidget()->children();
    EXPECT_GT(order.indexOf(image4), order.indexOf(image1));
    // The link shows the address without its scheme.
    EXPECT_FALSE(box.Comments()->text().contains(QStringLiteral("://")));
    // The label may leave out a slash at the end of the address, so either form passes.
    EXPECT_TRUE(webAddress().endsWith(box.Comments()->text())
                || webAddress().endsWith(box.Comments()->text() + QLatin1Char('/')));
}

TEST(AboutBox, LinkTurnsBlueUnderThePointerAndOpensTheFullAddress)
{
    QList<QUrl> opened;
    // The lambda holds a reference to the local list, so the opener must be replaced before that
    // list goes out of scope.
    TAboutBox::setUrlOpener([&](const QUrl &url) { opened << url; });
    TAboutBox box;
    box.show();
    QLabel *link = box.Comments();

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(link, &enter);
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_EQ(link->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::black));

    QTest::mouseClick(link, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl(webAddress()));
    // Only a label's click opens it.
    box.CommentsClick(&box);
    EXPECT_EQ(opened.size(), 1);
    TAboutBox::setUrlOpener({});
}

TEST(AboutBox, ClosePictureLooksPressedUnderThePointerAndEndsTheModalShow)
{
    TAboutBox box;
    box.show();
    QLabel *picture = box.image3();
    // Repeated rounds show that the shift of 2 pixels each way, from (128, 233) to (130, 235), is
    // fully undone by a leave and does not add up.
    for (int i = 0; i < 3; ++i) {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(picture, &enter);
        EXPECT_EQ(picture->pos(), QPoint(130, 235));
        EXPECT_EQ(picture->cursor().shape(), Qt::PointingHandCursor);
        QApplication::sendEvent(picture, &enter); // a repeated enter does not move it further
        EXPECT_EQ(picture->pos(), QPoint(130, 235));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(picture, &leave);
        EXPECT_EQ(picture->pos(), QPoint(128, 233));
    }
    box.hide();

    // Clicking the pictures in the middle does nothing; clicking the close picture ends exec().
    bool middleClicked = false;
    // The timer can fire only once exec() below runs its event loop, so both clicks reach the box
    // during its modal showing.
    QTimer::singleShot(0, &box, [&] {
        QTest::mouseClick(box.findChild<QWidget *>(QStringLiteral("image4")), Qt::LeftButton);
        // Stays false if the first click closed the box or if this lambda never ran.
        middleClicked = box.isVisible();
        QTest::mouseClick(box.image3(), Qt::LeftButton);
    });
    QTimer failSafe;
    failSafe.setSingleShot(true);
    // Rejecting the dialog after five seconds makes exec() return, so a close picture that does
    // not work fails the test instead of hanging it.
    QObject::connect(&failSafe, &QTimer::timeout, &box, &QDialog::reject);
    failSafe.start(5000);
    box.exec();
    // A single-shot timer is inactive once it has fired, so an active one proves that the click
    // ended exec().
    EXPECT_TRUE(failSafe.isActive()) << "the close picture did not close the box";
    EXPECT_TRUE(middleClicked);
    EXPECT_FALSE(box.isVisible());
}

TEST(AboutBox, ClosingUnderThePointerLeavesNoHoverLookForTheNextShowing)
{
    // Closing the box while the pointer is on the close picture or the link sends them no leave.
    TAboutBox box;
    box.show();
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(box.Comments(), &enter);
    QApplication::sendEvent(box.image3(), &enter);
    // Makes sure that the hover look is really on before closing; otherwise the checks after the
    // second show would prove nothing.
    ASSERT_EQ(box.image3()->pos(), QPoint(130, 235));
    box.image3Click();
    ASSERT_FALSE(box.isVisible());

    // The same box is shown again, since a new one would start without any hover look to clear.
    box.show();
    EXPECT_EQ(box.image3()->pos(), QPoint(128, 233));
    EXPECT_EQ(box.image3()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(box.Comments()->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(box.Comments()->cursor().shape(), Qt::ArrowCursor);
    // The hover still works on the new showing.
    QApplication::sendEvent(box.image3(), &enter);
    EXPECT_EQ(box.image3()->pos(), QPoint(130, 235));
}
