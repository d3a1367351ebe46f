#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <functional>

namespace dirvane {

// Base of the system's own error classes. Errors are raised where they happen and caught in one
// place, the application's error display, which shows Message().
class Exception : public std::exception
{
public:
    explicit Exception(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }
    const QString &Message() const { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The application's one error display. Every error that leaves a handler ends up here: Qt's event
// loop must never see an exception, so whoever dispatches a handler (the watcher's drain, the
// window's slots, the start-up code) catches and calls HandleException.
using ErrorDisplay = std::function<void(const QString &text)>;
void setErrorDisplay(ErrorDisplay display);

// The text the display shows: the error's message, with "." appended when its last character
// sorts after ".".
QString errorDisplayText(const QString &message);

// Shows the current exception (call from a catch block) or the given one in the error display.
void HandleException(std::exception_ptr error = std::current_exception());

// Runs fn and hands any error it raises to the error display; returns false when one was raised.
bool runGuarded(const std::function<void()> &fn);

} // namespace dirvane
