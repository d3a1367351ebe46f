#include "ui/DesktopAlert.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <algorithm>

namespace dirvane::ui {

namespace {
constexpr int kPictureLeft = 8;
constexpr int kPictureTop = 14;
constexpr int kTextLeft = 64;
constexpr int kHeaderTop = 6;
constexpr int kHeaderHeight = 16;
constexpr int kCloseSide = 16;
} // namespace

// The clickable text of the alert. Paths have no blanks to break at, so the text wraps anywhere
// rather than running off the edge.
class AlertMessage : public QWidget
{
public:
    explicit AlertMessage(QWidget *parent)
        : QWidget(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("alertMessage"));
    }
    void setText(const QString &text)
    {
        m_text = text;
        update();
    }
    const QString &text() const { return m_text; }
    std::function<void()> clicked;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(QColor(0x10, 0x10, 0x10));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, m_text);
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
            && clicked)
            clicked();
    }

private:
    QString m_text;
};

DesktopAlert::DesktopAlert(std::unique_ptr<AlertClock> clock, AlertTiming timing)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::WindowDoesNotAcceptFocus)
    , m_clock(clock ? std::move(clock) : std::make_unique<SystemAlertClock>())
    , m_timeline(timing)
{
    setObjectName(QStringLiteral("alrt1"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(defaultSize);

    m_message = new AlertMessage(this);
    m_message->setGeometry(kTextLeft, kHeaderTop + kHeaderHeight + 2, width() - kTextLeft - 10,
                           height() - (kHeaderTop + kHeaderHeight + 2) - 5);
    m_message->clicked = [this] { emit messageClicked(); };

    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("alertClose"));
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setAutoRaise(true);
    m_close->setText(QStringLiteral("\u00D7"));
    m_close->setToolTip(QString());
    m_close->setGeometry(width() - kCloseSide - 4, 4, kCloseSide, kCloseSide);
    connect(m_close, &QToolButton::clicked, this, &DesktopAlert::closeAlert);

    m_clock->setHandler([this] { step(); });
}

DesktopAlert::~DesktopAlert()
{
    m_clock->setHandler({});
    m_clock->cancel();
}

void DesktopAlert::setHeaderText(const QString &text)
{
    m_header = text;
    update();
}

void DesktopAlert::setMessageText(const QString &text)
{
    m_message->setText(text);
}

QString DesktopAlert::messageText() const
{
    return m_message->text();
}

void DesktopAlert::setImage(const QPixmap &image)
{
    m_image = image;
    update();
}

void DesktopAlert::setHeaderFont(const QFont &font)
{
    m_headerFont = font;
    update();
}

void DesktopAlert::setMessageFont(const QFont &font)
{
    m_message->setFont(font);
    QFont closeFont = font;
    closeFont.setBold(true);
    m_close->setFont(closeFont);
}

void DesktopAlert::setPointerProbe(std::function<bool()> probe)
{
    m_pointerProbe = std::move(probe);
}

QWidget *DesktopAlert::messageWidget() const
{
    return m_message;
}

QRect DesktopAlert::placement(const QRect &workArea, const QSize &size)
{
    return QRect(workArea.right() - size.width() + 1, workArea.bottom() - size.height() + 1,
                 size.width(), size.height());
}

void DesktopAlert::Show()
{
    if (isVisible())
        closeAlert();
    // Always back at the corner, also after the user dragged an earlier alert away.
    QRect area;
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        area = screen->availableGeometry();
        if (area.isEmpty())
            area = screen->geometry();
    }
    setGeometry(placement(area, defaultSize));
    m_dragging = false;
    m_timeline.start(m_clock->now());
    applyAlpha();
    show();
    raise();
    m_clock->wakeAfter(int(m_timeline.due() - m_clock->now()));
}

void DesktopAlert::closeAlert()
{
    m_clock->cancel();
    m_timeline.close();
    hide();
}

bool DesktopAlert::pointerOver() const
{
    if (m_pointerProbe)
        return m_pointerProbe();
    return isVisible() && frameGeometry().contains(QCursor::pos());
}

void DesktopAlert::step()
{
    const int next = m_timeline.advance(m_clock->now(), pointerOver());
    if (next < 0) {
        hide();
        return;
    }
    applyAlpha();
    m_clock->wakeAfter(next);
}

void DesktopAlert::applyAlpha()
{
    setWindowOpacity(m_timeline.alpha() / 255.0);
}

void DesktopAlert::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (m_timeline.phase() == AlertPhase::FadingOut) {
        m_timeline.pointerEntered(m_clock->now());
        applyAlpha();
        m_clock->wakeAfter(int(std::max<qint64>(0, m_timeline.due() - m_clock->now())));
    }
}

void DesktopAlert::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, QColor(0xf7, 0xfb, 0xff));
    fill.setColorAt(1, QColor(0xc9, 0xdd, 0xf5));
    painter.fillRect(rect(), fill);
    painter.setPen(QColor(0x5b, 0x80, 0xb8));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));

    if (!m_image.isNull())
        painter.drawPixmap(QRect(kPictureLeft, kPictureTop, 48, 48), m_image);

    painter.setFont(m_headerFont);
    painter.setPen(QColor(0x10, 0x2a, 0x5c));
    const QRect header(kTextLeft, kHeaderTop, m_close->x() - kTextLeft - 4, kHeaderHeight);
    painter.drawText(
        header, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(m_headerFont).elidedText(m_header, Qt::ElideRight, header.width()));
}

void DesktopAlert::mousePressEvent(QMouseEvent *event)
{
    // Any free spot of the alert, the top edge included, drags it; the press never activates it.
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragOffset = event->globalPosition().toPoint() - pos();
        event->accept();
    }
}

void DesktopAlert::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragOffset);
}

void DesktopAlert::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}

} // namespace dirvane::ui
