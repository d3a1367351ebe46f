#pragma once

#include "watch/Errors.h"

namespace dirvane::core {

// A failed open, write or close of the log file. ErrorCode is one of the small codes that each
// name one kind of failure with a fixed text (3 missing folder, 5 access denied, 101 disk full,
// ...), or the errno value for failures without a code of their own.
class EInOutError : public Exception
{
public:
    explicit EInOutError(int errorCode);
    int ErrorCode() const { return m_errorCode; }

    // The message shown for a code: "File not found", "Invalid filename", ... or "I/O error %d".
    static QString messageFor(int errorCode);
    // The code that an errno value stands for.
    static int codeForErrno(int errnoValue);

private:
    int m_errorCode;
};

// An argument entry index outside the list: "List index out of bounds (%d)".
class EListError : public Exception
{
public:
    using Exception::Exception;
};

} // namespace dirvane::core
