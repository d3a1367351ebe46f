#pragma once

#include "base/Journal.h"

#include <QByteArray>
#include <QByteArrayView>

namespace dirvane::base {

// Writes all of bytes to fd, waiting on a descriptor left non-blocking and going on after a
// signal; false when the descriptor refuses (closed reader, full disk).
bool writeAll(int fd, QByteArrayView bytes);

// One line on standard error in a single write, so that lines of several threads never mix. When
// standard error is the journal, the line carries its priority.
void writeErrorLine(QByteArrayView line, Priority priority = Priority::Error);

// A diagnostic on standard error: the program's name, ": ", then text. For failures the user
// cannot act on in the window (a watch the kernel refuses, a file that cannot be written); what
// the user would see in a message box goes there as the box's title and text instead.
void writeDiagnostic(QByteArrayView text, Priority priority = Priority::Warning);

} // namespace dirvane::base
