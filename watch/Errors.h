#pragma once

#include "base/Errors.h"

namespace dirvane {

namespace watch {
// Why a registration was refused, as far as it tells whether trying again later may succeed.
enum class RefusalCause {
    Other, // anything else: the folder gone, the service out of resources
    Denied, // the folder cannot be read (permission denied): lasts until someone changes it
    WatchLimit, // the user's limit of watches or watch instances is reached: may pass
};
} // namespace watch

// A watch folder that names no folder: "Invalid folder".
class EInvalidFolder : public Exception
{
public:
    using Exception::Exception;
};

// A special folder the shell cannot provide: "Operation not supported in this version of the
// shell".
class EShellError : public Exception
{
public:
    using Exception::Exception;
};

// A folder the change service cannot watch (no permission, the watch limit reached): the text
// says which folder and why, the cause whether it may pass.
class EWatchError : public Exception
{
public:
    explicit EWatchError(QString message, watch::RefusalCause cause = watch::RefusalCause::Other)
        : Exception(std::move(message))
        , m_cause(cause)
    {
    }
    watch::RefusalCause cause() const { return m_cause; }

private:
    watch::RefusalCause m_cause;
};

} // namespace dirvane
