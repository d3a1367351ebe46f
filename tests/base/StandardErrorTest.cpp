#include "base/StandardError.h"

#include "base/Version.h"

#include <QList>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace dirvane::base;

namespace {

// Everything written to standard error while fn runs.
QByteArray standardErrorOf(const std::function<void()> &fn)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "no pipe";
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[1]);
    fn();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QByteArray all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        all.append(buffer, n);
    ::close(pipeFds[0]);
    return all;
}

} // namespace

TEST(StandardError, DiagnosticsStartWithTheProgramNameAndEndTheLine)
{
    EXPECT_EQ(standardErrorOf([] {
                  writeDiagnostic(QByteArrayLiteral("cannot watch /a: No space left"));
                  writeDiagnostic("cannot write /b");
                  writeErrorLine("Usage: x");
              }),
              QByteArray(ProgramName) + ": cannot watch /a: No space left\n" + ProgramName
                  + ": cannot write /b\nUsage: x\n");
}

// A descriptor left non-blocking by whoever started us fills up and refuses with EAGAIN: the
// writer waits for room instead of dropping the rest.
TEST(StandardError, WriteAllWaitsOnAFullNonBlockingDescriptor)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_EQ(::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK), 0);
    const QByteArray bytes(1 << 20, 'x');
    QByteArray received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            received.append(buffer, n);
    });
    EXPECT_TRUE(writeAll(pipeFds[1], bytes));
    ::close(pipeFds[1]);
    reader.join();
    ::close(pipeFds[0]);
    EXPECT_EQ(received.size(), bytes.size());
}

TEST(StandardError, WriteAllReportsADescriptorThatRefuses)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    // No reader: EPIPE (SIGPIPE ignored, as the run without a window does).
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(writeAll(pipeFds[1], "lost"));
    std::signal(SIGPIPE, previous);
    ::close(pipeFds[1]);
}

// systemd tells a service which stream is the journal by its device and inode; a descriptor sent
// elsewhere (a shell's redirection, a pipe of ours) must not get "<N>" prefixes.
TEST(StandardError, KnowsTheJournalByItsStreamsDeviceAndInode)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    struct stat st
    {
    };
    ASSERT_EQ(::fstat(fds[1], &st), 0);
    const QByteArray same = QByteArray::number(qulonglong(st.st_dev)) + ':'
        + QByteArray::number(qulonglong(st.st_ino));
    const QByteArray other = QByteArray::number(qulonglong(st.st_dev)) + ':'
        + QByteArray::number(qulonglong(st.st_ino) + 1);
    EXPECT_TRUE(isJournalStream(fds[1], same.constData()));
    EXPECT_FALSE(isJournalStream(fds[1], other.constData()));
    for (const char *malformed : {"", "12", ":34", "x:y", "12:"})
        EXPECT_FALSE(isJournalStream(fds[1], malformed)) << malformed;
    EXPECT_EQ(priorityPrefix(Priority::Error), "<3>");
    EXPECT_EQ(priorityPrefix(Priority::Warning), "<4>");
    EXPECT_EQ(priorityPrefix(Priority::Info), "<6>");
    ::close(fds[0]);
    ::close(fds[1]);
}

// Standard error is a pipe nobody reads for now (a pager that has shown its first screen):
// writeErrorLine goes through the queue and never waits, what exceeds the bound is dropped, the
// drop is said once, and when a reader comes the count of lost lines follows the lines kept.
TEST(StandardError, AQueueOnStandardErrorKeepsWriteErrorLineFromWaiting)
{
    std::signal(SIGPIPE, SIG_IGN);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[1]);
    const int pipeSize = ::fcntl(STDERR_FILENO, F_GETPIPE_SZ);
    const QByteArray text(99, 'e');
    const int total = 4 * pipeSize / int(text.size() + 1);
    QByteArray received;
    std::int64_t notWritten = -1;
    {
        StandardErrorQueue queue(STDERR_FILENO, std::size_t(pipeSize) / 2);
        // Without the queue, the first write beyond the pipe's size would wait for ever.
        for (int i = 0; i < total; ++i)
            writeErrorLine(text, Priority::Error);
        std::thread reader([&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
                received.append(buffer, n);
        });
        notWritten = queue.finish(std::chrono::seconds(30));
        // The queue is gone: standard error goes back where it was, and the reader sees its end.
        ::dup2(saved, STDERR_FILENO);
        reader.join();
    }
    ::close(saved);
    ::close(pipeFds[0]);

    const QList<QByteArray> lines = received.split('\n');
    const QByteArray notice = "Warning: Standard error is not read fast enough; messages are "
                              "dropped there while it lags (the log file and started programs "
                              "are not affected)";
    EXPECT_EQ(lines.count(notice), 1);
    ASSERT_GE(lines.size(), 2);
    const QByteArray count = lines[lines.size() - 2];
    ASSERT_TRUE(count.startsWith("Warning: Standard error lost ")) << count.toStdString();
    const qsizetype lost = count.split(' ')[4].toLongLong();
    EXPECT_GT(lost, 0);
    EXPECT_EQ(lines.count(text) + lost, total);
    EXPECT_EQ(notWritten, lost) << "a reader that came got everything kept";
}
