#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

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

// A watch folder that names no folder: "Invalid folder".
class EInvalidFolder : public Exception
{
public:
    using Exception::Exception;
};

// A special folder the shell cannot provide: "Operation not supported in this version of the shell".
class EShellError : public Exception
{
public:
    using Exception::Exception;
};

} // namespace dirvane
