#include "ui/DesktopAlert.h"

#include "ui/Accessibility.h"

#include <QAccessible>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QToolButton>
#include <algorithm>
#include <optional>

namespace dirvane::ui {

namespace {
constexpr int kPictureLeft = 8;
constexpr int kPictureTop = 14;
constexpr int kTextLeft = 64;
constexpr int kHeaderTop = 6;
constexpr int kHeaderHeight = 16;
constexpr int kCloseSide = 16;
} // namespace

// The clickable text of the alert, in as many whole lines as fit. A label to assistive
// technology, which reads the whole text, however much of it fits on the alert.
class AlertMessage : public QLabel
{
public:
    explicit AlertMessage(QWidget *parent)
        : QLabel(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("alertMessage"));
        setTextFormat(Qt::PlainText);
    }
    std::function<void()> clicked;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(QColor(0x10, 0x10, 0x10));
        painter.setFont(font());
        const QFontMetrics metrics(font());
        int y = 0;
        for (const QString &line : DesktopAlert::messageLines(text(), font(), size())) {
            painter.drawText(QPoint(0, y + metrics.ascent()), line);
            y += metrics.lineSpacing();
        }
    }
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
            && clicked)
            clicked();
    }
};

DesktopAlert::DesktopAlert(std::unique_ptr<AlertClock> clock, AlertTiming timing)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::WindowDoesNotAcceptFocus)
    , m_clock(clock ? std::move(clock) : std::make_unique<SystemAlertClock>())
    , m_timeline(timing)
{
    installAccessibility();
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
    m_close->setAccessibleName(QStringLiteral("Close"));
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
    // Screen readers speak an alert by its name, then the text of its labels.
    setAccessibleName(text);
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

namespace {

// Breaks text into lines of at most width pixels at blanks and after path separators, never
// inside a name; nothing when a single piece is wider than a line.
std::optional<QStringList> wrapAtSeparators(const QString &text, const QFontMetrics &metrics,
                                            int width)
{
    QStringList pieces;
    QString piece;
    for (const QChar c : text) {
        piece += c;
        if (c == QLatin1Char(' ') || c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            pieces << piece;
            piece.clear();
        }
    }
    if (!piece.isEmpty())
        pieces << piece;
    QStringList lines;
    QString line;
    for (const QString &p : pieces) {
        if (metrics.horizontalAdvance(line + p) <= width) {
            line += p;
            continue;
        }
        if (metrics.horizontalAdvance(p) > width && metrics.horizontalAdvance(p.trimmed()) > width)
            return std::nullopt;
        if (!line.isEmpty())
            lines << line;
        line = p;
    }
    if (!line.isEmpty())
        lines << line;
    for (QString &l : lines)
        l = l.trimmed();
    return lines;
}

} // namespace

QStringList DesktopAlert::messageLines(const QString &text, const QFont &font, const QSize &area)
{
    const QFontMetrics metrics(font);
    const int width = area.width();
    const int maxLines = std::max(1, area.height() / std::max(1, metrics.lineSpacing()));
    auto fits = [&](const QString &candidate) -> std::optional<QStringList> {
        std::optional<QStringList> lines = wrapAtSeparators(candidate, metrics, width);
        if (lines && lines->size() <= maxLines)
            return lines;
        return std::nullopt;
    };
    if (auto lines = fits(text))
        return *lines;

    // Too long: the file name at the end is what the user needs most, so the middle of the
    // path gives way. Drop as few characters before the last name as make the rest fit.
    const QString ellipsis(QChar(0x2026));
    // The name begins after the last path separator (the last blank in a text without one);
    // the separator stays with it.
    int cut = int(text.lastIndexOf(QLatin1Char('/')));
    if (cut < 0)
        cut = int(text.lastIndexOf(QLatin1Char(' ')));
    cut = std::max(cut, 0);
    int low = 1;
    int high = cut;
    std::optional<QStringList> best;
    while (low <= high) {
        const int drop = (low + high) / 2;
        if (auto lines = fits(text.left(cut - drop) + ellipsis + text.mid(cut))) {
            best = lines;
            high = drop - 1;
        } else {
            low = drop + 1;
        }
    }
    if (best)
        return *best;

    // Even the name alone is too long: fill the lines and keep both of its ends.
    QStringList lines;
    QString rest = metrics.elidedText(text, Qt::ElideMiddle, width * maxLines - width / 4);
    while (!rest.isEmpty() && lines.size() < maxLines) {
        int take = int(rest.size());
        while (take > 1 && metrics.horizontalAdvance(rest.left(take)) > width)
            --take;
        lines << rest.left(take);
        rest = rest.mid(take);
    }
    return lines;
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
    setWindowOpacity(m_timeline.timing().minAlpha / 255.0);
    show();
    raise();
    // Showing it tells screen readers already (an alert that appears is spoken); this is the
    // event the platforms that know no such rule listen for.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    // Timed from here: mapping the window can hold the thread up, and the fade must not count
    // that against its first steps.
    m_timeline.start(m_clock->now());
    applyAlpha();
    scheduleStep();
}

void DesktopAlert::scheduleStep()
{
    // The next step may be overdue already when the thread was held up: then it runs at once.
    m_clock->wakeAfter(int(std::max<qint64>(0, m_timeline.due() - m_clock->now())));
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
    scheduleStep();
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
        scheduleStep();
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
