#include "core/ActionSwitches.h"

namespace dirvane::core {

namespace {

// The texts are the program's own, typos and odd capitals included: users, scripts and tests
// match them as written.
const std::array<ActionSwitchInfo, ActionSwitchCount> Switches = {{
    {ActionSwitch::SubFolders, 1, "folder", "sub", false, "Watch Sub Folders",
     "Check to monitor subfolders also", "Sub Folder Monitor Added", "Sub Folder Monitor Removed",
     nullptr},
    {ActionSwitch::RunProgram, 2, "actions", "exec", true, "Execute a program or a batch file:",
     "Check to enter a program to execute on event", nullptr, nullptr, &ActionFlags::ExecEnabled},
    {ActionSwitch::WriteLog, 3, "actions", "log", true, "Write to a log file:",
     "Check to write all events to a log file", nullptr, nullptr, &ActionFlags::LogEnabled},
    {ActionSwitch::Popup, 4, "actions", "popup", false, "Popup a message on selected events",
     "Enable popup message for selected events", "Events Popup Messages enabled",
     "Events Popup Message Disabled", &ActionFlags::PopupEnabled},
    {ActionSwitch::DesktopAlert, 17, "actions", "desktop", false,
     "Desktop alert on selected events",
     "Display desktop alerts (same as outlook new mail) on events", "Events Desktop Alert enabled",
     "Events Desktop Alert Disabled", &ActionFlags::AlertEnabled},
    {ActionSwitch::Arguments, 18, "actions", "arguments", false,
     "Add changed object as argument:", "Check to enable using arguments with executed program",
     "Use Arguments Enabled", "Use Arguments Disabled", &ActionFlags::ArgsEnabled},
}};

} // namespace

const std::array<ActionSwitchInfo, ActionSwitchCount> &actionSwitches()
{
    return Switches;
}

const ActionSwitchInfo &actionSwitchInfo(ActionSwitch which)
{
    return Switches[std::size_t(which)];
}

const ActionSwitchInfo *actionSwitchOfNumber(int chkNumber)
{
    for (const ActionSwitchInfo &s : Switches)
        if (s.switchNumber == chkNumber)
            return &s;
    return nullptr;
}

} // namespace dirvane::core
