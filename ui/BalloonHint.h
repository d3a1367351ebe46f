#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QPropertyAnimation;

namespace dirvane::ui {

// Where a balloon goes: its window rectangle and the side its tail points from. The balloon hangs
// below and to the right of the pointer, its tail a few pixels off it; it flips above and to the left where the screen would cut
// it, and is then kept inside the screen.
struct BalloonPlacement
{
    QRect window; // the whole balloon, tail included
    bool tailOnTop = true; // the balloon lies below the pointer
    bool tailOnLeft = true; // the tail sits near the balloon's left edge
    QPoint tip; // the tail's point, in screen coordinates
};

BalloonPlacement placeBalloon(const QPoint &pointer, const QSize &body, const QRect &screen);

// The balloon window itself: an information icon, a bold header and the hint text.
class BalloonHint : public QWidget
{
    Q_OBJECT
public:
    static constexpr int tailHeight = 12;
    // Pixels between the pointer and the tail's tip.
    static constexpr int pointerGap = 4;
    static constexpr int blendInMs = 150;

    explicit BalloonHint(QWidget *parent = nullptr);

    void setHeader(const QString &header);
    QString header() const { return m_header; }
    QString text() const { return m_text; }

    // Shows the text at the pointer, fading in.
    void showAt(const QPoint &pointer, const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QSize bodySize() const;
    QRect bodyRect() const;

    QString m_header;
    QString m_text;
    BalloonPlacement m_placement;
    QPainterPath m_outline;
    QPropertyAnimation *m_blend = nullptr;
};

// Makes every hint of the application appear as a balloon headed "Use this control to:". The hint
// is the control's tool tip; a control without one shows its parent's, up to a widget marked with
// the property "hintStop" (panels that must show none). Tabs show their tab's tip.
class BalloonHints : public QObject
{
    Q_OBJECT
public:
    static constexpr int hideAfterMs = 10000;

    explicit BalloonHints(QObject *parent = nullptr);
    ~BalloonHints() override;

    // The text a tool-tip request at pos (in w's coordinates) shows, or an empty text.
    static QString hintFor(QWidget *w, const QPoint &pos);

    BalloonHint *balloon() const { return m_balloon; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hideBalloon();

    BalloonHint *m_balloon = nullptr;
    QPointer<QWidget> m_target;
    QTimer m_hideTimer;
};

} // namespace dirvane::ui
