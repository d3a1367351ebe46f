#include "ui/MainWindow.h"

#include "base/Errors.h"
#include "base/Paths.h"
#include "base/Version.h"
#include "config/Configuration.h"
#include "ui/AboutBox.h"
#include "ui/Accessibility.h"
#include "ui/Artwork.h"
#include "ui/BalloonHint.h"
#include "ui/CaptionPanel.h"
#include "ui/CheckListCombo.h"
#include "ui/DesktopAlert.h"
#include "ui/Dialogs.h"
#include "ui/FileEdit.h"
#include "ui/FocusRing.h"
#include "ui/FolderTree.h"
#include "ui/LiveLogView.h"
#include "ui/MarqueeProgressBar.h"
#include "ui/OptionsPage.h"
#include "ui/WindowPlacement.h"
#include "ui/X11Window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolButton>
#include <array>

namespace dirvane::ui {

namespace {

const QString kTitle = QLatin1String(base::ApplicationTitle);

// Where each event switch stands on its panel, in the order of the event kinds: four columns.
const std::array<QRect, core::EventKindCount> kEventSwitchGeometry = {{
    {4, 18, 97, 17},
    {4, 41, 97, 17},
    {4, 64, 97, 17},
    {89, 18, 97, 17},
    {89, 41, 112, 17},
    {89, 64, 112, 17},
    {214, 19, 97, 17},
    {214, 41, 97, 17},
    {214, 64, 97, 17},
    {315, 18, 90, 17},
    {315, 41, 90, 17},
    {315, 64, 89, 17},
}};

// The check boxes are laid out for a 13-pixel box and a small gap before the caption; the
// default styles leave a wider gap, which would cut the end off the longer captions. Their focus
// rectangle is drawn solid in the text colour: styles draw it faintly.
class CompactCheckBoxStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The painter is shared with whatever is drawn next, so its pen and brush are put back
        // afterwards.
        painter->save();
        painter->setPen(QPen(option->palette.color(QPalette::WindowText), 1));
        painter->setBrush(Qt::NoBrush);
        // A one-pixel outline reaches a pixel beyond the rectangle's width and height: for a box
        // of 97 by 17 the rectangle is 96 by 16, and the outline covers exactly the box.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
    int pixelMetric(PixelMetric metric, const QStyleOption *option,
                    const QWidget *widget) const override
    {
        switch (metric) {
        case PM_CheckBoxLabelSpacing:
            return 3;
        case PM_IndicatorWidth:
        case PM_IndicatorHeight:
            return 13;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }
};

// The pages are laid out for a page area of 414 by 360 pixels, which leaves the panels their
// 3-pixel margins on every side; styles give the pages whatever room their frame leaves.
class PageAreaStyle : public QProxyStyle
{
public:
    static constexpr QSize pageSize {414, 360};
    using QProxyStyle::QProxyStyle;
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget) const override
    {
        // The base style's answer is only narrowed: an area 418 wide moves in by 2 on the left to
        // centre the 414, while the top stays. An area no larger than the page in either direction
        // is returned as it is.
        QRect r = QProxyStyle::subElementRect(element, option, widget);
        if (element == SE_TabWidgetTabContents && r.width() > pageSize.width()
            && r.height() > pageSize.height())
            r = QRect(r.left() + (r.width() - pageSize.width()) / 2, r.top(), pageSize.width(),
                      pageSize.height());
        return r;
    }
};

// Names and positions a widget and hands it back, so it can be created and stored in one
// expression. The geometry is relative to the widget's parent, and the texts are read as Latin-1.
template<typename W>
W *place(W *widget, const char *name, const QRect &geometry, const char *hint = nullptr)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    if (hint) {
        widget->setToolTip(QLatin1String(hint));
        // Not every control hands its tool tip to screen readers by itself (the tree does not).
        widget->setAccessibleDescription(QLatin1String(hint));
    }
    return widget;
}

