/*
 * Replaces the application's plain tool tips with a balloon that fades in by the pointer. An event
 * filter on the application catches tool-tip requests, looks up the text for the widget concerned
 * and hands it to the one balloon window, which measures the text, picks its place on the screen,
 * shapes itself and paints. The placement worked out in showAt() is kept, since the body rectangle
 * used for both the outline and the painting depends on it. Input, a timer or the pointer leaving
 * the target hides the balloon again.
 */
#include "ui/BalloonHint.h"

#include "ui/Artwork.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStyle>
#include <QTabBar>

namespace dirvane::ui {

namespace {
constexpr int kPadding = 8;
constexpr int kIconSide = 16;
constexpr int kMaxTextWidth = 280;
constexpr int kTailInset = 18; // distance of the tail from the balloon's near edge
constexpr int kRadius = 6;
} // namespace

BalloonPlacement placeBalloon(const QPoint &pointer, const QSize &body, const QRect &screen)
{
    BalloonPlacement p;
    const int tail = BalloonHint::tailHeight;
    const QSize size(body.width(), body.height() + tail);
    // The tail points at the pointer from a few pixels off: a balloon under the pointer would
    // take it from the control at the next small move, and the control would hide it.
    const int gap = BalloonHint::pointerGap;
    // QRect's bottom() is the last row inside, hence the + 1. On a screen 768 rows high, a body of
    // 50 plus the tail of 12 fits under a pointer at 700 (700 + 4 + 62 = 766) but not at 703
    // (769), where the balloon goes above with its top at 637 and its tip at 699.
    p.tailOnTop = pointer.y() + gap + size.height() <= screen.bottom() + 1;
    p.tailOnLeft = pointer.x() - kTailInset + size.width() <= screen.right() + 1;
    const int left
        = p.tailOnLeft ? pointer.x() - kTailInset : pointer.x() + kTailInset - size.width();
    const int top = p.tailOnTop ? pointer.y() + gap : pointer.y() - gap - size.height();
    p.tip = QPoint(pointer.x(), p.tailOnTop ? pointer.y() + gap : pointer.y() - gap);
    QRect window(QPoint(left, top), size);
    // Near a corner the flipped balloon may still stick out: push it back onto the screen.
    if (window.right() > screen.right())
        window.moveRight(screen.right());
    // Left is corrected after right, and top after bottom, so a balloon larger than the screen
    // keeps its beginning in view.
    if (window.left() < screen.left())
        window.moveLeft(screen.left());
    if (window.bottom() > screen.bottom())
        window.moveBottom(screen.bottom());
    if (window.top() < screen.top())
        window.moveTop(screen.top());
    p.window = window;
    return p;
}

BalloonHint::BalloonHint(QWidget *parent)
    : QWidget(parent,
              Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus
                  | Qt::WindowTransparentForInput)
{
    setObjectName(QStringLiteral("blnhnt1"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(windowFont());
    m_blend = new QPropertyAnimation(this, "windowOpacity", this);
    m_blend->setDuration(blendInMs);
    m_blend->setStartValue(0.0);
    m_blend->setEndValue(1.0);
}

void BalloonHint::setHeader(const QString &header)
{
    m_header = header;
}

// The sums here mirror the layout in paintEvent(): change one and the other must follow, or the
// text is cut. The text wraps at 280 pixels, while the header stays on one line and can make the
// balloon wider.
QSize BalloonHint::bodySize() const
{
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    const QFontMetrics metrics(font());
    const QRect textRect
        = metrics.boundingRect(QRect(0, 0, kMaxTextWidth, 10000), Qt::TextWordWrap, m_text);
    const int headerWidth = kIconSide + 6 + boldMetrics.horizontalAdvance(m_header);
    const int width = std::max(headerWidth, textRect.width()) + 2 * kPadding;
    const int headerHeight = std::max(kIconSide, boldMetrics.height());
    const int height = kPadding + headerHeight + 4 + textRect.height() + kPadding;
    return {std::max(width, 120), height};
}

// Needs the window's geometry and m_placement to be set already.
QRect BalloonHint::bodyRect() const
{
    const int top = m_placement.tailOnTop ? tailHeight : 0;
    return QRect(0, top, width(), height() - tailHeight);
}

void BalloonHint::showAt(const QPoint &pointer, const QString &text)
{
    m_text = text;
    QRect screenRect(0, 0, 1024, 768);
    if (QScreen *screen = QGuiApplication::screenAt(pointer))
        screenRect = screen->availableGeometry();
    else if (QScreen *primary = QGuiApplication::primaryScreen())
        screenRect = primary->availableGeometry();
    m_placement = placeBalloon(pointer, bodySize(), screenRect);
    setGeometry(m_placement.window);

    // The balloon's outline as the window's shape, so it looks right without a compositor.
    const QRect body = bodyRect();
    QPainterPath outline;
    outline.addRoundedRect(body, kRadius, kRadius);
    const QPoint tip = m_placement.tip - m_placement.window.topLeft();
    // The tail's base starts 4 pixels to the side of the tip and is 12 wide, but is kept from
    // starting on the rounded corner. A balloon that was not pushed back, with its tail on the
    // left, has the tip at x = 18 and the base from 22 to 34.
    const int baseX = m_placement.tailOnLeft ? std::max(body.left() + kRadius, tip.x() + 4)
                                             : std::min(body.right() - kRadius, tip.x() - 4);
    // One pixel inside the body, so that united() joins tail and body into a single outline.
    const int baseY = m_placement.tailOnTop ? body.top() + 1 : body.bottom() - 1;
    QPainterPath tail;
    tail.moveTo(tip);
    tail.lineTo(baseX, baseY);
    tail.lineTo(baseX + (m_placement.tailOnLeft ? 12 : -12), baseY);
    tail.closeSubpath();
    outline = outline.united(tail);
    m_outline = outline;
    setMask(QRegion(outline.toFillPolygon().toPolygon()));

    // A fade still running from an earlier hint is stopped first, since start() does nothing on a
    // running animation.
    m_blend->stop();
    setWindowOpacity(0.0);
    show();
    raise();
    update();
    m_blend->start();
}

void BalloonHint::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath &outline = m_outline;
    painter.setPen(QPen(QColor(0x76, 0x76, 0x76), 1));
    painter.setBrush(palette().color(QPalette::ToolTipBase));
    painter.drawPath(outline);

    const QRect body = bodyRect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const QIcon icon = style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this);
    icon.paint(&painter, QRect(body.topLeft(), QSize(kIconSide, kIconSide)));

    QFont bold = font();
    bold.setBold(true);
    const int headerHeight = std::max(kIconSide, QFontMetrics(bold).height());
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.setFont(bold);
    painter.drawText(
        QRect(body.left() + kIconSide + 6, body.top(), body.width() - kIconSide - 6, headerHeight),
        Qt::AlignLeft | Qt::AlignVCenter, m_header);
    painter.setFont(font());
    painter.drawText(QRect(body.left(), body.top() + headerHeight + 4, body.width(),
                           body.height() - headerHeight - 4),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_text);
}

// The balloon has no parent, so the destructor must delete it. The filter sits on qApp, so a
// QApplication must exist before this object and outlive it.
BalloonHints::BalloonHints(QObject *parent)
    : QObject(parent)
    , m_balloon(new BalloonHint)
{
    m_balloon->setHeader(QStringLiteral("Use this control to:"));
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(hideAfterMs);
    connect(&m_hideTimer, &QTimer::timeout, this, &BalloonHints::hideBalloon);
    qApp->installEventFilter(this);
}

BalloonHints::~BalloonHints()
{
    qApp->removeEventFilter(this);
    delete m_balloon;
}

QString BalloonHints::hintFor(QWidget *w, const QPoint &pos)
{
    // A tab without a tip, or a spot beside the tabs, gives no hint at all; the parents are not
    // asked.
    if (auto *tabs = qobject_cast<QTabBar *>(w)) {
        const int index = tabs->tabAt(pos);
        return index >= 0 ? tabs->tabToolTip(index) : QString();
    }
    for (QWidget *at = w; at; at = at->parentWidget()) {
        if (!at->toolTip().isEmpty())
            return at->toolTip();
        // Checked after the widget's own tip, so a widget marked hintStop still shows that tip and
        // only shuts out its parents'.
        if (at->property("hintStop").toBool() || at->isWindow())
            return {};
    }
    return {};
}

void BalloonHints::hideBalloon()
{
    m_hideTimer.stop();
    m_target.clear();
    m_balloon->hide();
}

bool BalloonHints::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w)
            break;
        auto *help = static_cast<QHelpEvent *>(event);
        const QString hint = hintFor(w, help->pos());
        if (hint.isEmpty()) {
            hideBalloon();
        } else if (m_target != w || !m_balloon->isVisible() || m_balloon->text() != hint) {
            // Reached for a new target, a hidden balloon or a changed text, as when moving between
            // tabs of one bar. A repeated request for what is already shown neither moves the
            // balloon nor restarts its timer.
            m_target = w;
            m_balloon->showAt(help->globalPos(), hint);
            m_hideTimer.start();
        }
        // Handled here: no plain tool tip, and no second request from the parents.
        return true;
    }
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        if (m_balloon->isVisible())
            hideBalloon();
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        if (m_target && watched == m_target.data())
            hideBalloon();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace dirvane::ui
