#pragma once

#include <QFocusFrame>
#include <QPointer>

namespace dirvane::ui {

// A ring just inside the edge of the control of one window that has the keyboard focus: some
// styles mark the focus faintly or not at all, and the window's controls sit on pale panels where
// such marks vanish. Drawn inside the control (on the tabs, inside the current tab), so
// neighbours and parents never clip it. Check boxes keep the style's focus rectangle around
// their caption (the window draws it solid), since a ring round a whole check box would cross
// its neighbours' captions.
//
// A focus frame to assistive technology, which leaves it out of the controls it reads.
class FocusRing : public QFocusFrame
{
    Q_OBJECT
public:
    static constexpr int thickness = 2;

    explicit FocusRing(QWidget *window);

    // The control the ring is drawn on, if any.
    QWidget *target() const { return m_target; }
    // The ring's colour on the window's background: the highlight colour where it stands out
    // enough (3:1 at least), the window's text colour otherwise.
    QColor ringColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QWidget *focus);
    void fit();

    QWidget *m_window;
    QPointer<QWidget> m_target;
    QMetaObject::Connection m_tabChange;
};

} // namespace dirvane::ui