// The check box of an action switch, its caption and hint from the switch's row.
QCheckBox *actionSwitch(core::ActionSwitch which, QWidget *parent, const QRect &geometry)
{
    const core::ActionSwitchInfo &s = core::actionSwitchInfo(which);
    const QByteArray name = "chk" + QByteArray::number(s.switchNumber);
    return place(new QCheckBox(QLatin1String(s.caption), parent), name.constData(), geometry,
                 s.hint);
}

QPushButton *makeButton(QWidget *parent, const char *name, const QRect &geometry,
                        const char *caption, const char *hint)
{
    auto *button = place(new QPushButton(QLatin1String(caption), parent), name, geometry, hint);
    // Enter is left to eventFilter, which the constructor installs on the buttons.
    button->setAutoDefault(false);
    return button;
}

} // namespace

TForm1::TForm1(QWidget *parent, watch::ChangeService *service)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_monitor(std::make_unique<core::Monitor>(nullptr, service))
{
    loadApplicationFonts();
    installAccessibility();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kTitle);
    setWindowIcon(applicationIcon());
    setFont(windowFont());
    // The controls sit at absolute pixel positions with no layouts to move them, so the window
    // keeps one size.
    setFixedSize(clientSize);
    setAcceptDrops(true);

    // The steps below need finished widgets: findChildren sees only what exists by then, and
    // m_checks 1 to 18 must be filled before they are given a style.
    buildLayout();
    // Desktop themes give buttons, check boxes, lists and tabs fonts of their own, which would
    // win over the window's: every control gets the face the layout is measured for.
    const QFont face = windowFont();
    for (QWidget *w : findChildren<QWidget *>())
        w->setFont(w == m_btn1 ? windowFont(true) : face);
    // Space presses a focused button by itself; Enter only presses default buttons of dialogs.
    // Keyboard users press the focused button with either.
    for (QAbstractButton *button : findChildren<QAbstractButton *>())
        if (qobject_cast<QPushButton *>(button) || qobject_cast<QToolButton *>(button))
            button->installEventFilter(this);
    // Made from the style's name so that the proxy has a base style of its own; handing it the
    // application's style object would make the proxy that object's owner.
    m_checkStyle = new CompactCheckBoxStyle(QApplication::style()->name());
    // setStyle does not take ownership, so the window does; the 18 check boxes share this one
    // object.
    m_checkStyle->setParent(this);
    for (int n = 1; n <= 18; ++n)
        m_checks[n]->setStyle(m_checkStyle);
    new FocusRing(this);
    buildComponents();
    bindControls();
    setTabOrder();
    // The monitor is created without a view and gets one only now, when each widget that
    // controlChanged touches exists.
    m_monitor->setView(this);
    mirrorAll();

    // The handler is kept outside this object and captures this, so the destructor has to take it
    // back.
    dirvane::setErrorDisplay([this](const QString &text) {
        // While the window is hidden in the tray the box gets no parent, so it does not depend on
        // a window that is off screen.
        messageBoxes().show(isVisible() ? this : nullptr, {core::MessageKind::Error, kTitle, text});
    });
}

TForm1::~TForm1()
{
    dirvane::setErrorDisplay({});
    m_options->detach();
    // The watch ends with the monitor, after the view is gone: nothing reaches a window that is
    // being destroyed.
    m_monitor->setView(nullptr);
}

// --- Layout ------------------------------------------------------------------------------------

