#include "base/OutputQueue.h"

#include "Files.h"

#include <QList>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using dirvane::base::OutputQueue;
using dirvane::test::readAvailable;
using namespace std::chrono_literals;

namespace {

struct Pipe
{
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
};

} // namespace

// Nobody reads: the pipe fills, pushes go on without waiting, what exceeds the bound is dropped
// and counted, and finish returns within its time with every line not written counted.
TEST(OutputQueue, AReaderThatDoesNotReadHoldsUpNobody)
{
    // As in the program: the writer left blocked may find the pipe closed under it.
    std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    const int pipeSize = ::fcntl(pipe.fds[1], F_GETPIPE_SZ);
    ASSERT_GT(pipeSize, 0);
    const QByteArray line = QByteArray(99, 'x') + '\n';
    const int total = 4 * pipeSize / int(line.size()) + 1000;
    int dropped = 0;
    {
        OutputQueue queue(pipe.fds[1], std::size_t(pipeSize));
        for (int i = 0; i < total; ++i)
            if (queue.push(line) == OutputQueue::Push::Dropped)
                ++dropped;
        EXPECT_GT(dropped, 0);
        const auto before = std::chrono::steady_clock::now();
        const std::int64_t lost = queue.finish(200ms);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "finish waits for the reader";
        const QByteArray read = readAvailable(pipe.fds[0]);
        // Every line either reached the pipe whole or is counted. The one the full pipe was
        // taking counts as lost, but may get through once the pipe is read.
        EXPECT_GE(read.count('\n') + lost, total) << "read " << read.size();
        EXPECT_LE(read.count('\n') + lost, total + 1) << "read " << read.size();
        EXPECT_EQ(queue.push(line), OutputQueue::Push::Refused);
    }
}

// A reader that keeps up gets every line, whole and in order.
TEST(OutputQueue, AReaderThatKeepsUpGetsEveryLineInOrder)
{
    Pipe pipe;
    QByteArray expected;
    for (int i = 0; i < 20000; ++i)
        expected += "line " + QByteArray::number(i) + '\n';
    QByteArray read;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while (read.size() < expected.size() && (n = ::read(pipe.fds[0], buffer, sizeof buffer)) > 0)
            read.append(buffer, n);
    });
    OutputQueue queue(pipe.fds[1], 1 << 20);
    for (const QByteArray &line : expected.split('\n')) {
        if (!line.isEmpty()) {
            EXPECT_EQ(queue.push(line + '\n'), OutputQueue::Push::Queued);
        }
    }
    EXPECT_EQ(queue.finish(30s), 0);
    reader.join();
    EXPECT_EQ(read, expected);
}

// A reader that went away: the failure is kept, later lines are refused and counted.
TEST(OutputQueue, AClosedReaderRefusesTheRest)
{
    std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    ::close(pipe.fds[0]);
    pipe.fds[0] = -1;
    OutputQueue queue(pipe.fds[1], 1 << 20);
    EXPECT_EQ(queue.push("first\n"), OutputQueue::Push::Queued);
    for (int i = 0; i < 1000 && queue.error() == 0; ++i)
        ::usleep(1000);
    EXPECT_EQ(queue.error(), EPIPE);
    EXPECT_EQ(queue.push("second\n"), OutputQueue::Push::Refused);
    EXPECT_EQ(queue.finish(1s), 2);
}
