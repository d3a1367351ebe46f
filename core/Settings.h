#pragma once

#include "core/ActionSwitches.h"
#include "core/Control.h"
#include "watch/ShellItem.h"
#include "watch/ShellTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <memory>

namespace dirvane::core {

// The monitor settings as the controls show them.
struct MonitorSettings
{
    // tv1: the selected folder, null while none is selected.
    std::shared_ptr<watch::TShellItem> folder;
    // chk1..chk18 at their numbers; checked[0] is unused.
    std::array<bool, 19> checked {};
    // edt1 and edt2 as the names' bytes: a name that is not valid UTF-8 (set-ups keep names as
    // the file system spells them) reaches the system unchanged; the fields show it decoded.
    QByteArray programPath;
    QByteArray logPath;
    int argumentChoice = -1; // cbb1: -1 for none, else 0..14
    QString argumentText; // cbb1's text: the chosen entry's text, or empty
    // The "Options" page: the exclude and include patterns as typed, one a line (blank lines
    // dropped), as the set-up's [filters] section holds them.
    QList<QByteArray> excludePatterns;
    QList<QByteArray> includePatterns;
    // The "Options" page's "Report changes made while not monitoring" ([options] catchup).
    bool catchUp = false;
};

// What the settings tell their owner.
class SettingsListener
{
public:
    virtual ~SettingsListener() = default;
    // A control's value or enabled state changed, or a refused change wants it shown again.
    virtual void settingChanged(Control control) = 0;
    // A handler's blue line for the live log.
    virtual void settingsLine(const QString &text) = 0;
    // True while the folder must not change: it is being watched.
    virtual bool folderLocked() const = 0;
};

// The settings record, the enabled states of the settings controls and buttons, and the
// handlers that run when a value changes. A value set to what it already holds runs nothing;
// a change runs its handler exactly once, whether the user or the program made it.
class Settings
{
public:
    Settings(ActionFlags &flags, SettingsListener &listener);

    const MonitorSettings &record() const { return m_record; }

    // chkNumber outside 1..18 is a programming error (asserted); reads as off.
    bool isChecked(int chkNumber) const;
    // Changes chkN and, when the value differs, runs switchClicked once: what a click on the
    // check box does, and what a load or "Clear" does to it.
    void setChecked(int chkNumber, bool checked);

    void setProgramPath(const QByteArray &path);
    void setLogPath(const QByteArray &path);

    // Radio mode: entry index becomes the only choice; cbb1Change runs when the text changes.
    // Raises EListError "List index out of bounds (%d)" outside 0..14.
    void checkArgument(int index);
    // No choice and empty text; cbb1Change runs when there was a text.
    void clearArgument();

    // Selects the folder at path (absolute, or relative to the working folder); runs
    // tv1FolderSelected when the selection changes. Raises EInvalidFolder "Invalid folder" when the
    // path names no folder. While the folder is locked nothing changes: the listener is only
    // told to show the folder held.
    void selectFolderPath(const QByteArray &path);
    // Selects the shell's Desktop (the user's desktop folder).
    void selectDesktop();

    // The patterns of the "Options" page; a change runs its handler (a blue line saying how many
    // patterns are set). While the folder is locked (monitoring) nothing changes: the listener is
    // only told to show the patterns held. Patterns are kept as typed; whether they can be read is
    // checked at start and on load.
    void setExcludePatterns(const QList<QByteArray> &patterns);
    void setIncludePatterns(const QList<QByteArray> &patterns);
    // "Report changes made while not monitoring": a change runs its handler (a blue line); while
    // monitoring nothing changes and the listener is told to show the state held.
    void setCatchUp(bool on);

    // Every switch off, no argument, both paths empty and the Desktop selected, in that order,
    // each change running its handler. The flags and the live log are the owner's to reset.
    void clear();

    // The watcher's event kinds of the event switches that are on.
    watch::TShellNotifyEventsSet eventSet() const;

    // Enabled state of a settings control or button; true for the controls never disabled.
    bool isEnabled(Control control) const { return m_enabled[std::size_t(control)]; }
    // While monitoring: every settings control and the buttons that change them.
    void disableControls();
    // After monitoring: enabled again, the dependent ones following the flags.
    void enableControls();

private:
    // The handlers, run only by the setters above, once per change of value.
    // chk1Click .. chk18Click in one: chkN's flag, enabled states and line for its state now.
    void switchClicked(int chkNumber);
    // cbb1's text changed.
    void cbb1Change();
    // tv1's selection changed.
    void tv1FolderSelected(const watch::TShellItem &folder);

    void setEnabled(Control control, bool enabled);
    void applySelection(std::shared_ptr<watch::TShellItem> folder);
    // True (and the listener told to show the folder held) while the folder is locked.
    bool refuseFolderChange();
    // True (and the listener told to show the patterns held) while monitoring.
    bool refuseFilterChange(Control control);
    void line(const QString &text) { m_listener.settingsLine(text); }
    void changed(Control control) { m_listener.settingChanged(control); }

    ActionFlags &m_flags;
    SettingsListener &m_listener;
    MonitorSettings m_record;
    std::array<bool, ControlCount> m_enabled {};
};

} // namespace dirvane::core
