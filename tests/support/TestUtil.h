#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <functional>
#include <system_error>

namespace dirvane::test {

// Processes events until the condition holds or the deadline passes; never a bare sleep.
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// A temporary folder removed with everything in it, also names that are not valid in the
// locale's charset: QTemporaryDir leaves those, and the folder, behind.
class ScratchDir : public QTemporaryDir
{
public:
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(QFile::encodeName(path()).toStdString(), ignored);
    }
};

} // namespace dirvane::test
