#pragma once

#include "core/Control.h"
#include "core/MessageKind.h"

#include <QString>

namespace dirvane::core {

// What the monitor needs of a screen. The main window implements it; tests fake it. Every call
// comes on the user-interface thread.
class MonitorView
{
public:
    virtual ~MonitorView() = default;

    // A modal message box of the kind with one OK button; returns when it is closed.
    virtual void showMessage(MessageKind kind, const QString &text) = 0;

    // Moves the input focus to the control (edt1, edt2, cbb1, ...).
    virtual void focusControl(Control control) = 0;

    // A control's value, caption or enabled state changed in the monitor's record: the window
    // reads it back from Monitor and shows it. btn1 stands for its caption, prgrsbr1 for the
    // progress bar's state.
    virtual void controlChanged(Control control) = 0;

    // The popup message: a modal "Information" box with the text and an OK button. Returns only
    // when the user has closed it (the window runs a nested event loop meanwhile).
    virtual void showPopUp(const QString &text) = 0;

    // The desktop alert with the text; returns at once.
    virtual void showDesktopAlert(const QString &text) = 0;
};

} // namespace dirvane::core
