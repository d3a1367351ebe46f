#pragma once

namespace dirvane::app {

// What start-up and shutdown need of the main window beyond core::MonitorView. The main window
// implements it; tests fake it.
class StartupView
{
public:
    virtual ~StartupView() = default;

    // Accept (or stop accepting) files dropped on the window.
    virtual void setDropTarget(bool accept) = 0;

    // Hides the window to the notification area, exactly as the Tray button does.
    virtual void sendToTray() = 0;
};

} // namespace dirvane::app
