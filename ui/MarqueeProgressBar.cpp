#include "ui/MarqueeProgressBar.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <xcb/xcb.h>

namespace dirvane::ui {

namespace {
xcb_connection_t *x11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}
} // namespace

MarqueeProgressBar::MarqueeProgressBar(QWidget *parent)
    : QProgressBar(parent)
{
    // Every pixel is painted: the panel behind need not be drawn first at every frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_frames.setInterval(FrameIntervalMs);
    connect(&m_frames, &QTimer::timeout, this, &MarqueeProgressBar::step);
}

MarqueeProgressBar::~MarqueeProgressBar()
{
    if (m_nativeFilter && qApp)
        qApp->removeNativeEventFilter(this);
}

void MarqueeProgressBar::setMarquee(bool on)
{
    if (on == m_marquee)
        return;
    m_marquee = on;
    m_frame = 0;
    if (on) {
        setRange(0, 0);
    } else {
        setRange(0, 100);
        setValue(0);
    }
    reconsider();
    QWidget::update();
}

void MarqueeProgressBar::setObscured(bool obscured)
{
    if (obscured == m_obscured)
        return;
    m_obscured = obscured;
    reconsider();
}

bool MarqueeProgressBar::seen() const
{
    if (!isVisible() || !m_top || m_top->isMinimized())
        return false;
    // Offscreen and other platforms without a window system still expose their windows.
    return m_window && m_window->isExposed() && !m_obscured;
}

void MarqueeProgressBar::reconsider()
{
    const bool run = m_marquee && seen();
    if (run && !m_frames.isActive()) {
        m_frames.start();
        QWidget::update(); // the frame that was due while nobody looked
    } else if (!run && m_frames.isActive()) {
        m_frames.stop();
    }
}

void MarqueeProgressBar::step()
{
    ++m_frame;
    QWidget::update();
}

QRect MarqueeProgressBar::blockRect() const
{
    // A block of a quarter of the bar goes from left to right and back again.
    const QRect area = rect().adjusted(1, 1, -1, -1);
    const int block = std::max(4, area.width() / 4);
    const int travel = std::max(1, area.width() - block);
    const int phase = m_frame % (2 * FramesPerSweep);
    const int at = phase <= FramesPerSweep ? phase : 2 * FramesPerSweep - phase;
    return QRect(area.left() + travel * at / FramesPerSweep, area.top(), block, area.height());
}

void MarqueeProgressBar::paintEvent(QPaintEvent *)
{
    // Drawn with plain fills: the style's bar goes through paths and blends whose rasterising
    // wakes Qt's worker threads at every frame, which would cost more than the frame itself.
    QPainter painter(this);
    const QPalette &pal = palette();
    painter.fillRect(rect(), pal.color(QPalette::Window));
    const QRect groove = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(groove.adjusted(1, 1, 0, 0), pal.color(QPalette::Base));
    painter.setPen(pal.color(QPalette::Mid));
    painter.drawRect(groove);
    if (m_marquee)
        painter.fillRect(blockRect(), pal.color(QPalette::Highlight));
}

void MarqueeProgressBar::showEvent(QShowEvent *event)
{
    QProgressBar::showEvent(event);
    watchWindow();
    reconsider();
}

void MarqueeProgressBar::hideEvent(QHideEvent *event)
{
    QProgressBar::hideEvent(event);
    reconsider();
}

void MarqueeProgressBar::watchWindow()
{
    QWidget *top = window();
    if (top != m_top) {
        if (m_top)
            m_top->removeEventFilter(this);
        m_top = top;
        m_top->installEventFilter(this);
    }
    QWindow *handle = top->windowHandle();
    if (handle != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = handle;
        if (m_window)
            m_window->installEventFilter(this);
    }
    // A native window made anew (new flags, a new screen) starts without our event selection
    // and is not covered as far as we know.
    if (m_window && quint32(m_window->winId()) != m_windowId) {
        m_obscured = false;
        selectVisibilityEvents();
    }
}

void MarqueeProgressBar::selectVisibilityEvents()
{
    // Qt does not tell a covered window from a visible one, but the X server does, when asked
    // for visibility events. They are added to the events Qt already receives for the window.
    xcb_connection_t *connection = x11Connection();
    m_windowId = quint32(m_window->winId());
    if (!connection)
        return;
    const xcb_get_window_attributes_cookie_t cookie
        = xcb_get_window_attributes(connection, m_windowId);
    xcb_get_window_attributes_reply_t *reply
        = xcb_get_window_attributes_reply(connection, cookie, nullptr);
    if (!reply)
        return;
    const uint32_t mask = reply->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
    std::free(reply);
    xcb_change_window_attributes(connection, m_windowId, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    if (!m_nativeFilter) {
        qApp->installNativeEventFilter(this);
        m_nativeFilter = true;
    }
}

bool MarqueeProgressBar::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !m_windowId)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY)
        return false;
    const auto *visibility = static_cast<const xcb_visibility_notify_event_t *>(message);
    if (visibility->window == m_windowId)
        setObscured(visibility->state == XCB_VISIBILITY_FULLY_OBSCURED);
    return false;
}

bool MarqueeProgressBar::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::WindowStateChange:
    case QEvent::Show:
    case QEvent::Hide:
        reconsider();
        break;
    default:
        break;
    }
    return QProgressBar::eventFilter(watched, event);
}

} // namespace dirvane::ui
