/*
 * Paints a growing log as wrapped, coloured text, with the scroll bar's value serving as the
 * number of the top line. A lineAdded signal schedules takeInNewLines, which raises m_shown to the
 * log's count, recomputes the scroll range and marks the rows stale; the next paint or hit test
 * rebuilds them in layoutRows. Layouts are cached by line number and fit one width and one font,
 * so a change of either, or a cleared log, empties the cache. Painting, copying and the mouse
 * handlers share one selection, an anchor and a cursor that may come in either order.
 */
#include "ui/LiveLogView.h"

#include "ui/Accessibility.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <limits>

namespace dirvane::ui {

namespace {
// Blank pixels beside the text and above the first row. textWidth, painting and hit testing share
// this value; if one of them differed, clicks would land beside the character aimed at.
constexpr int kMargin = 3;
// Past this many lines the copy carries plain text only: coloured HTML of a whole huge log
// would cost far more than it is worth.
constexpr qsizetype kHtmlCopyLimit = 20000;

QColor colorOf(core::LineColor color)
{
    return QColor::fromRgb(core::lineColorRgb(color));
}

// The height a laid-out line takes on screen, never less than a pixel.
int heightOf(const QTextLayout &layout)
{
    // A height of 15.2 counts as 16, so the next row does not overlap. The minimum of 1 makes each
    // row use up room, which limits how many rows layoutRows can build for one viewport.
    return std::max(1, int(std::ceil(layout.boundingRect().height())));
}
} // namespace

QColor LiveLogView::background()
{
    return QColor(Qt::white);
}

QColor LiveLogView::screenColor(core::LineColor color)
{
    const QColor own = colorOf(color);
    if (contrastRatio(own, background()) >= 4.5)
        return own;
    // Pure red reads at 4.0:1 on white: darken it step by step, keeping its hue.
    for (int scale = 255; scale > 0; --scale) {
        // The three channels shrink by one factor, so their proportions hold: at scale 238 a
        // channel of 255 becomes 238 and one of 128 becomes 119.
        const QColor darker(own.red() * scale / 255, own.green() * scale / 255,
                            own.blue() * scale / 255);
        if (contrastRatio(darker, background()) >= 4.5)
            return darker;
    }
    return QColor(Qt::black);
}

LiveLogView::LiveLogView(core::LiveLog &log, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_log(log)
{
    // Lines wrap to the width, so nothing lies to the side. The vertical bar stays on because its
    // coming and going would change the text width, and with it the wrapping and the range.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // The line colours are chosen for a light page; a dark desktop scheme would swallow the
    // black and the blue ones.
    viewport()->setBackgroundRole(QPalette::Base);
    // paintEvent draws only text, so the page colour comes from this automatic fill.
    viewport()->setAutoFillBackground(true);
    QPalette page = viewport()->palette();
    page.setColor(QPalette::Base, background());
    page.setColor(QPalette::Text, Qt::black);
    viewport()->setPalette(page);
    // The one time base for the pacer and the announcement timer; it has to run before the first
    // call to announce.
    m_clock.start();
    m_announceTimer.setSingleShot(true);
    connect(&m_announceTimer, &QTimer::timeout, this,
            [this] { announce(m_pacer.tick(m_clock.elapsed())); });
    verticalScrollBar()->setSingleStep(1);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("pm1"));
    QAction *copy = m_menu->addAction(QStringLiteral("Copy Selected Text"));
    copy->setObjectName(QStringLiteral("CopyLogText1"));
    connect(copy, &QAction::triggered, this, &LiveLogView::CopyLogText1Click);

    connect(&m_log, &core::LiveLog::lineAdded, this, [this] {
        // One repaint per event-loop turn, however many lines arrive in it, and not more often
        // than a frame every FrameMs.
        if (m_pending)
            return;
        m_pending = true;
        // The first line ever has no earlier take-in and counts as a full frame, so it goes in on
        // the next turn. If the last take-in was 30 ms ago, the next one waits 70 ms.
        const qint64 since = m_sinceTakeIn.isValid() ? m_sinceTakeIn.elapsed() : FrameMs;
        if (since >= FrameMs)
            QMetaObject::invokeMethod(this, &LiveLogView::takeInNewLines, Qt::QueuedConnection);
        else
            QTimer::singleShot(int(FrameMs - since), this, &LiveLogView::takeInNewLines);
    });
    connect(&m_log, &core::LiveLog::cleared, this, &LiveLogView::onCleared);
    // Lines already in the log count as taken in and are not announced; only later ones pass
    // through takeInNewLines.
    m_shown = m_log.count();
    updateScrollRange();
}

LiveLogView::~LiveLogView() = default;

int LiveLogView::textWidth() const
{
    // The minimum keeps the line width positive while the viewport is tiny. A viewport 396 pixels
    // wide gives 390 for text.
    return std::max(10, viewport()->width() - 2 * kMargin);
}

// Breaks one log line into screen rows placed relative to the line's own top, so the same layout
// can be drawn at whatever height the line scrolls to.
std::unique_ptr<QTextLayout> LiveLogView::layoutLine(qsizetype line) const
{
    auto layout = std::make_unique<QTextLayout>(m_log.text(line), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    // Without the cache, QTextLayout drops most of its work at endLayout and each draw would have
    // to shape the text again.
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    const int width = textWidth();
    for (;;) {
        // The first call succeeds even for an empty text, so an empty log line still takes up a
        // row.
        QTextLine row = layout->createLine();
        if (!row.isValid())
            break;
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout->endLayout();
    return layout;
}

// The cache and m_rows share ownership, so emptying the cache does not pull a layout away from a
// row in use. The cache is emptied whole when a new line finds more than 1024 entries.
std::shared_ptr<QTextLayout> LiveLogView::layoutFor(qsizetype line) const
{
    const auto it = m_layouts.find(line);
    if (it != m_layouts.end())
        return it->second;
    // A few pages' worth is all that is ever needed at once.
    if (m_layouts.size() > 1024)
        m_layouts.clear();
    std::shared_ptr<QTextLayout> layout = layoutLine(line);
    m_layouts.emplace(line, layout);
    return layout;
}

int LiveLogView::lineHeight(qsizetype line) const
{
    return heightOf(*layoutFor(line));
}

void LiveLogView::announce(const std::optional<QString> &text)
{
    if (text) {
        announcePolitely(this, *text);
        emit announced(*text);
    }
    const std::optional<qint64> due = m_pacer.due();
    // A running timer is left alone. A single-shot timer has already stopped when its timeout
    // arrives, so a tick can start it again here; a due time already past gives a delay of 0.
    if (due && !m_announceTimer.isActive())
        m_announceTimer.start(int(std::max<qint64>(0, *due - m_clock.elapsed())));
}

void LiveLogView::takeInNewLines()
{
    // Cleared first, so a line added from here on schedules a take-in of its own.
    m_pending = false;
    m_sinceTakeIn.start();
    const int before = verticalScrollBar()->value();
    // Read before updateScrollRange raises the maximum: a view at 90 of 90 would look scrolled up
    // once the maximum is 100, and would stop following the log.
    const bool atEnd = before >= verticalScrollBar()->maximum();
    // This is 0 when the log was cleared after the take-in was scheduled; nothing is announced
    // then.
    const qsizetype added = m_log.count() - m_shown;
    if (added > 0)
        announce(m_pacer.linesAdded(added, m_log.text(m_log.count() - 1), m_clock.elapsed()));
    m_shown = m_log.count();
    updateScrollRange();
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    // While the page is not yet full the bar's value stays 0 and scrollContentsBy is not called,
    // so the rows must be marked stale here.
    m_rowsValid = false;
    viewport()->update();
}

void LiveLogView::onCleared()
{
    ++m_generation;
    m_pacer.clear();
    m_announceTimer.stop();
    m_shown = 0;
    m_anchor = m_cursor = Position {};
    m_rows.clear();
    // Line numbers start again at 0, so a layout kept under an old number would show the old text
    // for a new line.
    m_layouts.clear();
    m_rowsValid = false;
    updateScrollRange();
    viewport()->update();
}

void LiveLogView::updateScrollRange()
{
    // The last page is full: find the first line of the page that ends with the last line.
    qsizetype maxTop = 0;
    if (m_shown > 0) {
        // With a viewport of 330 pixels and lines of 16, room is 324 and the last 20 lines fit, so
        // 100 lines give a maximum of 80. Only about a page of lines is measured. A last line
        // taller than the page becomes the top line itself.
        int room = viewport()->height() - 2 * kMargin;
        qsizetype line = m_shown - 1;
        room -= lineHeight(line);
        while (line > 0) {
            const int above = lineHeight(line - 1);
            if (room - above < 0)
                break;
            room -= above;
            --line;
        }
        maxTop = line;
    }
    QScrollBar *bar = verticalScrollBar();
    const int lineSpacing = QFontMetrics(font()).lineSpacing();
    // A page step counts unwrapped lines, so it is an estimate when lines wrap. Both minimums
    // guard against a zero divisor or a zero step.
    bar->setPageStep(std::max(1, (viewport()->height() - 2 * kMargin) / std::max(1, lineSpacing)));
    bar->setRange(0, int(std::min<qsizetype>(maxTop, std::numeric_limits<int>::max())));
}

qsizetype LiveLogView::topLine() const
{
    return verticalScrollBar()->value();
}

void LiveLogView::scrollToLine(qsizetype line)
{
    verticalScrollBar()->setValue(int(line));
}

void LiveLogView::scrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Rebuilds m_rows from the top line down, including a row cut off by the bottom edge. Whatever
// changes the top line, width, font or line count must reset m_rowsValid, or this keeps the old
// rows.
void LiveLogView::layoutRows()
{
    if (m_rowsValid)
        return;
    m_rows.clear();
    int y = kMargin;
    for (qsizetype line = topLine(); line < m_shown && y < viewport()->height(); ++line) {
        Row row {line, y, layoutFor(line)};
        y += heightOf(*row.layout);
        m_rows.push_back(std::move(row));
    }
    m_rowsValid = true;
}

void LiveLogView::paintEvent(QPaintEvent *)
{
    layoutRows();
    QPainter painter(viewport());
    // Dragging upwards leaves the cursor before the anchor; positions compare by line, then by
    // column.
    const Position from = std::min(m_anchor, m_cursor);
    const Position to = std::max(m_anchor, m_cursor);
    // This is the widget's own palette, not the one given to the viewport, so the highlight still
    // follows the desktop's colours.
    const QPalette &pal = palette();
    for (const Row &row : m_rows) {
        painter.setPen(screenColor(m_log.color(row.line)));
        QList<QTextLayout::FormatRange> selections;
        if (from != to && row.line >= from.line && row.line <= to.line) {
            const int length = row.layout->text().size();
            const int start = row.line == from.line ? from.column : 0;
            // A selection that runs on past this line takes its line break too.
            const int end = row.line == to.line ? to.column : length + 1;
            QTextLayout::FormatRange range;
            range.start = start;
            range.length = std::max(0, end - start);
            range.format.setBackground(pal.brush(QPalette::Highlight));
            range.format.setForeground(pal.brush(QPalette::HighlightedText));
            selections << range;
        }
        row.layout->draw(&painter, QPointF(kMargin, row.top), selections);
    }
}

void LiveLogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        m_layouts.clear();
    // As in takeInNewLines, this must be read before the range changes, so that a view at the end
    // stays there when wrapping moves the last page.
    const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    updateScrollRange();
    if (atEnd)
        scrollToEnd();
    m_rowsValid = false;
}

void LiveLogView::scrollContentsBy(int, int)
{
    // Lines differ in height, so a step of one line is no fixed number of pixels: the page is laid
    // out and painted afresh instead of being shifted.
    m_rowsValid = false;
    viewport()->update();
}

void LiveLogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Must come before updateScrollRange, which would otherwise measure layouts made with the
        // old font.
        m_layouts.clear();
        updateScrollRange();
        m_rowsValid = false;
    }
}

