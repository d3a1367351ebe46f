#include "core/Monitor.h"

#include "base/Escape.h"
#include "base/StandardError.h"
#include "base/Version.h"
#include "core/EventReport.h"
#include "core/Filters.h"
#include "core/LogPlacement.h"
#include "core/TimeStamp.h"
#include "core/WatchNotices.h"
#include "watch/SpecialFolders.h"

#include <QFile>
#include <utility>

namespace dirvane::core {

using watch::TCustomShellNotification;
using watch::TShellItem;

Monitor::Monitor(QObject *parent, watch::ChangeService *service)
    : QObject(parent)
    , m_btn1Caption(QStringLiteral("4. Start Monitoring"))
    , m_watcher(std::make_unique<watch::TShellNotification>(nullptr, service))
{

    watch::TShellNotification &w = *m_watcher;
    w.OnFileCreate = [this](auto *s, auto *i) { ShNotify1FileCreate(s, i); };
    w.OnFileDelete = [this](auto *s, auto *o, auto *n) { ShNotify1FileDelete(s, o, n); };
    w.OnFileChange = [this](auto *s, auto *i) { ShNotify1FileChange(s, i); };
    w.OnFileRename = [this](auto *s, auto *o, auto *n) { ShNotify1FileRename(s, o, n); };
    w.OnAssociationChange = [this](auto *s) { ShNotify1AssociationChange(s); };
    w.OnDriveSpaceChange = [this](auto *s, uint32_t d) { ShNotify1DriveSpaceChange(s, d); };
    w.OnFolderCreate = [this](auto *s, auto *i) { ShNotify1FolderCreate(s, i); };
    w.OnFolderDelete = [this](auto *s, auto *i) { ShNotify1FolderDelete(s, i); };
    w.OnFolderRename = [this](auto *s, auto *o, auto *n) { ShNotify1FolderRename(s, o, n); };
    w.OnFolderChange = [this](auto *s, auto *i) { ShNotify1FolderChange(s, i); };
    w.OnMediaInsert = [this](auto *s, auto *i) { ShNotify1MediaInsert(s, i); };
    w.OnMediaRemove = [this](auto *s, auto *i) { ShNotify1MediaRemove(s, i); };
    w.onWatchNotice = [this](auto *, const watch::WatchNotice &notice) {
        watchNotice(watchNoticeText(notice));
    };
}

void Monitor::watchNotice(const QString &text)
{
    // A line of its own kind: not an event, so not red and not in the log file. The colour of
    // whoever writes next is left as it was.
    const LineColor previous = m_liveLog.currentColor();
    m_liveLog.setCurrentColor(LineColor::Notice);
    AddLine(TimeStamp() + QLatin1Char(' ') + text);
    // ExecuteProgram relies on this: it sets red, may call watchNotice, and then adds its program
    // line without setting red again.
    m_liveLog.setCurrentColor(previous);
}

Monitor::~Monitor() = default;

bool Monitor::monitoring() const
{
    // Asking the watcher instead of keeping a flag leaves nothing to bring into step in
    // startMonitoring, stopMonitoring and stopWatcherOnClose.
    return m_watcher->Active();
}

void Monitor::stopWatcherOnClose()
{
    if (m_watcher->Active())
        m_watcher->setActive(false);
}

void Monitor::showMessage(MessageKind kind, const QString &text)
{
    if (m_view)
        m_view->showMessage(kind, text);
    else
        base::writeErrorLine(
            (QLatin1String(base::ApplicationTitle) + QStringLiteral(": ") + text).toLocal8Bit());
}

// --- Settings --------------------------------------------------------------------------------

void Monitor::notify(Control control)
{
    // Without a view the change simply stays in the record, where the query methods find it.
    if (m_view)
        m_view->controlChanged(control);
}

void Monitor::settingChanged(Control control)
{
    notify(control);
}

void Monitor::settingsLine(const QString &text)
{
    blueLine(text);
}

// stopMonitoring takes the folder's name from the record again, so the record must still hold the
// folder the watch began with.
bool Monitor::folderLocked() const
{
    return monitoring();
}

void Monitor::setProgramPath(const QString &path)
{
    // The record holds bytes, so typed text is encoded on the way in. A name that the locale
    // cannot express has to come through setProgramPathBytes instead.
    m_settings.setProgramPath(QFile::encodeName(path));
}

void Monitor::setLogPath(const QString &path)
{
    m_settings.setLogPath(QFile::encodeName(path));
}

QString Monitor::programPath() const
{
    // Meant for display: decoding can lose bytes that are invalid in the locale, so ExecuteProgram
    // and runChecks use programPathBytes().
    return QFile::decodeName(programPathBytes());
}

QString Monitor::logPath() const
{
    return QFile::decodeName(logPathBytes());
}

void Monitor::selectFolder(const QString &path)
{
    m_settings.selectFolderPath(QFile::encodeName(path));
}

// --- Live log --------------------------------------------------------------------------------

void Monitor::BlackLineColor()
{
    m_liveLog.setCurrentColor(LineColor::Black);
}

void Monitor::GreenLineColor()
{
    m_liveLog.setCurrentColor(LineColor::Green);
}

void Monitor::BlueLineColor()
{
    m_liveLog.setCurrentColor(LineColor::Blue);
}

void Monitor::RedLineColor()
{
    m_liveLog.setCurrentColor(LineColor::Red);
}

// The text carries no colour of its own: it takes the one set last, so a writer picks its colour
// before calling this.
void Monitor::AddLine(const QString &text)
{
    m_liveLog.AddLine(text);
}

void Monitor::ResetLiveLog()
{
    m_liveLog.Clear();
    // Set explicitly, so that the title does not depend on the colour of whoever wrote last.
    BlackLineColor();
    AddLine(QLatin1String(base::ApplicationTitle));
}

void Monitor::blueLine(const QString &text)
{
    BlueLineColor();
    AddLine(text);
}

// --- Buttons -------------------------------------------------------------------------------

void Monitor::btn6Click()
{
    // The settings are cleared before the live log: any line this sends through settingsLine is
    // wiped by the reset that follows.
    m_settings.clear();
    ResetLiveLog();
    clearFlags();
}

void Monitor::SetFlags()
{
    // startMonitoring calls this before setActive(true), so that the watch begins with the kinds
    // chosen in the record.
    m_watcher->setNotifyEvents(m_settings.eventSet());
}

// --- Actions ---------------------------------------------------------------------------------

void Monitor::ExecuteProgram()
{
    if (!ExecEnabled)
        return;
    RedLineColor();
    m_launcher.setFileName(programPathBytes());
    // The launcher is kept between events, so with ArgsEnabled off an empty argument is set to
    // replace the one left by an earlier launch.
    m_launcher.setParameters(ArgsEnabled ? EventArgument : ProgramArgument {});
    // Launched before any line is written: if this throws, neither log claims that the program
    // ran.
    m_launcher.Launch();

    bool withArguments = ArgsEnabled;
    // The desktop's opener takes the file alone: the line must not claim an argument that never
    // reached a program, and the user should learn why, once a run rather than at every event.
    if (withArguments
        && resolveLaunchCommand(m_launcher.FileName(), {}).kind == LaunchCommand::Opener) {
        // Only the wording of the program line changes; ArgsEnabled stays set. The exchange below
        // yields false just the first time after startMonitoring has reset m_openerSaid, so 50
        // events in a run give 50 program lines but one notice.
        withArguments = false;
        if (!std::exchange(m_openerSaid, true))
            watchNotice(base::escapeName(QByteArrayView(m_launcher.FileName()))
                        + QStringLiteral(" can only be opened by the desktop's opener, which "
                                         "takes no argument: it is opened without one"));
    }
    // Built anew at each call, so the log file's line and the live log's line can carry different
    // time stamps.
    auto programLine = [&] {
        QString line = QStringLiteral("Program: ")
            + base::escapeName(QByteArrayView(m_launcher.FileName()));
        if (withArguments)
            line += QLatin1Char(' ') + base::escapeControlCharacters(m_launcher.Parameters().text);
        return line + QStringLiteral(" ,Executed at ") + TimeStamp();
    };
    // The file comes first: when WriteToLog raises, the live log gets no program line for this
    // event.
    if (LogEnabled)
        WriteToLog(programLine());
    AddLine(programLine());
}

void Monitor::WriteToLog(const QString &line)
{
    // The flag is tested here so that startMonitoring and stopMonitoring can call this without
    // asking whether logging is on.
    if (LogEnabled)
        appendLogLine(logPathBytes(), line);
}

// Returns only after the user has closed the box. The window runs a nested event loop meanwhile,
// so other handlers may run first, and a caller should not count on the current line colour or
// EventArgument being unchanged afterwards.
void Monitor::ShowPopUpMsg(const QString &text)
{
    if (PopupEnabled && m_view)
        m_view->showPopUp(text);
}

void Monitor::ShowDesktopAlert(const QString &text)
{
    if (AlertEnabled && m_view)
        m_view->showDesktopAlert(text);
}

// --- Event reports ---------------------------------------------------------------------------

void Monitor::reportEvent(EventKind kind, const EventItems &items)
{
    EventReport report
        = buildEventReport(kind, items, selectedFolder(), argumentChoice(), TimeStamp());
    if (report.argument)
        EventArgument = std::move(*report.argument);
    eventReported(report);
    // The report order: each action tests its own flag; an action's error ends the report there
    // and goes up to whoever dispatched it.
    RedLineColor();
    AddLine(report.line);
    ExecuteProgram();
    WriteToLog(report.line);
    ShowPopUpMsg(report.line);
    ShowDesktopAlert(report.line);
}

// Each entry point hands its items to the report of its kind; the watcher's other parameters
// (the sender, a delete's absent new item, the drive) are not used.

void Monitor::ShNotify1FileCreate(TCustomShellNotification *, TShellItem *ShellItem)
{
    reportEvent(EventKind::FileCreate, {ShellItem});
}

void Monitor::ShNotify1FileDelete(TCustomShellNotification *, TShellItem *OldShellItem,
                                  TShellItem *)
{
    reportEvent(EventKind::FileDelete, {OldShellItem});
}

void Monitor::ShNotify1FileChange(TCustomShellNotification *, TShellItem *ShellItem)
{
    reportEvent(EventKind::FileChange, {ShellItem});
}

void Monitor::ShNotify1FileRename(TCustomShellNotification *, TShellItem *OldShellItem,
                                  TShellItem *NewShellItem)
{
    reportEvent(EventKind::FileRename, {nullptr, OldShellItem, NewShellItem});
}

void Monitor::ShNotify1AssociationChange(TCustomShellNotification *)
{
    reportEvent(EventKind::AssociationChange, {});
}

void Monitor::ShNotify1DriveSpaceChange(TCustomShellNotification *, uint32_t)
{
    reportEvent(EventKind::FreeSpaceChange, {});
}

void Monitor::ShNotify1FolderCreate(TCustomShellNotification *, TShellItem *ShellItem)
{
    reportEvent(EventKind::FolderCreate, {ShellItem});
}

void Monitor::ShNotify1FolderDelete(TCustomShellNotification *, TShellItem *ShellItem)
{
    reportEvent(EventKind::FolderDelete, {ShellItem});
}

void Monitor::ShNotify1FolderRename(TCustomShellNotification *, TShellItem *OldShellItem,
                                    TShellItem *NewShellItem)
{
    reportEvent(EventKind::FolderRename, {nullptr, OldShellItem, NewShellItem});
}

void Monitor::ShNotify1FolderChange(TCustomShellNotification *, TShellItem *ShellItem)
{
    reportEvent(EventKind::FolderChange, {ShellItem});
}

void Monitor::ShNotify1MediaInsert(TCustomShellNotification *, TShellItem *ShellItem)
{
    reportEvent(EventKind::MediaInsert, {ShellItem});
}

void Monitor::ShNotify1MediaRemove(TCustomShellNotification *, TShellItem *ShellItem)
{
    reportEvent(EventKind::MediaRemove, {ShellItem});
}

// --- Start and stop --------------------------------------------------------------------------

void Monitor::refuse(StartFailure kind, std::optional<Control> focus, const QString &detail)
{
    m_lastRefusal = kind;
    const StartFailureInfo &info = startFailure(kind);
    if (info.message)
        showMessage(info.box,
                    detail.isEmpty() ? QString(QLatin1String(info.message))
                                     : QLatin1String(info.message) + QStringLiteral(": ") + detail);
    if (m_view && focus)
        m_view->focusControl(*focus);
}

// Stops at the first failure, so one click gives at most one refusal. The folder is tested first
// because startMonitoring dereferences it and the placement check needs its path.
bool Monitor::runChecks()
{
    auto fail = [this](StartFailure kind, std::optional<Control> focus) {
        refuse(kind, focus);
        return false;
    };
    if (!selectedFolder())
        return fail(StartFailure::NoFolder, std::nullopt);
    // An empty field counts as a failure only while its action is switched on; the argument and
    // log path tests follow the same pattern.
    if (ExecEnabled && programPathBytes().isEmpty())
        return fail(StartFailure::NoProgram, Control::edt1);
    if (ArgsEnabled && argumentText().isEmpty())
        return fail(StartFailure::NoArgument, Control::cbb1);
    if (LogEnabled && logPathBytes().isEmpty())
        return fail(StartFailure::NoLogPath, Control::edt2);
    // An empty log path is never inside, so it passes. With /data watched, a log at
    // /data/out/a.log is refused by name even without subfolders, since "/data/out" continues
    // "/data" with a slash; /data2/a.log has a "2" there and passes, unless its folder is an alias
    // of the watched one.
    if (logInsideFolder(logPathBytes(), itemPathBytes(selectedFolder()), isChecked(1)))
        return fail(StartFailure::LogInside, Control::edt2);
    return true;
}

void Monitor::btn1Click()
{
    // The checks guard what a start would set going. A stop sets nothing going: refusing it
    // because the set-up changed under a running watch (a folder turned into a link) would leave
    // the user with no way to stop but to quit.
    if (m_watcher->Active())
        stopMonitoring();
    else if (runChecks())
        startMonitoring();
}

void Monitor::startMonitoring()
{
    // Checked before anything changes: a pattern that cannot be read refuses the start, with the
    // field that holds it in front of the user.
    std::shared_ptr<const watch::FilterRules> filters;
    try {
        filters = compileFilters(excludePatterns(), includePatterns());
    } catch (const watch::FilterPatternError &error) {
        if (m_view)
            m_view->focusControl(excludePatterns().contains(error.pattern()) ? Control::mmoExclude
                                                                            : Control::mmoInclude);
        checkedFilters(excludePatterns(), includePatterns()); // raises EFilterPattern
        throw;
    }
    // Held here: a handler run from a nested loop must not free the item under us.
    const std::shared_ptr<TShellItem> folder = m_settings.record().folder;
    const QByteArray bytes = itemPathBytes(folder.get());
    // A name that is not valid in the locale's charset cannot round-trip through the path text:
    // hand the watcher the exact bytes instead.
    if (folder->IsFolder() && QFile::encodeName(folder->Path()) == bytes)
        m_watcher->setWatchFolder(folder->Path());
    else
        m_watcher->setWatchItemIdList(folder->ItemIdList());
    m_watcher->setWatchSubFolders(isChecked(1));
    watch::RegistrationOptions options = m_registrationOptions;
    options.filters = filters->isEmpty() ? nullptr : filters;
    options.catchUp = catchUp();
    options.filtersKey.clear();
    for (const QByteArray &p : excludePatterns())
        options.filtersKey += "exclude " + p + '\n';
    for (const QByteArray &p : includePatterns())
        options.filtersKey += "include " + p + '\n';
    m_watcher->setRegistrationOptions(options);
    SetFlags();
    m_openerSaid = false;
    m_watcher->setActive(true);
    if (!m_watcher->Registered()) {
        // Nothing would ever be reported: a start that only looked like one. Left idle, with
        // no start line anywhere, and the reason in the error box.
        QString why = m_watcher->registrationError();
        const watch::RefusalCause cause = m_watcher->refusalCause();
        m_watcher->setActive(false);
        if (why.isEmpty())
            why = QStringLiteral("Cannot monitor folder ") + shownName(folder.get())
                + QStringLiteral(": the change service refused to watch it.");
        throw EWatchError(why, cause);
    }
    m_progressBarState = ProgressBarState::pbstMarquee;
    m_marqueeEnabled = true;
    notify(Control::prgrsbr1);
    GreenLineColor();
    const QString name = shownName(folder.get());
    AddLine(TimeStamp() + QStringLiteral(" Dirvane Monitor started Monitoring folder: ") + name);
    if (const std::optional<QString> inForce = filtersInForceLine(*filters))
        blueLine(*inForce);

    auto lockControls = [this] {
        m_btn1Caption = QStringLiteral("Stop Monitoring");
        notify(Control::btn1);
        DisableControlls();
    };
    try {
        WriteToLog(QStringLiteral("***") + TimeStamp()
                   + QStringLiteral(" Start monitoring folder: ") + name + QStringLiteral("***"));
    } catch (...) {
        // The watcher is active and the live log says so: the controls must be locked to match,
        // or the settings could change under a running watch. The error still goes up.
        lockControls();
        throw;
    }
    lockControls();
}

void Monitor::stopMonitoring()
{
    // Switched off first, so that monitoring() already answers false when the view is notified
    // below.
    m_watcher->setActive(false);
    m_marqueeEnabled = false;
    m_progressBarState = ProgressBarState::pbstNormal;
    notify(Control::prgrsbr1);
    GreenLineColor();
    const QString name = shownName(selectedFolder());
    // Added before the log file is written, so the live log shows the stop even when that write
    // fails.
    AddLine(TimeStamp() + QStringLiteral(" Dirvane Monitor stopped for Folder: ") + name);
    m_btn1Caption = QStringLiteral("4. Start Monitoring");
    notify(Control::btn1);
    try {
        WriteToLog(QStringLiteral("***") + TimeStamp() + QStringLiteral(" Stop monitoring folder: ")
                   + name + QStringLiteral("***"));
    } catch (...) {
        // Monitoring has ended: leaving the controls locked would strand the user.
        EnableControlls();
        throw;
    }
    EnableControlls();
}

void Monitor::DisableControlls()
{
    // The enabled state lives in the settings record, where isEnabled() looks it up, not in the
    // view.
    m_settings.disableControls();
}

void Monitor::EnableControlls()
{
    m_settings.enableControls();
}

} // namespace dirvane::core
