#pragma once

#include "watch/WatchNotice.h"

#include <QString>

namespace dirvane::core {

// The live-log words of a notice about the watching itself (after the time stamp). Folder names
// are escaped as in every line, so a name cannot forge a line of its own.
QString watchNoticeText(const watch::WatchNotice &notice);

} // namespace dirvane::core
