#pragma once

#include "core/Control.h"
#include "core/MonitorView.h"

#include <QEventLoop>
#include <QString>
#include <QTimer>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace dirvane::test {

// The name the window gives the control's widget: expectations read as the user sees them.
inline std::string controlName(core::Control control)
{
    using core::Control;
    if (const int n = core::checkBoxNumber(control))
        return "chk" + std::to_string(n);
    switch (control) {
    case Control::tv1:
        return "tv1";
    case Control::edt1:
        return "edt1";
    case Control::edt2:
        return "edt2";
    case Control::cbb1:
        return "cbb1";
    case Control::btn1:
        return "btn1";
    case Control::btn4:
        return "btn4";
    case Control::btn5:
        return "btn5";
    case Control::btn6:
        return "btn6";
    case Control::btn7:
        return "btn7";
    case Control::prgrsbr1:
        return "prgrsbr1";
    case Control::mmoExclude:
        return "mmoExclude";
    case Control::mmoInclude:
        return "mmoInclude";
    default:
        return "?";
    }
}

// The one fake screen of the monitor's tests: it records what the monitor asks of the screen,
// answers modal boxes at once, and runs a short nested event loop for the popup, as the real one
// does while it waits for the user.
class RecordingView : public core::MonitorView
{
public:
    struct Message
    {
        core::MessageKind kind;
        QString text;
        bool operator==(const Message &) const = default;
        friend std::ostream &operator<<(std::ostream &out, const Message &m)
        {
            return out << int(m.kind) << ":" << m.text.toStdString();
        }
    };
    // The message boxes shown, in order.
    std::vector<Message> messages;
    // Every call but controlChanged, as readable lines ("message Error: ...", "focus edt1", ...).
    std::vector<std::string> calls;
    // Runs inside the popup's nested loop (before it closes).
    std::function<void()> whilePopupOpen;

    void showMessage(core::MessageKind kind, const QString &text) override
    {
        messages.push_back({kind, text});
        static const char *const names[] = {"Error", "Warning", "Information"};
        calls.push_back(std::string("message ") + names[int(kind)] + ": " + text.toStdString());
    }
    void focusControl(core::Control control) override
    {
        calls.push_back("focus " + controlName(control));
    }
    void controlChanged(core::Control control) override { changed.push_back(controlName(control)); }
    void showPopUp(const QString &text) override
    {
        calls.push_back("popup " + text.toStdString());
        QEventLoop loop;
        QTimer::singleShot(0, &loop, [&] {
            if (whilePopupOpen)
                whilePopupOpen();
            loop.quit();
        });
        loop.exec();
    }
    void showDesktopAlert(const QString &text) override
    {
        calls.push_back("alert " + text.toStdString());
    }
    void eventReported(const core::ReportedEvent &event) override { events.push_back(event); }

    // The changes handed over as data, in order.
    std::vector<core::ReportedEvent> events;

    std::vector<std::string> changed;
};

} // namespace dirvane::test
