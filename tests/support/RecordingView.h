#pragma once

#include "core/MonitorView.h"

#include <QString>
#include <ostream>
#include <vector>

namespace dirvane::test {

// A view that answers every message box at once and keeps what it was asked to show.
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
    std::vector<Message> messages;

    void showMessage(core::MessageKind kind, const QString &text) override
    {
        messages.push_back({kind, text});
    }
    void focusControl(core::Control) override { }
    void controlChanged(core::Control) override { }
    void showPopUp(const QString &) override { }
    void showDesktopAlert(const QString &) override { }
};

} // namespace dirvane::test