LiveLogView::Position LiveLogView::positionAt(const QPoint &point)
{
    layoutRows();
    if (m_rows.empty())
        return {0, 0};
    if (point.y() < m_rows.front().top)
        return {m_rows.front().line, 0};
    for (const Row &row : m_rows) {
        const QRectF box = row.layout->boundingRect().translated(kMargin, row.top);
        if (point.y() >= box.bottom())
            continue;
        for (int i = 0; i < row.layout->lineCount(); ++i) {
            const QTextLine textLine = row.layout->lineAt(i);
            if (point.y() < row.top + textLine.y() + textLine.height()
                || i + 1 == row.layout->lineCount()) {
                // Picks the gap between characters nearest to x; a point beside the text gives
                // that end of the screen row.
                const int column = textLine.xToCursor(point.x() - kMargin);
                return {row.line, column};
            }
        }
    }
    const Row &last = m_rows.back();
    return {last.line, int(last.layout->text().size())};
}

QRect LiveLogView::characterRect(Position at)
{
    layoutRows();
    for (const Row &row : m_rows) {
        if (row.line != at.line)
            continue;
        const int column = std::clamp(at.column, 0, int(row.layout->text().size()));
        const QTextLine textLine = row.layout->lineForTextPosition(column);
        if (!textLine.isValid())
            return {};
        const int left = int(textLine.cursorToX(column));
        // The position after the last character has no glyph, so it gets a box one pixel wide.
        const int right
            = column < row.layout->text().size() ? int(textLine.cursorToX(column + 1)) : left + 1;
        return QRect(kMargin + left, row.top + int(textLine.y()), std::max(1, right - left),
                     int(std::ceil(textLine.height())));
    }
    return {};
}