void TForm1::buildLayout()
{
    m_pages = place(new QTabWidget(this), "pgc1", {0, 0, 422, 388});
    auto *pageStyle = new PageAreaStyle(QApplication::style()->name());
    pageStyle->setParent(m_pages);
    m_pages->setStyle(pageStyle);
    m_pages->tabBar()->setAttribute(Qt::WA_Hover);
    auto *ts1 = new QWidget;
    ts1->setObjectName(QStringLiteral("ts1"));
    ts1->setToolTip(QStringLiteral("Monitor settings and operations"));
    ts1->setAccessibleDescription(ts1->toolTip());
    auto *ts2 = new QWidget;
    ts2->setObjectName(QStringLiteral("ts2"));
    ts2->setToolTip(QStringLiteral("Monitor Live Log"));
    ts2->setAccessibleDescription(ts2->toolTip());
    m_options = new OptionsPage(*m_monitor);
    m_options->setObjectName(QStringLiteral("ts3"));
    m_options->setToolTip(QStringLiteral("Folders and files to leave out"));
    m_options->setAccessibleDescription(m_options->toolTip());
    m_pages->addTab(ts1, QStringLiteral("Settings"));
    m_pages->addTab(ts2, QStringLiteral("Live Log"));
    m_pages->addTab(m_options, QStringLiteral("Options"));
    m_pages->setTabToolTip(0, ts1->toolTip());
    m_pages->setTabToolTip(1, ts2->toolTip());
    m_pages->setTabToolTip(2, m_options->toolTip());
    m_pages->setCurrentWidget(ts1);
    buildSettingsPage(ts1);
    buildLiveLogPage(ts2);

    auto *strip = place(new CaptionPanel(QString(), this), "pnl5", {3, 391, 415, 67});
    strip->setProperty("hintStop", true);
    buildButtonStrip(strip);
}

void TForm1::buildSettingsPage(QWidget *page)
{
    auto *pnl3 = place(new CaptionPanel(QStringLiteral("1. Select a Folder To Watch"), page),
                       "pnl3", {3, 3, 408, 126}, "Select a folder to watch");
    auto *pnl4 = place(new CaptionPanel(QStringLiteral("2. Select the Events to Monitor"), page),
                       "pnl4", {3, 135, 408, 90}, "Select the events to monitor");
    auto *pnl2 = place(
        new CaptionPanel(QStringLiteral("3. Select the Actions to Trigger on Events"), page),
        "pnl2", {3, 231, 408, 126}, "Set the actions to take on event");

    m_tree = place(new FolderTree(pnl3), "tv1", {4, 17, 396, 87},
                   "Browse and select a folder to monitor");
    m_tree->setAccessibleName(pnl3->caption());
    m_checks[1] = actionSwitch(core::ActionSwitch::SubFolders, pnl3, {5, 104, 394, 17});

    for (const core::EventKindInfo &kind : core::eventKinds()) {
        const QByteArray name = "chk" + QByteArray::number(kind.switchNumber);
        m_checks[kind.switchNumber]
            = place(new QCheckBox(QLatin1String(kind.caption), pnl4), name.constData(),
                    kEventSwitchGeometry[std::size_t(kind.kind)], kind.hint);
    }

    m_checks[2] = actionSwitch(core::ActionSwitch::RunProgram, pnl2, {4, 13, 315, 17});
    m_edt1 = place(new FileEdit(pnl2), "edt1", {4, 30, 185, 21},
                   "Browse or enter full path to program that will execute on event");
    m_edt2 = place(new FileEdit(pnl2), "edt2", {4, 73, 399, 21},
                   "Browse or enter full path and name of the log file");
    m_checks[3] = actionSwitch(core::ActionSwitch::WriteLog, pnl2, {4, 55, 315, 17});
    m_checks[4] = actionSwitch(core::ActionSwitch::Popup, pnl2, {4, 99, 333, 17});
    m_checks[17] = actionSwitch(core::ActionSwitch::DesktopAlert, pnl2, {224, 100, 190, 17});
    m_checks[18] = actionSwitch(core::ActionSwitch::Arguments, pnl2, {197, 13, 185, 17});
    m_cbb1 = place(new CheckListCombo(pnl2), "cbb1", {197, 30, 206, 21},
                   "Select the argument to return");
    // The fields have no caption of their own: each is named by the switch that enables it.
    m_edt1->setAccessibleNames(m_checks[2]->text(),
                               QStringLiteral("Browse for the program to run"));
    m_edt2->setAccessibleNames(m_checks[3]->text(), QStringLiteral("Browse for the log file"));
    m_cbb1->setAccessibleName(m_checks[18]->text());
    QStringList entries;
    for (int i = 0; i < core::ArgumentEntryCount; ++i)
        entries << core::argumentEntryText(i);
    m_cbb1->setEntries(entries);

    // chk4's box is wider than the room left of chk17: keep chk17 above it so both stay clickable.
    m_checks[17]->raise();

    FileDialogRequest program;
    program.mode = FileDialogRequest::Mode::Open;
    program.title = QStringLiteral("Program to run");
    // Programs here carry no extension: a typed "/bin/ls" must stay "/bin/ls".
    program.filters = {QStringLiteral("All files (*)"), QStringLiteral("Application files (*.exe)"),
                       QStringLiteral("Batch files (*.bat)"), QStringLiteral("CMD files (*.cmd)"),
                       QStringLiteral("VBS files (*.vbs)")};
    program.mustExist = true;
    m_edt1->setDialog(program);

    FileDialogRequest log;
    log.mode = FileDialogRequest::Mode::Save;
    log.title = QStringLiteral("Create a log file");
    log.defaultSuffix = QStringLiteral("txt");
    log.filters = {QStringLiteral("Textl files (*.txt)")};
    m_edt2->setDialog(log);
}

