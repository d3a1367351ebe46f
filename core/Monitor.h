#pragma once

#include "core/Errors.h"
#include "core/EventKinds.h"
#include "core/EventReport.h"
#include "core/LiveLog.h"
#include "core/LogFile.h"
#include "core/MonitorView.h"
#include "core/ProgramLauncher.h"
#include "core/StartFailure.h"
#include "core/Settings.h"
#include "watch/ShellItem.h"
#include "watch/ShellNotification.h"

#include <QObject>
#include <QString>
#include <array>
#include <memory>
#include <optional>

namespace dirvane::core {

// The progress bar below the buttons: empty while idle, sweeping while monitoring.
enum class ProgressBarState { pbstNormal, pbstMarquee };

// The main window's logic: the settings record, the action flags, EventArgument, the live log,
// the watcher ShNotify1 and the launcher lnchr1, and every handler. Handlers raise errors and
// catch none; whoever dispatches them (the window's slots, the watcher's drain, the start-up)
// runs them through dirvane::runGuarded.
class Monitor : public QObject, public ActionFlags, private SettingsListener
{
    Q_OBJECT
public:
    // service: the change service of the watcher; nullptr uses the default (inotify) one.
    explicit Monitor(QObject *parent = nullptr, watch::ChangeService *service = nullptr);
    ~Monitor() override;

    void setView(MonitorView *view) { m_view = view; }
    // A message box on the view; without one (a run with no window) the text goes to standard
    // error, so it is not lost.
    void showMessage(MessageKind kind, const QString &text);
    // Shows a refusal of the table in its message box (moving the focus to the control to mend,
    // if any) and keeps its kind, so that a run without a window ends with its exit code.
    // detail, when given, follows the table's words after ": " (which pattern could not be read).
    void refuse(StartFailure kind, std::optional<Control> focus = std::nullopt,
                const QString &detail = {});
    // The last refusal since forgetRefusal().
    std::optional<StartFailure> lastRefusal() const { return m_lastRefusal; }
    void forgetRefusal() { m_lastRefusal.reset(); }
    // Hands a change about to be reported to the view (MonitorView::eventReported).
    void eventReported(const ReportedEvent &event)
    {
        if (m_view)
            m_view->eventReported(event);
    }

    // The action flags ExecEnabled, LogEnabled, PopupEnabled, AlertEnabled and ArgsEnabled and
    // clearFlags() come with ActionFlags.

    // The argument of the launched program; written only by the event reports.
    ProgramArgument EventArgument;

    // --- Settings, set the way a control does -------------------------------------------------
    // Changes chkN and, when the value differs, runs its click handler once. chkNumber outside
    // 1..18 is a programming error (asserted).
    void setChecked(int chkNumber, bool checked) { m_settings.setChecked(chkNumber, checked); }
    // A typed or chosen text, in the locale's encoding.
    void setProgramPath(const QString &path);
    void setLogPath(const QString &path);
    // A name's exact bytes, as a set-up file holds them.
    void setProgramPathBytes(const QByteArray &path) { m_settings.setProgramPath(path); }
    void setLogPathBytes(const QByteArray &path) { m_settings.setLogPath(path); }
    // Radio mode: entry index becomes the only choice; cbb1Change runs when the text changes.
    // Raises EListError "List index out of bounds (%d)" outside 0..14.
    void checkArgument(int index) { m_settings.checkArgument(index); }
    // No choice and empty text (only "Clear" does this).
    void clearArgument() { m_settings.clearArgument(); }
    // Selects the folder at path (absolute, or relative to the working folder); runs
    // tv1FolderSelected when the selection changes. Raises EInvalidFolder "Invalid folder" when
    // the path names no folder. While monitoring the folder cannot change: the call only asks
    // the view to show the folder held.
    void selectFolder(const QString &path);
    void selectFolderPath(const QByteArray &path) { m_settings.selectFolderPath(path); }
    // Selects the shell's Desktop (the user's desktop folder).
    void selectDesktop() { m_settings.selectDesktop(); }
    // The "Options" page's patterns, one a line; refused (the page shows the patterns held)
    // while monitoring.
    void setExcludePatterns(const QList<QByteArray> &patterns)
    {
        m_settings.setExcludePatterns(patterns);
    }
    void setIncludePatterns(const QList<QByteArray> &patterns)
    {
        m_settings.setIncludePatterns(patterns);
    }
    // "Report changes made while not monitoring"; refused while monitoring.
    void setCatchUp(bool on) { m_settings.setCatchUp(on); }
    bool catchUp() const { return settings().catchUp; }

    // --- Queries ------------------------------------------------------------------------------
    const MonitorSettings &settings() const { return m_settings.record(); }
    bool isChecked(int chkNumber) const { return m_settings.isChecked(chkNumber); }
    // The paths as the fields show them (decoded with the locale) and as their bytes.
    QString programPath() const;
    QString logPath() const;
    const QByteArray &programPathBytes() const { return settings().programPath; }
    const QByteArray &logPathBytes() const { return settings().logPath; }
    int argumentChoice() const { return settings().argumentChoice; }
    bool isArgumentChecked(int index) const { return settings().argumentChoice == index; }
    const QString &argumentText() const { return settings().argumentText; }
    const QList<QByteArray> &excludePatterns() const { return settings().excludePatterns; }
    const QList<QByteArray> &includePatterns() const { return settings().includePatterns; }
    // nullptr while no folder is selected.
    watch::TShellItem *selectedFolder() const { return settings().folder.get(); }
    // Enabled state of a settings control or button; true for the controls never disabled.
    bool isEnabled(Control control) const { return m_settings.isEnabled(control); }
    const QString &btn1Caption() const { return m_btn1Caption; }
    ProgressBarState progressBarState() const { return m_progressBarState; }
    bool marqueeEnabled() const { return m_marqueeEnabled; }
    // Monitoring is on exactly while the watcher is active.
    bool monitoring() const;
    // Ends the watch at once, without the stop lines and leaving the button and the controls as
    // they are: what closing the window does, since nothing is left to show them.
    void stopWatcherOnClose();