bool LiveLogView::isLineInSight(qsizetype line)
{
    layoutRows();
    for (const Row &row : m_rows)
        if (row.line == line)
            return row.top + heightOf(*row.layout) <= viewport()->height();
    return false;
}

void LiveLogView::extendSelectionTo(const QPoint &point)
{
    // Dragging past the top or bottom edge scrolls a line at a time.
    if (point.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (point.y() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    // Moving the bar calls scrollContentsBy at once, which marks the rows stale, so positionAt
    // already sees the scrolled page.
    m_cursor = positionAt(point);
    viewport()->update();
}

void LiveLogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position at = positionAt(event->position().toPoint());
    // With Shift the anchor stays, so the click extends the selection instead of starting a new
    // one.
    if (event->modifiers() & Qt::ShiftModifier) {
        m_cursor = at;
    } else {
        m_anchor = m_cursor = at;
    }
    m_selecting = true;
    viewport()->update();
}

void LiveLogView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_selecting && (event->buttons() & Qt::LeftButton))
        extendSelectionTo(event->position().toPoint());
}

void LiveLogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_selecting = false;
}

void LiveLogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click selects the whole line.
    const Position at = positionAt(event->position().toPoint());
    // The check covers an empty log. m_selecting stays off, so moving the mouse before the release
    // does not shrink the selection.
    if (at.line < m_shown)
        setSelection({at.line, 0}, {at.line, int(m_log.text(at.line).size())});
}