void TForm1::buildLiveLogPage(QWidget *page)
{
    auto *pnl1 = place(new CaptionPanel(QStringLiteral("Events Live Log"), page), "pnl1",
                       {3, 3, 408, 354});
    pnl1->setProperty("hintStop", true);
    // The view reads the monitor's own log by reference, so new lines reach it through the log's
    // signals and are not passed through this window.
    m_log = place(new LiveLogView(m_monitor->liveLog(), pnl1), "mmo1", {4, 16, 396, 330},
                  "Watch the live events log here");
    m_log->setAccessibleName(pnl1->caption());
}

void TForm1::buildButtonStrip(CaptionPanel *strip)
{
    m_btn2 = makeButton(strip, "btn2", {3, 3, 40, 43}, "Tray", "Minimize to tray");
    m_btn5 = makeButton(strip, "btn5", {46, 3, 40, 43}, "Save", "Save This Monitor Configuration");
    m_btn7 = makeButton(strip, "btn7", {90, 3, 40, 43}, "Load", "Load a Monitor Configuration");
    m_btn1 = makeButton(strip, "btn1", {137, 3, 130, 43}, "4. Start Monitoring",
                        "Start / Stop the monitor");
    m_btn6 = makeButton(strip, "btn6", {275, 3, 40, 43}, "Clear", "Clear (reset) all fields");
    m_btn3 = makeButton(strip, "btn3", {319, 3, 45, 43}, "About", "About Dirvane 2.0");
    m_btn4 = makeButton(strip, "btn4", {368, 3, 40, 43}, "Exit", "Exit Dirvane");
    m_progress = place(new MarqueeProgressBar(strip), "prgrsbr1", {3, 50, 406, 10});
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(QStringLiteral("Monitoring activity"));
    // An ordinary range at value 0 shows an empty bar. A range of 0 to 0 would be Qt's busy
    // indicator, while here the movement is switched on by controlChanged.
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
}

