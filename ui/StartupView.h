#pragma once

namespace dirvane::ui {

// What start-up and shutdown (app::Startup) need of the main window beyond core::MonitorView.
// The main window implements it; tests fake it. A plain interface without Qt, so the start-up
// logic uses it without linking the window library.
class StartupView
{
public:
    virtual ~StartupView() = default;

    // Accept (or stop accepting) files dropped on the window.
    virtual void setDropTarget(bool accept) = 0;

    // Hides the window to the notification area, exactly as the Tray button does.
    virtual void sendToTray() = 0;
};

} // namespace dirvane::ui