void LiveLogView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        CopyLogText1Click();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Home:
        bar->setValue(0);
        return;
    case Qt::Key_End:
        bar->setValue(bar->maximum());
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LiveLogView::contextMenuEvent(QContextMenuEvent *event)
{
    m_menu->popup(event->globalPos());
}

void LiveLogView::setSelection(Position anchor, Position cursor)
{
    m_anchor = anchor;
    m_cursor = cursor;
    viewport()->update();
}

void LiveLogView::selectAll()
{
    // Works on the lines taken in, so a line still waiting for its frame is left out.
    if (m_shown == 0)
        return;
    setSelection({0, 0}, {m_shown - 1, int(m_log.text(m_shown - 1).size())});
}

void LiveLogView::clearSelection()
{
    // Collapses onto the cursor, from where a later Shift-click extends.
    setSelection(m_cursor, m_cursor);
}

// From column 4 of "alpha" to column 2 of the following line "beta" this gives "a", a line break
// and "be". Columns past the end of a line are cut back to its length.
QString LiveLogView::selectedText() const
{
    if (!hasSelection() || m_shown == 0)
        return {};
    const Position from = std::min(m_anchor, m_cursor);
    const Position to = std::max(m_anchor, m_cursor);
    QString text;
    for (qsizetype line = from.line; line <= to.line && line < m_shown; ++line) {
        const QString lineText = m_log.text(line);
        const int start = line == from.line ? std::min(from.column, int(lineText.size())) : 0;
        const int end
            = line == to.line ? std::min(to.column, int(lineText.size())) : int(lineText.size());
        text += QStringView(lineText).mid(start, std::max(0, end - start));
        if (line != to.line)
            text += QLatin1Char('\n');
    }
    return text;
}

void LiveLogView::CopyLogText1Click()
{
    if (!hasSelection())
        return;
    const QString plain = selectedText();
    // The clipboard takes ownership of this object in setMimeData.
    auto *data = new QMimeData;
    data->setText(plain);
    const Position from = std::min(m_anchor, m_cursor);
    const Position to = std::max(m_anchor, m_cursor);
    if (to.line - from.line < kHtmlCopyLimit) {
        // The coloured form for programs that take it, the colours as the log shows them.
        QString html = QStringLiteral("<pre>");
        const QStringList lines = plain.split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            // Each piece of the split text stands for one log line, so piece i takes the colour of
            // line from.line + i.
            const qsizetype line = std::min(from.line + i, m_shown - 1);
            // Both values go in with one arg call, so a "%1" inside a log line stays text.
            // Escaping keeps "<" and "&" from being read as markup.
            html += QStringLiteral("<span style=\"color:%1\">%2</span>")
                        .arg(colorOf(m_log.color(line)).name(), lines[i].toHtmlEscaped());
            if (i + 1 < lines.size())
                html += QLatin1Char('\n');
        }
        html += QStringLiteral("</pre>");
        data->setHtml(html);
    }
    QApplication::clipboard()->setMimeData(data);
}

} // namespace dirvane::ui
