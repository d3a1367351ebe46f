#pragma once

#include "core/Control.h"
#include "core/EventKinds.h"
#include "core/MessageKind.h"

#include <QByteArray>
#include <QString>

namespace dirvane::core {

// The desktop alert's header, wherever it is shown.
inline constexpr const char *DesktopAlertHeader = "Dirvane New Event";

// One reported change as data, for whoever files events by their fields: its kind, its live-log
// line, and the paths as the file system spells them (bytes, not necessarily UTF-8). path is the
// object's (a rename's new one; empty for the kinds about the watched folder itself), oldPath a
// rename's old one, folder the watched folder.
struct ReportedEvent
{
    EventKind kind;
    QString line;
    QByteArray path;
    QByteArray oldPath;
    QByteArray folder;
};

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

    // A change is about to be reported: its red live-log line follows at once. The window has no
    // use for it.
    virtual void eventReported(const ReportedEvent &) { }
};

} // namespace dirvane::core
