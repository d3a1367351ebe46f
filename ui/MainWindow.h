#pragma once

#include "core/Monitor.h"
#include "core/MonitorView.h"
#include "ui/StartupView.h"

#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QProxyStyle;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;

namespace dirvane::ui {

class BalloonHints;
class CaptionPanel;
class CheckListCombo;
class DesktopAlert;
class FileEdit;
class FolderTree;
class LiveLogView;
class MarqueeProgressBar;
class OptionsPage;
class TAboutBox;

// The main window: a thin layer that lays out the controls, binds each to its handler of the
// monitor and mirrors the monitor's record back into the controls.
class TForm1 : public QWidget, public core::MonitorView, public StartupView
{
    Q_OBJECT
public:
    static constexpr QSize clientSize {422, 461};

    // service: the watcher's change service; nullptr uses the system's (inotify).
    explicit TForm1(QWidget *parent = nullptr, watch::ChangeService *service = nullptr);
    ~TForm1() override;

    core::Monitor &monitor() { return *m_monitor; }

    // --- What the start-up needs -------------------------------------------------------------
    // Hides the window to the notification area (minimises it where the desktop has no tray).
    void sendToTray() override;
    // Whether dropped files are taken as configuration files (on from creation).
    void setDropTarget(bool accept) override { setAcceptDrops(accept); }
    // The close request: runs before the window closes; the default stops an active watcher.
    // Returning false keeps the window open.
    void setCloseQuery(std::function<bool()> query) { m_closeQuery = std::move(query); }
    // The About box to show (the start-up creates one); without it the window makes its own.
    void setAboutBox(TAboutBox *box) { m_aboutBox = box; }
    TAboutBox *aboutBox();

    // --- Handlers of this window -------------------------------------------------------------
    void btn2Click(); // Tray
    void trycn1Click(); // tray icon clicked
    void btn3Click(); // About
    void btn4Click(); // Exit
    void btn5Click(); // Save
    void btn7Click(); // Load
    void CopyLogText1Click();
    void alrt1MessageClick();
    // Files dropped on the window.
    void dropFiles(const QStringList &files);

    // --- core::MonitorView ---------------------------------------------------------------------
    void showMessage(core::MessageKind kind, const QString &text) override;
    void focusControl(core::Control control) override;
    void controlChanged(core::Control control) override;
    void showPopUp(const QString &text) override;
    void showDesktopAlert(const QString &text) override;

    // --- Parts for tests and the start-up --------------------------------------------------------
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    DesktopAlert *desktopAlert() const { return m_alert.get(); }
    LiveLogView *liveLogView() const { return m_log; }
    MarqueeProgressBar *progressBar() const { return m_progress; }
    FolderTree *folderTree() const { return m_tree; }
    OptionsPage *optionsPage() const { return m_options; }
    BalloonHints *balloonHints() const { return m_hints.get(); }
    // Where the desktop has a tray; tests may pretend either way.
    void setTrayAvailability(std::function<bool()> available)
    {
        m_trayAvailable = std::move(available);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Shows the window normal, raised and active, from whatever state it was left in.
    void bringBack();
    void buildLayout();
    void buildSettingsPage(QWidget *page);
    void buildLiveLogPage(QWidget *page);
    void buildButtonStrip(CaptionPanel *strip);
    void buildComponents();
    void bindControls();
    void setTabOrder();
    void mirrorAll();
    void mirrorFolder();
    // The widget that shows the control: the one place where the monitor's controls meet ours.
    QWidget *controlWidget(core::Control control) const;

    std::unique_ptr<core::Monitor> m_monitor;
    QTabWidget *m_pages = nullptr;
    FolderTree *m_tree = nullptr;
    QCheckBox *m_checks[19] {};
    FileEdit *m_edt1 = nullptr;
    FileEdit *m_edt2 = nullptr;
    CheckListCombo *m_cbb1 = nullptr;
    LiveLogView *m_log = nullptr;
    OptionsPage *m_options = nullptr;
    QPushButton *m_btn1 = nullptr;
    QPushButton *m_btn2 = nullptr;
    QPushButton *m_btn3 = nullptr;
    QPushButton *m_btn4 = nullptr;
    QPushButton *m_btn5 = nullptr;
    QPushButton *m_btn6 = nullptr;
    QPushButton *m_btn7 = nullptr;
    MarqueeProgressBar *m_progress = nullptr;
    QProxyStyle *m_checkStyle = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    std::unique_ptr<DesktopAlert> m_alert;
    std::unique_ptr<BalloonHints> m_hints;
    std::unique_ptr<TAboutBox> m_ownAboutBox;
    TAboutBox *m_aboutBox = nullptr;
    QString m_lastSaveName;
    QString m_lastLoadName;
    std::function<bool()> m_closeQuery;
    std::function<bool()> m_trayAvailable;
    bool m_centred = false;
};

} // namespace dirvane::ui
