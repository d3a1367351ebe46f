#include "core/Settings.h"

#include "base/Escape.h"
#include "base/Paths.h"
#include "core/Errors.h"
#include "core/EventKinds.h"
#include "watch/SpecialFolders.h"

namespace dirvane::core {

using watch::TShellItem;

// The four controls switched off here depend on the program, argument and log flags, which are
// false by default. The array is written directly instead of through setEnabled, so the listener
// gets no call while this object is still being built.
Settings::Settings(ActionFlags &flags, SettingsListener &listener)
    : m_flags(flags)
    , m_listener(listener)
{
    m_enabled.fill(true);
    for (Control c : {Control::edt1, Control::chk18, Control::cbb1, Control::edt2})
        m_enabled[std::size_t(c)] = false;
}

void Settings::setEnabled(Control control, bool enabled)
{
    if (m_enabled[std::size_t(control)] == enabled)
        return;
    m_enabled[std::size_t(control)] = enabled;
    changed(control);
}

bool Settings::isChecked(int chkNumber) const
{
    return chkNumber >= 1 && chkNumber <= 18 && m_record.checked[std::size_t(chkNumber)];
}

// The assertion vanishes in release builds, so the range is tested again before the array is
// indexed. Storing comes before switchClicked because that handler reads the state back through
// isChecked.
void Settings::setChecked(int chkNumber, bool checked)
{
    Q_ASSERT(chkNumber >= 1 && chkNumber <= 18);
    if (chkNumber < 1 || chkNumber > 18 || m_record.checked[std::size_t(chkNumber)] == checked)
        return;
    m_record.checked[std::size_t(chkNumber)] = checked;
    changed(checkBoxControl(chkNumber));
    switchClicked(chkNumber);
}

void Settings::switchClicked(int chkNumber)
{
    const bool on = isChecked(chkNumber);
    if (const EventKindInfo *kind = eventKindOfSwitch(chkNumber))
        return line(switchLine(*kind, on));
    const ActionSwitchInfo *info = actionSwitchOfNumber(chkNumber);
    if (!info)
        return;
    if (info->flag)
        m_flags.*(info->flag) = on;
    switch (info->which) {
    case ActionSwitch::SubFolders:
    case ActionSwitch::Popup:
    case ActionSwitch::DesktopAlert:
        break;
    case ActionSwitch::RunProgram:
        setEnabled(Control::edt1, on);
        setEnabled(Control::chk18, on);
        if (on) {
            if (isChecked(switchNumber(ActionSwitch::Arguments))) {
                m_flags.ArgsEnabled = true;
                setEnabled(Control::cbb1, true);
            }
        } else {
            // The argument switch keeps its check mark, so turning the program back on
            // restores it.
            setEnabled(Control::cbb1, false);
            m_flags.ArgsEnabled = false;
        }
        break;
    case ActionSwitch::WriteLog:
        setEnabled(Control::edt2, on);
        break;
    case ActionSwitch::Arguments:
        setEnabled(Control::cbb1, on);
        break;
    }
    if (const char *text = on ? info->lineOn : info->lineOff)
        line(QLatin1String(text));
}

void Settings::setProgramPath(const QByteArray &path)
{
    if (m_record.programPath == path)
        return;
    m_record.programPath = path;
    changed(Control::edt1);
}

void Settings::setLogPath(const QByteArray &path)
{
    if (m_record.logPath == path)
        return;
    m_record.logPath = path;
    changed(Control::edt2);
}

void Settings::checkArgument(int index)
{
    if (index < 0 || index >= ArgumentEntryCount)
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    const QString text = argumentEntryText(index);
    const bool textChanged = m_record.argumentText != text;
    if (m_record.argumentChoice == index && !textChanged)
        return;
    m_record.argumentChoice = index;
    m_record.argumentText = text;
    changed(Control::cbb1);
    if (textChanged)
        cbb1Change();
}

void Settings::clearArgument()
{
    const bool textChanged = !m_record.argumentText.isEmpty();
    if (m_record.argumentChoice == -1 && !textChanged)
        return;
    m_record.argumentChoice = -1;
    m_record.argumentText.clear();
    changed(Control::cbb1);
    if (textChanged)
        cbb1Change();
}

void Settings::cbb1Change()
{
    line(m_record.argumentText.isEmpty()
             ? QStringLiteral("No Arguments Selected")
             : QStringLiteral("Selected Argument: ") + m_record.argumentText);
}

bool Settings::refuseFolderChange()
{
    if (!m_listener.folderLocked())
        return false;
    // The watch, the start line and the stop line all name one folder: a selection arriving
    // while monitoring (a stale click, rows of the tree removed under the highlight) changes
    // nothing, and the view is told to show the folder still held.
    changed(Control::tv1);
    return true;
}

void Settings::applySelection(std::shared_ptr<TShellItem> folder)
{
    if (refuseFolderChange())
        return;
    const TShellItem *current = m_record.folder.get();
    if (current && current->ItemIdList() == folder->ItemIdList())
        return;
    m_record.folder = std::move(folder);
    changed(Control::tv1);
    tv1FolderSelected(*m_record.folder);
}

void Settings::selectFolderPath(const QByteArray &path)
{
    if (refuseFolderChange())
        return;
    // A NUL cannot be part of a name: the system would read only the part before it, a
    // different folder from the one named.
    const QByteArray clean = path.contains('\0') ? QByteArray() : base::absolutePath(path);
    if (!base::isDirectory(clean))
        throw EInvalidFolder(QStringLiteral("Invalid folder"));
    applySelection(std::make_shared<TShellItem>(watch::IdList(clean)));
}

void Settings::selectDesktop()
{
    applySelection(std::make_shared<TShellItem>(watch::IdList(watch::desktopFolderPath())));
}

void Settings::tv1FolderSelected(const TShellItem &folder)
{
    line(QStringLiteral("Monitored Folder change to: ")
         + (folder.ItemIdList() ? base::escapeName(QByteArrayView(*folder.ItemIdList()))
                                : base::escapeName(folder.Path())));
}

void Settings::clear()
{
    for (int n = 1; n <= 17; ++n)
        setChecked(n, false);
    clearArgument();
    setChecked(switchNumber(ActionSwitch::Arguments), false);
    setProgramPath({});
    setLogPath({});
    setExcludePatterns({});
    setIncludePatterns({});
    setCatchUp(false);
    selectDesktop();
}

watch::TShellNotifyEventsSet Settings::eventSet() const
{
    watch::TShellNotifyEventsSet events;
    for (const EventKindInfo &kind : eventKinds())
        if (isChecked(kind.switchNumber))
            events.insert(kind.member);
    return events;
}

namespace {

// Blank lines are no patterns: the field may keep them, the set-up does not.
QList<QByteArray> withoutBlankLines(const QList<QByteArray> &patterns)
{
    QList<QByteArray> kept;
    for (const QByteArray &p : patterns)
        if (!p.trimmed().isEmpty())
            kept.push_back(p);
    return kept;
}

} // namespace

void Settings::setExcludePatterns(const QList<QByteArray> &patterns)
{
    if (refuseFilterChange(Control::mmoExclude))
        return;
    const QList<QByteArray> kept = withoutBlankLines(patterns);
    if (kept == m_record.excludePatterns)
        return;
    m_record.excludePatterns = kept;
    changed(Control::mmoExclude);
    line(QStringLiteral("Exclude patterns set: %1").arg(kept.size()));
}

void Settings::setIncludePatterns(const QList<QByteArray> &patterns)
{
    if (refuseFilterChange(Control::mmoInclude))
        return;
    const QList<QByteArray> kept = withoutBlankLines(patterns);
    if (kept == m_record.includePatterns)
        return;
    m_record.includePatterns = kept;
    changed(Control::mmoInclude);
    line(QStringLiteral("Include patterns set: %1").arg(kept.size()));
}

void Settings::setCatchUp(bool on)
{
    if (refuseFilterChange(Control::chkCatchUp) || on == m_record.catchUp)
        return;
    m_record.catchUp = on;
    changed(Control::chkCatchUp);
    line(on ? QStringLiteral("Changes made while not monitoring will be reported")
            : QStringLiteral("Changes made while not monitoring will not be reported"));
}

bool Settings::refuseFilterChange(Control control)
{
    if (!m_listener.folderLocked())
        return false;
    changed(control);
    return true;
}

void Settings::disableControls()
{
    setEnabled(Control::tv1, false);
    for (int n = 1; n <= 18; ++n)
        setEnabled(checkBoxControl(n), false);
    setEnabled(Control::edt1, false);
    setEnabled(Control::edt2, false);
    setEnabled(Control::btn4, false);
    setEnabled(Control::btn6, false);
    setEnabled(Control::btn5, false);
    setEnabled(Control::btn7, false);
    setEnabled(Control::cbb1, false);
    setEnabled(Control::mmoExclude, false);
    setEnabled(Control::mmoInclude, false);
    setEnabled(Control::chkCatchUp, false);
}

void Settings::enableControls()
{
    setEnabled(Control::tv1, true);
    for (int n = 1; n <= 17; ++n)
        setEnabled(checkBoxControl(n), true);
    setEnabled(Control::edt1, m_flags.ExecEnabled);
    setEnabled(Control::chk18, m_flags.ExecEnabled);
    setEnabled(Control::edt2, m_flags.LogEnabled);
    setEnabled(Control::cbb1, m_flags.ArgsEnabled);
    setEnabled(Control::btn4, true);
    setEnabled(Control::btn6, true);
    setEnabled(Control::btn5, true);
    setEnabled(Control::btn7, true);
    setEnabled(Control::mmoExclude, true);
    setEnabled(Control::mmoInclude, true);
    setEnabled(Control::chkCatchUp, true);
}

} // namespace dirvane::core
