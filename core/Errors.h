#pragma once

#include "watch/Errors.h"

namespace dirvane::core {

// An argument entry index outside the list: "List index out of bounds (%d)".
class EListError : public Exception
{
public:
    using Exception::Exception;
};

} // namespace dirvane::core
