#include "ui/AboutBox.h"

#include "base/Version.h"
#include "ui/Accessibility.h"
#include "ui/Artwork.h"
#include "ui/FocusRing.h"
#include "ui/WindowPlacement.h"

#include <QDesktopServices>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

#ifndef DIRVANE_WEB_ADDRESS
// A build may define its own value; it must be a string literal, because QStringLiteral needs one
// at compile time.
#define DIRVANE_WEB_ADDRESS "https://dirvane.example.org/"
#endif

namespace dirvane::ui {

QString webAddress()
{
    return QStringLiteral(DIRVANE_WEB_ADDRESS);
}

namespace {

void openOnDesktop(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

// The opener is shared by every About box. Returning a reference lets setUrlOpener replace it in
// place, and the static is set up on first use.
TAboutBox::UrlOpener &urlOpener()
{
    static TAboutBox::UrlOpener opener = openOnDesktop;
    return opener;
}

QString withoutScheme(const QString &address)
{
    const int at = address.indexOf(QStringLiteral("://"));
    QString shown = at >= 0 ? address.mid(at + 3) : address;
    if (shown.endsWith(QLatin1Char('/')))
        shown.chop(1);
    return shown;
}

// A panel with a lowered outer and a raised inner bevel, two pixels each.
class BevelPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        qDrawShadePanel(&painter, rect(), palette(), true, 2);
        // Inset by the line width of the first frame, so the two bevels touch without overlapping.
        qDrawShadePanel(&painter, rect().adjusted(2, 2, -2, -2), palette(), false, 2);
    }
};

// The title label: bold text with a soft shadow below and to the right. A label to assistive
// technology, which reads its text.
class EffectLabel : public QLabel
{
public:
    // The class has no Q_OBJECT, so its meta-object is QLabel's and Qt treats it as an ordinary
    // label for accessibility.
    EffectLabel(const QString &text, QWidget *parent)
        : QLabel(text, parent)
    {
        // paintEvent draws text() character by character as it stands, so markup must not be
        // interpreted elsewhere either.
        setTextFormat(Qt::PlainText);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setFont(font());
        // The shadow is drawn first, in black at an alpha of 60 out of 255, so the solid text
        // painted next lies over it.
        painter.setPen(QColor(0, 0, 0, 60));
        painter.drawText(rect().translated(1, 1), Qt::AlignCenter, text());
        painter.setPen(Qt::black);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

QLabel *centredLabel(const QString &text, QWidget *parent, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(geometry);
    return label;
}

} // namespace

void ClosePicture::keyPressEvent(QKeyEvent *event)
{
    // The Enter key of the keypad arrives with KeypadModifier set; without masking it, that key
    // would fail the test for no modifiers.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Auto-repeat is left out so that holding the key down gives one press. Keys not taken here go
    // on to QLabel, which lets Escape reach the dialog.
    if (mods == Qt::NoModifier && !event->isAutoRepeat()
        && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
            || event->key() == Qt::Key_Enter)) {
        press();
        return;
    }
    QLabel::keyPressEvent(event);
}

void TAboutBox::setUrlOpener(UrlOpener opener)
{
    // An empty function brings back the desktop opener, so CommentsClick has something to call in
    // either case.
    urlOpener() = opener ? std::move(opener) : openOnDesktop;
}

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::CustomizeWindowHint)
{
    installAccessibility();
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QLatin1String(base::ApplicationTitle));
    setFixedSize(298, 287);
    setFont(aboutFont(11));
    // This window shows no hints.
    setProperty("hintStop", true);

    auto *panel = new BevelPanel(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(9, 8, 281, 218);

    auto *maker = centredLabel(QStringLiteral("Written by the Dirvane developers"), panel,
                               QRect(3, 34, 273, 13));
    maker->setObjectName(QStringLiteral("lblMaker"));

    m_comments = centredLabel(withoutScheme(webAddress()), panel, QRect(3, 69, 273, 13));
    m_comments->setObjectName(QStringLiteral("Comments"));
    m_comments->setWordWrap(true);
    m_comments->setProperty("address", webAddress());
    m_comments->setMouseTracking(true);
    m_comments->installEventFilter(this);

    auto *image1 = new QLabel(panel);
    image1->setObjectName(QStringLiteral("Image1"));
    image1->setGeometry(71, 95, 145, 105);
    image1->setPixmap(renderPicture(Picture::AboutBackground, QSize(145, 105)));

    auto *title = new EffectLabel(QLatin1String(base::ApplicationTitle), panel);
    title->setObjectName(QStringLiteral("lblfx1"));
    title->setGeometry(3, 0, 273, 32);
    // MS Sans Serif is a screen face without large sizes; the title takes the Tahoma of the
    // main window at the same height.
    title->setFont(windowFont(true, 19));

    auto *description = centredLabel(QStringLiteral("Monitor Folder and Files Activities"), panel,
                                     QRect(3, 53, 273, 13));
    description->setObjectName(QStringLiteral("lbl1"));

    auto *image4 = new QLabel(panel);
    image4->setObjectName(QStringLiteral("image4"));
    image4->setGeometry(59, 83, 168, 128);
    image4->setAlignment(Qt::AlignCenter);
    image4->setPixmap(renderPicture(Picture::About, QSize(168, 128), devicePixelRatioF()));

    // The legal notices a free program shows, on both sides of the close picture: the panel
    // holds the program's own lines, and a user who wonders what may be done with the program
    // reads it without a click. The year and holders are those of --version.
    auto *licence = new QLabel(
        QStringLiteral("Free software under\nGPL-3.0-or-later,\nwithout any warranty"), this);
    licence->setObjectName(QStringLiteral("lblLicence"));
    licence->setAlignment(Qt::AlignCenter);
    licence->setGeometry(9, 233, 115, 48);
    auto *copyright = new QLabel(QStringLiteral("Copyright \u00a9 2026\nDirvane developers"), this);
    copyright->setObjectName(QStringLiteral("lblCopyright"));
    copyright->setAlignment(Qt::AlignCenter);
    copyright->setGeometry(180, 233, 110, 48);

    m_image3 = new ClosePicture(this);
    m_image3->setObjectName(QStringLiteral("image3"));
    m_image3->setGeometry(128, 233, 48, 48);
    m_image3->setPixmap(renderPicture(Picture::Close, QSize(48, 48), devicePixelRatioF()));
    m_image3->installEventFilter(this);
    // The box's one control for the keyboard: it takes the focus when the box opens.
    m_image3->setAccessibleName(QStringLiteral("Close"));
    m_image3->setFocusPolicy(Qt::StrongFocus);
    connect(m_image3, &ClosePicture::pressed, this, &TAboutBox::image3Click);
    new FocusRing(this);

    // Themes give labels a font of their own; the box is measured for MS Sans Serif.
    for (QWidget *w : findChildren<QWidget *>())
        if (w != title)
            w->setFont(font());
}