void TForm1::buildComponents()
{
    // The icon is only prepared here; btn2Click shows it when the window goes to the tray.
    m_tray = new QSystemTrayIcon(this);
    m_tray->setObjectName(QStringLiteral("trycn1"));
    QIcon trayIcon;
    trayIcon.addPixmap(renderPicture(Picture::Application, QSize(48, 48)));
    m_tray->setIcon(trayIcon);
    m_tray->setToolTip(QStringLiteral("Click to restore Dirvane"));
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons, such as a right or middle click, do nothing. If a double click
                // also reports a Trigger, the second call merely repeats the restore.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    trycn1Click();
            });

    // It has no parent widget, so hiding the main window does not hide the alert with it.
    m_alert = std::make_unique<DesktopAlert>();
    m_alert->setHeaderText(QLatin1String(core::DesktopAlertHeader));
    m_alert->setHeaderFont(windowFont(true));
    m_alert->setMessageFont(windowFont());
    m_alert->setImage(renderPicture(Picture::Alert, QSize(48, 48)));
    m_alert->setWindowIcon(windowIcon());
    connect(m_alert.get(), &DesktopAlert::messageClicked, this, &TForm1::alrt1MessageClick);

    m_hints = std::make_unique<BalloonHints>();
}

// --- Binding -----------------------------------------------------------------------------------

void TForm1::bindControls()
{
    core::Monitor &m = *m_monitor;
    for (int n = 1; n <= 18; ++n) {
        connect(m_checks[n], &QCheckBox::clicked, this, [this, n](bool checked) {
            dirvane::runGuarded([&] { m_monitor->setChecked(n, checked); });
            // A handler that failed may have left the record as it was: show what it holds.
            controlChanged(core::checkBoxControl(n));
        });
    }
    connect(m_edt1, &FileEdit::textEdited, this,
            [&m](const QString &text) { dirvane::runGuarded([&] { m.setProgramPath(text); }); });
    connect(m_edt1, &FileEdit::dialogConfirmed, this,
            [&m](const QString &name) { dirvane::runGuarded([&] { m.setProgramPath(name); }); });
    connect(m_edt2, &FileEdit::textEdited, this,
            [&m](const QString &text) { dirvane::runGuarded([&] { m.setLogPath(text); }); });
    connect(m_edt2, &FileEdit::dialogConfirmed, this,
            [&m](const QString &name) { dirvane::runGuarded([&] { m.setLogPath(name); }); });
    connect(m_cbb1, &CheckListCombo::entryChosen, this, [this](int index) {
        dirvane::runGuarded([&] { m_monitor->checkArgument(index); });
        controlChanged(core::Control::cbb1);
    });
    connect(m_tree, &FolderTree::folderSelected, this, [this](const QByteArray &path) {
        // Files are listed for orientation; only a folder can be watched.
        if (base::isDirectory(path))
            dirvane::runGuarded([&] { m_monitor->selectFolderPath(path); });
        // Whatever the monitor made of the pick (a file, a folder gone meanwhile, a change
        // refused while monitoring), the highlight shows the folder it holds.
        mirrorFolder();
    });
    // The patterns being typed count: a start or a save takes what the fields show.
    connect(m_btn1, &QPushButton::clicked, this, [this] {
        if (!m_monitor->monitoring())
            m_options->commit();
        dirvane::runGuarded([&] { m_monitor->btn1Click(); });
    });
    connect(m_btn6, &QPushButton::clicked, this,
            [this] { dirvane::runGuarded([&] { m_monitor->btn6Click(); }); });
    connect(m_btn2, &QPushButton::clicked, this, &TForm1::btn2Click);
    connect(m_btn3, &QPushButton::clicked, this, &TForm1::btn3Click);
    connect(m_btn4, &QPushButton::clicked, this, &TForm1::btn4Click);
    connect(m_btn5, &QPushButton::clicked, this, &TForm1::btn5Click);
    connect(m_btn7, &QPushButton::clicked, this, &TForm1::btn7Click);
    connect(m_tree->shellModel(), &ShellTreeModel::transferFailed, this,
            [this](const QStringList &errors) {
                messageBoxes().show(this,
                                    {core::MessageKind::Warning,
                                     core::messageTitle(core::MessageKind::Warning),
                                     errors.join(QLatin1Char('\n'))});
            });
}

