/*
 * Paints a frame's one-pixel border and, when there is one, its caption in bold, centred along the
 * top.
 */
#include "ui/CaptionPanel.h"

#include <QPainter>

namespace dirvane::ui {

CaptionPanel::CaptionPanel(const QString &caption, QWidget *parent)
    : QFrame(parent)
    , m_caption(caption)
{
    // A group to assistive technology, named by its caption.
    if (!caption.isEmpty())
        setAccessibleName(caption);
}

void CaptionPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QColor::fromRgb(borderColor));
    // drawRect() with a one-pixel pen covers one pixel more than the rectangle's size, so a panel
    // 100 wide is drawn with 99.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    if (m_caption.isEmpty())
        return;
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(1, 1, width() - 2, QFontMetrics(bold).height() + 1),
                     Qt::AlignHCenter | Qt::AlignTop, m_caption);
}

} // namespace dirvane::ui
