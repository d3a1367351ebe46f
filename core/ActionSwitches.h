#pragma once

#include <array>

namespace dirvane::core {

// The action flags: what the reports and actions test. The switch handlers, a configuration
// load and "Clear" write them.
struct ActionFlags
{
    bool ExecEnabled = false;
    bool LogEnabled = false;
    bool PopupEnabled = false;
    bool AlertEnabled = false;
    bool ArgsEnabled = false;
    // Clears all five.
    void clearFlags()
    {
        ExecEnabled = LogEnabled = PopupEnabled = AlertEnabled = ArgsEnabled = false;
    }
};

// The six switches that are not event switches, in the order of the configuration file (sub in
// the folder section, then the actions section's keys).
enum class ActionSwitch {
    SubFolders,
    RunProgram,
    WriteLog,
    Popup,
    DesktopAlert,
    Arguments,
};
inline constexpr int ActionSwitchCount = 6;

// Everything the layers know of one of them.
struct ActionSwitchInfo
{
    ActionSwitch which;
    // The number of its check box: chk1, chk2, chk3, chk4, chk17 or chk18.
    int switchNumber;
    // Its section and key in the configuration file.
    const char *iniSection;
    const char *iniKey;
    // True where the key holds the path of the switch's field instead of "1"/"0": non-empty turns
    // the switch on (exec with the program path, log with the log file path).
    bool keyHoldsPath;
    // The caption and the hint of its check box.
    const char *caption;
    const char *hint;
    // Its handler's blue live-log lines; nullptr where the handler adds none.
    const char *lineOn;
    const char *lineOff;
    // The action flag its handler and a configuration load set to its state; nullptr for the
    // subfolder switch, which only the start reads.
    bool ActionFlags::*flag;
};

// The six in the order of ActionSwitch.
const std::array<ActionSwitchInfo, ActionSwitchCount> &actionSwitches();
const ActionSwitchInfo &actionSwitchInfo(ActionSwitch which);
// The switch whose check box is chkNumber; nullptr for the event switches and other numbers.
const ActionSwitchInfo *actionSwitchOfNumber(int chkNumber);

// The check box number of a switch, for the calls that take one.
inline int switchNumber(ActionSwitch which)
{
    return actionSwitchInfo(which).switchNumber;
}

} // namespace dirvane::core
