#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

class QWindow;

namespace dirvane::ui {

// The progress bar under the buttons. In marquee mode (range 0 to 0, as Qt's busy bar) a block
// sweeps to and fro, drawn by the bar itself a few frames a second: a busy indicator needs no
// more, and the program runs all day, often on battery. The style's own busy animation repaints
// at the screen's rate; the bar draws itself instead, with plain fills. No frame is drawn while
// nobody can see the bar: the window hidden (in the tray), minimised, not exposed, or covered
// by other windows.
class MarqueeProgressBar : public QProgressBar, private QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    // Time between two frames of the sweep, and the frames of one sweep across the bar.
    static constexpr int FrameIntervalMs = 250;
    static constexpr int FramesPerSweep = 8;

    explicit MarqueeProgressBar(QWidget *parent = nullptr);
    ~MarqueeProgressBar() override;

    // On: the endless sweep; off: an empty bar.
    void setMarquee(bool on);
    bool marquee() const { return m_marquee; }

    // Whether the sweep is moving now (it is on and somebody can see it).
    bool animating() const { return m_frames.isActive(); }
    // Frames drawn since the sweep was switched on, and the block's place on the bar.
    int frame() const { return m_frame; }
    QRect blockRect() const;
    // What the window system last said about the window being covered; tests may say it too.
    void setObscured(bool obscured);
    bool obscured() const { return m_obscured; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
    void watchWindow();
    void selectVisibilityEvents();
    void reconsider();
    void step();
    bool seen() const;

    bool m_marquee = false;
    bool m_obscured = false;
    int m_frame = 0;
    QTimer m_frames;
    QPointer<QWidget> m_top;
    QPointer<QWindow> m_window;
    quint32 m_windowId = 0;
    bool m_nativeFilter = false;
};

} // namespace dirvane::ui
