/*
 * Turns the error number of a failed file operation into a small code with a fixed text:
 * codeForErrno folds related errno values into one code, and the constructor passes a code to
 * messageFor for the exception's message and keeps the code itself.
 */
#include "core/Errors.h"

#include <cerrno>

namespace dirvane::core {

EInOutError::EInOutError(int errorCode)
    : Exception(messageFor(errorCode))
    , m_errorCode(errorCode)
{
}

QString EInOutError::messageFor(int errorCode)
{
    switch (errorCode) {
    case 2:
        return QStringLiteral("File not found");
    case 3:
        return QStringLiteral("Invalid filename");
    case 4:
        return QStringLiteral("Too many open files");
    case 5:
        return QStringLiteral("File access denied");
    case 100:
        return QStringLiteral("Read beyond end of file");
    case 101:
        return QStringLiteral("Disk full");
    case 106:
        return QStringLiteral("Invalid numeric input");
    default:
        return QStringLiteral("I/O error %1").arg(errorCode);
    }
}

int EInOutError::codeForErrno(int errnoValue)
{
    switch (errnoValue) {
    case ENOENT:
    case ENOTDIR:
        // A missing name gives 3, not 2, so it is shown as "Invalid filename" rather than "File
        // not found".
        return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return 5;
    case EMFILE:
    case ENFILE:
        return 4;
    case ENOSPC:
    case EDQUOT:
        return 101;
    default:
        // Other values pass through unchanged: on Linux ENXIO stays 6, which messageFor shows as
        // "I/O error 6".
        return errnoValue;
    }
}

} // namespace dirvane::core
