#pragma once

#include "watch/Errors.h"

namespace dirvane::core {

// An argument entry index outside the list: "List index out of bounds (%d)".
class EListError : public Exception
{
public:
    using Exception::Exception;
};

// A filter pattern that cannot be read, named in the text: a start or a save refuses it.
class EFilterPattern : public Exception
{
public:
    using Exception::Exception;
};

} // namespace dirvane::core
