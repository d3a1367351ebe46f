#pragma once

#include "watch/FilterRules.h"

#include <QByteArray>
#include <memory>

namespace dirvane::watch {

// What a registration may carry beyond its folder, recursive flag and event mask. Every field's
// default keeps the registration as it always was.
struct RegistrationOptions
{
    // The exclude and include patterns in force; null (or empty rules) for none. An excluded
    // folder is never watched or listed, an excluded file never reported; with includes, only
    // the files they match are reported.
    std::shared_ptr<const FilterRules> filters;
};

} // namespace dirvane::watch
