#pragma once

#include <QString>

namespace dirvane::base {

// Control characters in a name as escapes (\n, \t, \r, \x1b, \u2028, ...), so that a file name
// cannot forge lines of the live log, the log file or standard error, nor break a name shown
// in a box or the folder tree in two. Returns name itself when nothing needs it.
QString escapeControlCharacters(const QString &name);

} // namespace dirvane::base