void TForm1::setTabOrder()
{
    // Panels in tab order on the page (pnl2, pnl3, pnl4), the controls of each in theirs, then
    // the button strip.
    const QList<QWidget *> chain = {
        m_pages,
        // pnl2, each path field followed by its browse button
        m_checks[2],
        m_edt1,
        m_edt1->browseButton(),
        m_edt2,
        m_edt2->browseButton(),
        m_checks[3],
        m_checks[4],
        m_checks[17],
        m_checks[18],
        m_cbb1,
        // pnl3, pnl4
        m_tree,
        m_checks[1],
        m_checks[5],
        m_checks[6],
        m_checks[7],
        m_checks[8],
        m_checks[9],
        m_checks[10],
        m_checks[11],
        m_checks[12],
        m_checks[13],
        m_checks[14],
        m_checks[15],
        m_checks[16],
        // the Options page
        m_options->tabChain()[0],
        m_options->tabChain()[1],
        m_options->tabChain()[2],
        m_options->tabChain()[3],
        m_options->tabChain()[4],
        m_options->tabChain()[5],
        // the button strip
        m_btn1,
        m_btn2,
        m_btn3,
        m_btn4,
        m_btn6,
        m_btn5,
        m_btn7,
    };
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    m_progress->setFocusPolicy(Qt::NoFocus);
}

// --- Mirroring the monitor's record -------------------------------------------------------------

void TForm1::mirrorFolder()
{
    m_tree->setEnabled(m_monitor->isEnabled(core::Control::tv1));
    // With no folder held, the short-circuit below skips selectPath and the highlight is cleared.
    const watch::TShellItem *folder = m_monitor->selectedFolder();
    // A folder the tree cannot show (deleted since) leaves no row highlighted rather than
    // another one.
    if (!folder || !m_tree->selectPath(core::itemPathBytes(folder)))
        m_tree->clearSelectionQuietly();
}

QWidget *TForm1::controlWidget(core::Control control) const
{
    using core::Control;
    if (const int n = core::checkBoxNumber(control))
        return m_checks[n];
    switch (control) {
    case Control::tv1:
        return m_tree;
    case Control::edt1:
        return m_edt1;
    case Control::edt2:
        return m_edt2;
    case Control::cbb1:
        return m_cbb1;
    case Control::btn1:
        return m_btn1;
    case Control::btn4:
        return m_btn4;
    case Control::btn5:
        return m_btn5;
    case Control::btn6:
        return m_btn6;
    case Control::btn7:
        return m_btn7;
    case Control::prgrsbr1:
        return m_progress;
    case Control::mmoExclude:
        return m_options->excludeField();
    case Control::mmoInclude:
        return m_options->includeField();
    case Control::chkCatchUp:
        return m_options->catchUpBox();
    default:
        return nullptr;
    }
}

void TForm1::controlChanged(core::Control control)
{
    using core::Control;
    const core::Monitor &m = *m_monitor;
    if (const int n = core::checkBoxNumber(control))
        m_checks[n]->setChecked(m.isChecked(n));
    switch (control) {
    case Control::tv1:
        // The tree's highlight follows the monitor's folder, not the other way round.
        return mirrorFolder();
    case Control::edt1:
        m_edt1->setText(m.programPath());
        break;
    case Control::edt2:
        m_edt2->setText(m.logPath());
        break;
    case Control::cbb1:
        m_cbb1->checkOnly(m.argumentChoice());
        break;
    case Control::btn1:
        // Its caption changes; it is never disabled.
        m_btn1->setText(m.btn1Caption());
        return;
    case Control::prgrsbr1:
        m_progress->setMarquee(m.progressBarState() == core::ProgressBarState::pbstMarquee
                               && m.marqueeEnabled());
        return;
    case Control::mmoExclude:
    case Control::mmoInclude:
        m_options->showPatterns();
        m_options->showEnabled();
        return;
    case Control::chkCatchUp:
        m_options->showCatchUp();
        return;
    default:
        break;
    }
    controlWidget(control)->setEnabled(m.isEnabled(control));
}

