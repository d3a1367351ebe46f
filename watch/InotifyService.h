#pragma once

#include "watch/ChangeService.h"

#include <memory>

namespace dirvane::watch {

// The Linux change service on inotify, /proc/self/mountinfo and statvfs.
std::unique_ptr<ChangeService> createInotifyService();

} // namespace dirvane::watch
