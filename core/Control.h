#pragma once

namespace dirvane::core {

// The window's controls that the monitor keeps a value, a caption or an enabled state of. The
// members carry the names of the controls; the check boxes chk1..chk18 take the values 1..18.
enum class Control {
    tv1,
    chk1,
    chk2,
    chk3,
    chk4,
    chk5,
    chk6,
    chk7,
    chk8,
    chk9,
    chk10,
    chk11,
    chk12,
    chk13,
    chk14,
    chk15,
    chk16,
    chk17,
    chk18,
    edt1,
    edt2,
    cbb1,
    btn1,
    btn4,
    btn5,
    btn6,
    btn7,
    prgrsbr1,
    // The "Options" page: the exclude and include patterns, one a line.
    mmoExclude,
    mmoInclude,
    // The "Options" page's switch "Report changes made while not monitoring".
    chkCatchUp,
};
inline constexpr int ControlCount = int(Control::chkCatchUp) + 1;

// The check box chkN; chkNumber must lie in 1..18.
constexpr Control checkBoxControl(int chkNumber)
{
    return Control(chkNumber);
}

// N for the check box chkN, 0 for every other control.
constexpr int checkBoxNumber(Control control)
{
    return control >= Control::chk1 && control <= Control::chk18 ? int(control) : 0;
}

} // namespace dirvane::core