void TForm1::mirrorAll()
{
    // Relies on the controls being numbered from 0 without gaps up to ControlCount.
    for (int c = 0; c < core::ControlCount; ++c)
        controlChanged(core::Control(c));
}

// --- core::MonitorView -------------------------------------------------------------------------

void TForm1::showMessage(core::MessageKind kind, const QString &text)
{
    messageBoxes().show(isVisible() ? this : nullptr, {kind, core::messageTitle(kind), text});
}

void TForm1::focusControl(core::Control control)
{
    QWidget *target = controlWidget(control);
    if (!target)
        return;
    // The field may sit on the page not shown; bring its page up so the user sees where to look.
    for (int page = 0; page < m_pages->count(); ++page)
        if (m_pages->widget(page)->isAncestorOf(target))
            m_pages->setCurrentIndex(page);
    if (target->isEnabled())
        target->setFocus(Qt::OtherFocusReason);
}

void TForm1::showPopUp(const QString &text)
{
    showMessage(core::MessageKind::Information, text);
}

void TForm1::showDesktopAlert(const QString &text)
{
    // The text is set before the alert is shown, so it does not come up with the previous message.
    m_alert->setMessageText(text);
    m_alert->Show();
}

// --- Window handlers ---------------------------------------------------------------------------

void TForm1::sendToTray()
{
    btn2Click();
}

void TForm1::btn2Click()
{
    // A function set in m_trayAvailable answers in place of the system; otherwise Qt is asked on
    // each press, since a tray may appear or go while the program runs.
    const bool trayAvailable
        = m_trayAvailable ? m_trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (!trayAvailable) {
        // Without a tray a hidden window could not be brought back.
        showMinimized();
        return;
    }
    // Hiding also sends hide events to the visible children, so the folder tree stops keeping
    // itself current until the window is shown again.
    hide();
    m_tray->show();
}

