#pragma once

#include <QString>

namespace dirvane::core {

// Kinds of message box; the title is the kind's name ("Error", "Warning", "Information").
enum class MessageKind { Error, Warning, Information };

// The title of a message of the kind, wherever the message is shown: a box or standard error.
inline QString messageTitle(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Error:
        return QStringLiteral("Error");
    case MessageKind::Warning:
        return QStringLiteral("Warning");
    case MessageKind::Information:
        break;
    }
    return QStringLiteral("Information");
}

} // namespace dirvane::core
