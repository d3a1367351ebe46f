#pragma once

#include <QByteArray>

namespace dirvane::core {

// True when the log file at logPath would be written into the watched folder at folderPath or
// below it, so that every line would report a change that writes the next line. Compared by the
// resolved names (made absolute, "." and ".." resolved, symbolic links followed for the part
// that exists, letter case folded) and by identity (device and inode), so that a bind mount or
// another alias of the watched folder counts as the folder itself. By identity, a folder below
// the watched one counts only withSubfolders, where its changes are reported. A bare file name
// lies in the working folder; an empty path or folder is never inside.
bool logInsideFolder(const QByteArray &logPath, const QByteArray &folderPath, bool withSubfolders);

} // namespace dirvane::core