    watch::TShellNotification &ShNotify1() { return *m_watcher; }
    // What a start asks of the change service beyond the folder (the backend of [options]; the
    // patterns and catching up are settings of their own, added at each start).
    const watch::RegistrationOptions &registrationOptions() const { return m_registrationOptions; }
    void setRegistrationOptions(const watch::RegistrationOptions &options)
    {
        m_registrationOptions = options;
    }
    ProgramLauncher &lnchr1() { return m_launcher; }

    // --- Live log -----------------------------------------------------------------------------
    LiveLog &liveLog() { return m_liveLog; }
    void BlackLineColor();
    void GreenLineColor();
    void BlueLineColor();
    void RedLineColor();
    // Adds a line in the current colour.
    void AddLine(const QString &text);
    // A line about the watching itself (a folder that cannot be watched, and why).
    void watchNotice(const QString &text);
    // Adds a line in blue, the colour of settings changes.
    void blueLine(const QString &text);
    // Empties the live log and adds the black title line, the application title.
    void ResetLiveLog();

    // --- Handlers -----------------------------------------------------------------------------
    // The switches', the argument list's and the folder tree's handlers are the settings' own
    // (Settings::switchClicked, cbb1Change, tv1FolderSelected): the window reaches them through
    // setChecked, checkArgument and selectFolderPath, which run them when a value changes.
    // Start or stop monitoring, after the checks.
    void btn1Click();
    // "Clear".
    void btn6Click();

    void SetFlags();
    void ExecuteProgram();
    // Appends line + CR LF to the log file when LogEnabled; raises EInOutError.
    void WriteToLog(const QString &line);
    void ShowPopUpMsg(const QString &text);
    void ShowDesktopAlert(const QString &text);
    void DisableControlls();
    void EnableControlls();

    // --- Event reports (bound to ShNotify1's events) ---------------------------------------------
    void ShNotify1FileCreate(watch::TCustomShellNotification *Sender, watch::TShellItem *ShellItem);
    void ShNotify1FileDelete(watch::TCustomShellNotification *Sender,
                             watch::TShellItem *OldShellItem, watch::TShellItem *NewShellItem);
    void ShNotify1FileChange(watch::TCustomShellNotification *Sender, watch::TShellItem *ShellItem);
    void ShNotify1FileRename(watch::TCustomShellNotification *Sender,
                             watch::TShellItem *OldShellItem, watch::TShellItem *NewShellItem);
    void ShNotify1AssociationChange(watch::TCustomShellNotification *Sender);
    void ShNotify1DriveSpaceChange(watch::TCustomShellNotification *Sender, uint32_t Drive);
    void ShNotify1FolderCreate(watch::TCustomShellNotification *Sender,
                               watch::TShellItem *ShellItem);
    void ShNotify1FolderDelete(watch::TCustomShellNotification *Sender,
                               watch::TShellItem *ShellItem);
    void ShNotify1FolderRename(watch::TCustomShellNotification *Sender,
                               watch::TShellItem *OldShellItem, watch::TShellItem *NewShellItem);
    void ShNotify1FolderChange(watch::TCustomShellNotification *Sender,
                               watch::TShellItem *ShellItem);
    void ShNotify1MediaInsert(watch::TCustomShellNotification *Sender,
                              watch::TShellItem *ShellItem);
    void ShNotify1MediaRemove(watch::TCustomShellNotification *Sender,
                              watch::TShellItem *ShellItem);

private:
    // Builds the event's report and acts on it in the report order: the argument kept, the view
    // told, then the red live-log line, the program, the log file, the popup and the desktop
    // alert, each action testing its own flag.
    void reportEvent(EventKind kind, const EventItems &items);
    void notify(Control control);
    // SettingsListener: the view shows the change, the line goes to the live log in blue, and
    // the folder stays while it is watched.
    void settingChanged(Control control) override;
    void settingsLine(const QString &text) override;
    bool folderLocked() const override;
    void startMonitoring();
    void stopMonitoring();
    bool runChecks();

    MonitorView *m_view = nullptr;
    std::optional<StartFailure> m_lastRefusal;
    Settings m_settings {*this, *this};
    QString m_btn1Caption;
    ProgressBarState m_progressBarState = ProgressBarState::pbstNormal;
    bool m_marqueeEnabled = false;
    LiveLog m_liveLog;
    std::unique_ptr<watch::TShellNotification> m_watcher;
    watch::RegistrationOptions m_registrationOptions;
    ProgramLauncher m_launcher;
    // The live log has said, this run, that the program goes to the desktop's opener without
    // its argument.
    bool m_openerSaid = false;
};

} // namespace dirvane::core
