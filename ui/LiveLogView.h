#pragma once

#include "core/LiveLog.h"
#include "ui/AnnouncementPacer.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QTextLayout>
#include <QTimer>
#include <memory>
#include <unordered_map>
#include <vector>

class QMenu;

namespace dirvane::ui {

// The live log on screen: coloured, read-only, wrapped to the width, with a vertical scroll bar
// that counts lines. Only the lines in sight are laid out, so a million lines scroll as fast as
// ten. Appended lines are taken in once per event-loop turn, however many arrive, and at most
// FrameMs apart: a burst of reports scrolls by at a pace the eye can follow, at a small cost.
// While the view shows the last line it follows the new ones. Text can be selected with the mouse (Ctrl+A for
// all) and copied with Ctrl+C or the pop-up menu's "Copy Selected Text".
//
// The log keeps its light background and its line colours whatever the desktop's colour scheme,
// so every kind of line stays as readable as it was meant to be. Screen readers read its lines
// as text, each with its kind, and hear of new lines through a polite announcement at most once
// a second.
class LiveLogView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr qint64 FrameMs = 100;

    struct Position
    {
        qsizetype line = 0;
        int column = 0;
        friend bool operator==(const Position &, const Position &) = default;
        friend auto operator<=>(const Position &, const Position &) = default;
    };

    explicit LiveLogView(core::LiveLog &log, QWidget *parent = nullptr);
    ~LiveLogView() override;

    // The background of the log and the colour a line of each kind is drawn in on it: the
    // line's own colour, unless that would read at a contrast below 4.5:1 on the background;
    // then the same hue just dark enough to reach it.
    static QColor background();
    static QColor screenColor(core::LineColor color);

    const core::LiveLog &log() const { return m_log; }
    // Counts the clearings, so that readers of the lines know when to start over.
    quint64 generation() const { return m_generation; }
    // Lines the view has taken in so far (the rest arrive on the next event-loop turn).
    qsizetype shownCount() const { return m_shown; }
    qsizetype topLine() const;
    void scrollToLine(qsizetype line);
    void scrollToEnd();

    bool hasSelection() const { return m_anchor != m_cursor; }
    Position selectionAnchor() const { return m_anchor; }
    Position selectionCursor() const { return m_cursor; }
    QString selectedText() const;
    void setSelection(Position anchor, Position cursor);
    void selectAll();
    void clearSelection();

    // Copies the selection to the clipboard; an empty selection leaves the clipboard as it was.
    void CopyLogText1Click();
    QMenu *popupMenu() const { return m_menu; }

    // The position under a point of the viewport (for tests and the mouse).
    Position positionAt(const QPoint &point);
    // The box of the character at a position in the viewport; empty when it is out of sight.
    QRect characterRect(Position at);
    bool isLineInSight(qsizetype line);

signals:
    // What was just said to assistive technology about new lines.
    void announced(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Row
    {
        qsizetype line;
        int top;
        std::shared_ptr<QTextLayout> layout;
    };
    void takeInNewLines();
    void announce(const std::optional<QString> &text);
    void onCleared();
    void updateScrollRange();
    void layoutRows();
    std::unique_ptr<QTextLayout> layoutLine(qsizetype line) const;
    // The laid-out line, kept while it is near the end or in sight: the scroll range and the
    // repaint of one frame need the same lines.
    std::shared_ptr<QTextLayout> layoutFor(qsizetype line) const;
    int lineHeight(qsizetype line) const;
    int textWidth() const;
    void extendSelectionTo(const QPoint &point);

    core::LiveLog &m_log;
    qsizetype m_shown = 0;
    bool m_pending = false;
    QElapsedTimer m_sinceTakeIn;
    mutable std::unordered_map<qsizetype, std::shared_ptr<QTextLayout>> m_layouts;
    std::vector<Row> m_rows; // the lines in sight, laid out
    bool m_rowsValid = false;
    Position m_anchor;
    Position m_cursor;
    bool m_selecting = false;
    QMenu *m_menu = nullptr;
    quint64 m_generation = 0;
    AnnouncementPacer m_pacer;
    QElapsedTimer m_clock;
    QTimer m_announceTimer;
};

} // namespace dirvane::ui
