/*
 * Turns a caught exception into one line of text for a replaceable display, or for stderr when
 * none is set. runGuarded passes whatever its function throws to HandleException, which rethrows
 * it to learn its type.
 */
#include "watch/Errors.h"

#include <cstdio>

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
    // Compares character codes: "gone" gains a full stop, while "gone." and "gone!" stay as they
    // are.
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
        // A null pointer shows nothing.
        return;
    } catch (const Exception &e) {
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
        std::fprintf(stderr, "Dirvane 2.3: %s\n", text.toLocal8Bit().constData());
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
