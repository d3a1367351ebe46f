#pragma once

#include <QByteArrayView>
#include <QString>

namespace dirvane::base {

// One scheme for every name written into a line (live log, log file, standard output and
// error), so that a line reads back to exactly one name:
//   \\          a backslash
//   \n \t \r    those control characters
//   \x00..\x1f  other control characters below U+0020, and \x7f
//   \u0080..    C1 control characters and the line and paragraph separators U+2028, U+2029
//   \x80..\xff  a byte of the name that is not part of valid UTF-8
// Every other character stands for itself. A \x escape above \x7f is always a raw byte: a
// character is never written that way.

// Control characters in a text as escapes (\n, \t, \r, \x1b, \u2028, ...), so that a text cannot
// forge lines of the live log, the log file or standard error, nor break a name shown in a box
// or the folder tree in two. Backslashes stay as they are, so escaping a line twice changes
// nothing. Returns text itself when nothing needs it.
QString escapeControlCharacters(const QString &text);

// A name as the scheme above writes it, backslashes included: for names whose exact bytes are
// known (paths from the file system), and names known only as text. Returns the name's
// characters unchanged when nothing needs escaping.
QString escapeName(QByteArrayView bytes);
QString escapeName(const QString &name);

} // namespace dirvane::base
