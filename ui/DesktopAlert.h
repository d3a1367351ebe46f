#pragma once

#include "ui/AlertClock.h"
#include "ui/AlertTimeline.h"

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>

class QToolButton;

namespace dirvane::ui {

class AlertMessage;

// A small borderless window that fades in at the bottom-right corner of the primary screen's work
// area, shows one line of news for a while and fades out. It never takes the focus, has no taskbar
// entry and stays above other windows. One instance is reused: showing it again while it is up
// replaces the text and starts over.
class DesktopAlert : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize defaultSize {329, 76};

    // The clock is owned by the alert; a system clock is used when none is given.
    explicit DesktopAlert(std::unique_ptr<AlertClock> clock = {}, AlertTiming timing = {});
    ~DesktopAlert() override;

    void setHeaderText(const QString &text);
    QString headerText() const { return m_header; }
    void setMessageText(const QString &text);
    QString messageText() const;
    void setImage(const QPixmap &image);
    void setHeaderFont(const QFont &font);
    void setMessageFont(const QFont &font);

    // Tells whether the pointer is on the alert; the default reads the cursor position.
    void setPointerProbe(std::function<bool()> probe);

    // Shows the alert with the current texts, closing a visible one first.
    void Show();
    // Hides it at once, as the close button does.
    void closeAlert();

    AlertPhase phase() const { return m_timeline.phase(); }
    int alpha() const { return m_timeline.alpha(); }
    AlertClock &clock() { return *m_clock; }

    // The text's lines in an area of the given size: broken at blanks and path separators, as
    // many as fit whole; a text too long loses the middle of its path, never its file name.
    static QStringList messageLines(const QString &text, const QFont &font, const QSize &area);

    // Where an alert of the given size goes on a work area: its bottom-right corner on the area's.
    static QRect placement(const QRect &workArea, const QSize &size = defaultSize);

    QWidget *messageWidget() const;
    QToolButton *closeButton() const { return m_close; }

signals:
    // The user clicked the text.
    void messageClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;

private:
    void step();
    void scheduleStep();
    void applyAlpha();
    bool pointerOver() const;

    std::unique_ptr<AlertClock> m_clock;
    AlertTimeline m_timeline;
    std::function<bool()> m_pointerProbe;
    QString m_header;
    QFont m_headerFont;
    QPixmap m_image;
    AlertMessage *m_message = nullptr;
    QToolButton *m_close = nullptr;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

} // namespace dirvane::ui
