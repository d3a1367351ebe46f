#pragma once

#include "base/Errors.h"

namespace dirvane {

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
// says which folder and why.
class EWatchError : public Exception
{
public:
    using Exception::Exception;
};

} // namespace dirvane
