/*
 * Moves a single frame from control to control as the application's focus changes. follow chooses
 * the target and makes the ring its child, then fit sizes, masks and shows it. The target's resize
 * events and, on a tab bar, its currentChanged signal lead back to fit.
 */
#include "ui/FocusRing.h"

#include "ui/Accessibility.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QPainter>
#include <QTabBar>

namespace dirvane::ui {

FocusRing::FocusRing(QWidget *window)
    : QFocusFrame(window)
    , m_window(window)
{
    setObjectName(QStringLiteral("focusRing"));
    hide();
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { follow(now); });
    // focusChanged reports only later changes, so a control that already has the focus is picked
    // up here.
    follow(QApplication::focusWidget());
}

void FocusRing::follow(QWidget *focus)
{
    const bool ours = focus && !focus->isWindow() && focus->window() == m_window
        && !qobject_cast<QCheckBox *>(focus);
    // The filter and the tab connection belong to the old target and must go before m_target is
    // overwritten.
    if (m_target && m_target != focus) {
        m_target->removeEventFilter(this);
        disconnect(m_tabChange);
    }
    if (!ours) {
        // The focus went to another window or to a control that marks it itself: the ring
        // waits, hidden, in our window.
        m_target = nullptr;
        hide();
        // A child is deleted with its parent, so the ring does not stay inside a control it no
        // longer marks.
        if (parentWidget() != m_window)
            setParent(m_window);
        return;
    }
    if (m_target != focus) {
        m_target = focus;
        // setParent hides a widget, so the ring stays unseen until fit shows it again.
        setParent(focus);
        focus->installEventFilter(this);
        if (auto *tabs = qobject_cast<QTabBar *>(focus))
            m_tabChange = connect(tabs, &QTabBar::currentChanged, this, &FocusRing::fit);
    }
    fit();
}

void FocusRing::fit()
{
    if (!m_target)
        return;
    // On the tabs, the ring goes round the current one: the keys move between tabs.
    const auto *tabs = qobject_cast<QTabBar *>(m_target);
    // Both rectangles are in the target's own coordinates, which are the ring's too, as its child.
    setGeometry(tabs && tabs->currentIndex() >= 0 ? tabs->tabRect(tabs->currentIndex())
                                                  : m_target->rect());
    const int t = thickness;
    // Cuts the middle out: on a 100 by 20 control the inner 96 by 16 is removed, leaving a border
    // 2 pixels wide. paintEvent can therefore fill its whole rectangle without covering the
    // control's content.
    setMask(QRegion(rect()) - QRegion(rect().adjusted(t, t, -t, -t)));
    raise();
    show();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target && event->type() == QEvent::Resize)
        fit();
    return QFocusFrame::eventFilter(watched, event);
}

QColor FocusRing::ringColor() const
{
    const QPalette pal = m_window->palette();
    const QColor highlight = pal.color(QPalette::Highlight);
    if (contrastRatio(highlight, pal.color(QPalette::Window)) >= 3.0)
        return highlight;
    return pal.color(QPalette::WindowText);
}

void FocusRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ringColor());
}

} // namespace dirvane::ui
