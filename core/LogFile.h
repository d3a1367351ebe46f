#pragma once

#include "watch/Errors.h"

#include <QByteArray>
#include <QString>

namespace dirvane::core {

// A failed open, write or close of the log file. ErrorCode is one of the small codes that each
// name one kind of failure with a fixed text (3 missing folder, 5 access denied, 101 disk full,
// ...), or the errno value for failures without a code of their own.
class EInOutError : public Exception
{
public:
    explicit EInOutError(int errorCode);
    int ErrorCode() const { return m_errorCode; }

    // The message shown for a code: "File not found", "Invalid filename", ... or "I/O error %d".
    static QString messageFor(int errorCode);
    // The code that an errno value stands for.
    static int codeForErrno(int errnoValue);

private:
    int m_errorCode;
};

// Appends line and CR LF to the file at path, as UTF-8, creating the file when it is missing and
// never truncating it. The file is opened, written with one write() and closed again for every
// line, so other programs may read, move or delete it between lines. Raises EInOutError when
// the open, the write or the close fails; a line cut short by a full disk is taken back.
void appendLogLine(const QByteArray &path, const QString &line);

} // namespace dirvane::core
