/*
 * Turns a caught exception into text and passes it to one replaceable display, or to standard
 * error while none is set. runGuarded wraps a call so that whatever it throws takes this path.
 */
#include "base/Errors.h"

#include "base/StandardError.h"
#include "base/Version.h"

namespace dirvane {

namespace {
ErrorDisplay &display()
{
    static ErrorDisplay d;
    return d;
}
} // namespace

void setErrorDisplay(ErrorDisplay d)
{
    display() = std::move(d);
}

QString errorDisplayText(const QString &message)
{
    // Compares character codes: "Disk full" and "code 5" gain a full stop, while text ending in
    // "." or ")" stays as it is.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void HandleException(std::exception_ptr error)
{
    QString message;
    try {
        if (error)
            std::rethrow_exception(error);
        return;
    } catch (const Exception &e) {
        // Caught ahead of its base class to use the stored text directly, without a trip through
        // the local encoding.
        message = e.Message();
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    const QString text = errorDisplayText(message);
    if (display())
        display()(text);
    else
        // Without a window the error box is its title and text on standard error.
        base::writeErrorLine(
            (QLatin1String(base::ApplicationTitle) + QStringLiteral(": ") + text).toLocal8Bit());
}

bool runGuarded(const std::function<void()> &fn)
{
    try {
        fn();
        return true;
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

} // namespace dirvane