// Watches without consuming: the base class decides the result, so the labels still receive these
// events themselves.
bool TAboutBox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_comments) {
        switch (event->type()) {
        case QEvent::MouseMove:
        case QEvent::Enter:
            CommentsMouseMove();
            break;
        case QEvent::Leave:
            CommentsMouseLeave();
            break;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                CommentsClick(watched);
            break;
        default:
            break;
        }
    } else if (watched == m_image3) {
        switch (event->type()) {
        case QEvent::Enter:
            image3MouseEnter();
            break;
        case QEvent::Leave:
            image3MouseLeave();
            break;
        case QEvent::MouseButtonRelease:
            // Goes through press() rather than closing directly, so a click takes the same route
            // as the keyboard: pressed, image3Click, close.
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                m_image3->press();
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::CommentsClick(QObject *sender)
{
    auto *label = qobject_cast<QLabel *>(sender);
    if (!label)
        return;
    // The address is our own fixed setting; whatever the desktop answers is not reported.
    urlOpener()(QUrl(label->property("address").toString()));
}

void TAboutBox::CommentsMouseMove()
{
    // Runs again with each move over the link; setting the same cursor and colour twice changes
    // nothing. The cursor also marks the hover look as on, which hideEvent relies on.
    m_comments->setCursor(Qt::PointingHandCursor);
    QPalette palette = m_comments->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    m_comments->setPalette(palette);
}

void TAboutBox::CommentsMouseLeave()
{
    m_comments->unsetCursor();
    QPalette palette = m_comments->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    m_comments->setPalette(palette);
}

void TAboutBox::image3MouseEnter()
{
    // Keeps the offset from adding up: the picture goes from (128, 233) to (130, 235) once,
    // however many enter events come before a leave.
    if (m_image3Pressed)
        return;
    m_image3Pressed = true;
    m_image3->move(m_image3->pos() + QPoint(2, 2));
    m_image3->setCursor(Qt::PointingHandCursor);
}

void TAboutBox::image3MouseLeave()
{
    // Makes the call harmless when the picture is not displaced, as when hideEvent runs after a
    // close by keyboard.
    if (!m_image3Pressed)
        return;
    m_image3Pressed = false;
    m_image3->move(m_image3->pos() - QPoint(2, 2));
    m_image3->unsetCursor();
}

void TAboutBox::image3Click()
{
    close();
}

void TAboutBox::hideEvent(QHideEvent *event)
{
    // Closing the box under the pointer (a click on the close picture, Escape over the link) sends
    // no leave: undo the hover looks here, or the next showing starts with them.
    image3MouseLeave();
    // setCursor sets this attribute and unsetCursor clears it, so it tells whether the link has
    // its hover look without a separate flag.
    if (m_comments->testAttribute(Qt::WA_SetCursor))
        CommentsMouseLeave();
    QDialog::hideEvent(event);
}

void TAboutBox::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Repeated for each show event, so a box that was moved and closed comes back centred.
    centreOnScreen(*this);
}

} // namespace dirvane::ui