void TForm1::bringBack()
{
    // Whatever either side last believed (minimised by a Tray press without a tray, restored
    // from the taskbar behind Qt's back), the window comes back normal, raised and active.
    forgetIconicStart(this);
    // Only these three bits are cleared; the rest of the state stays as it was.
    setWindowState(windowState()
                   & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
    showNormal();
    // Raising and activating come after showNormal because a hidden window cannot take the
    // keyboard.
    raise();
    activateWindow();
}

void TForm1::trycn1Click()
{
    // The window is shown before the icon goes, so there is no moment with neither of them on
    // screen.
    bringBack();
    m_tray->hide();
}

void TForm1::alrt1MessageClick()
{
    // Index 1 is the Live Log page. It is chosen first, so a hidden window comes back already
    // showing the log.
    m_pages->setCurrentIndex(1);
    bringBack();
}

TAboutBox *TForm1::aboutBox()
{
    // The box is made on first use and kept. m_aboutBox is the one used and m_ownAboutBox only
    // owns a box made here, so a box already set in m_aboutBox is used without being owned.
    if (!m_aboutBox) {
        m_ownAboutBox = std::make_unique<TAboutBox>(this);
        m_aboutBox = m_ownAboutBox.get();
    }
    return m_aboutBox;
}

void TForm1::btn3Click()
{
    aboutBox()->exec();
}

void TForm1::btn4Click()
{
    // Goes through closeEvent, so this button asks the same question as the window's own close
    // button.
    close();
}

void TForm1::btn5Click()
{
    m_options->commit();
    FileDialogRequest request;
    request.mode = FileDialogRequest::Mode::Save;
    request.title = QStringLiteral("Save Monitor Configuration");
    request.filters = {QStringLiteral("Ini Files (*.ini)")};
    request.defaultSuffix = QStringLiteral("ini");
    request.proposedName
        = m_lastSaveName.isEmpty() ? QStringLiteral("MonitorConfig.ini") : m_lastSaveName;
    const std::optional<QString> name = fileDialogs().run(this, request);
    if (!name)
        return;
    m_lastSaveName = *name;
    dirvane::runGuarded([&] { config::SaveConfiguration(*m_monitor, *name); });
}

void TForm1::btn7Click()
{
    FileDialogRequest request;
    request.mode = FileDialogRequest::Mode::Open;
    request.title = QStringLiteral("Load a Monitor Configuration File");
    request.filters = {QStringLiteral("Ini Files (*.ini)")};
    request.defaultSuffix = QStringLiteral("ini");
    // Loading remembers its own name, apart from the one used for saving, and proposes nothing the
    // first time.
    request.proposedName = m_lastLoadName;
    const std::optional<QString> name = fileDialogs().run(this, request);
    if (!name)
        return;
    m_lastLoadName = *name;
    // The loader works on the monitor and not on the widgets, which then follow through
    // controlChanged.
    dirvane::runGuarded([&] { config::LoadFromIni(*m_monitor, *name); });
}

void TForm1::CopyLogText1Click()
{
    m_log->CopyLogText1Click();
}

void TForm1::dropFiles(const QStringList &files)
{
    if (files.isEmpty())
        return;
    dirvane::runGuarded([&] { config::DropFiles(*m_monitor, files); });
}

// --- Window events -----------------------------------------------------------------------------

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the number pad carries KeypadModifier; with that removed it counts as an
        // unmodified key. Ctrl, Shift or Alt with Enter still goes the normal way.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        auto *button = qobject_cast<QAbstractButton *>(watched);
        // Repeats are left out, so holding Enter down presses the button once instead of starting
        // and stopping the monitor over and over.
        if (button && mods == Qt::NoModifier && !key->isAutoRepeat()
            && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (button->isEnabled())
                button->animateClick();
            // The key ends here, so neither the button nor its parents handle it a second time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    bool canClose = true;
    // runGuarded returns false when the handler failed. The result is then taken as a yes, because
    // a failing close query would otherwise leave a window that cannot be closed.
    const bool ran = dirvane::runGuarded([&] {
        // Without a close query (the window on its own, as in tests) closing stops the watch
        // the same way.
        if (m_closeQuery)
            canClose = m_closeQuery();
        else
            m_monitor->stopWatcherOnClose();
    });
    if (!ran)
        canClose = true;
    if (!canClose) {
        // Returning here leaves the alert, the balloon and the tray icon as they were, since the
        // window stays in use.
        event->ignore();
        return;
    }
    // The alert, the balloon and the tray icon do not disappear with this window by themselves, so
    // each is taken off the screen.
    m_alert->closeAlert();
    m_hints->balloon()->hide();
    m_tray->hide();
    event->accept();
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show centres the window; coming back from the tray keeps the place the user
    // moved it to.
    if (m_centred)
        return;
    m_centred = true;
    centreOnScreen(*this);
}

namespace {
// Returns the local paths among the dropped items and leaves out other addresses, so a mixed drop
// yields just its files. An encoded name such as a%20b.txt comes out as "a b.txt". Missing data or
// data without addresses gives an empty list.
QStringList localFiles(const QMimeData *data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}
} // namespace

void TForm1::dragEnterEvent(QDragEnterEvent *event)
{
    // Qt delivers moves and the drop only after the enter event was accepted, so both events go
    // through the same test.
    dragMoveEvent(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent *event)
{
    if (acceptDrops() && !localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

// The folder tree accepts drops itself, so files let go over it are offered to the tree first;
// this handler serves the rest of the window.
void TForm1::dropEvent(QDropEvent *event)
{
    const QStringList files = localFiles(event->mimeData());
    // The same test as during the drag, repeated because this is where the files are acted on.
    if (!acceptDrops() || files.isEmpty())
        return;
    event->acceptProposedAction();
    dropFiles(files);
}

} // namespace dirvane::ui
