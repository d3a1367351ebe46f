#include "base/OutputQueue.h"

#include "base/StandardError.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace dirvane::base {

struct OutputQueue::State
{
    int fd;
    std::size_t limit;
    std::mutex lock;
    std::condition_variable wake; // the writer: something to write, or closing
    std::condition_variable drained; // finish(): the queue is empty
    std::deque<QByteArray> waiting;
    std::size_t waitingBytes = 0;
    bool writing = false; // a line taken from the queue is being written
    bool closing = false;
    int error = 0;
    std::int64_t lost = 0; // dropped or refused lines

    static std::int64_t lineCount(const QByteArray &bytes)
    {
        const std::int64_t n = bytes.count('\n');
        return n > 0 ? n : 1;
    }

    Push push(QByteArray bytes, bool bounded);

    void run()
    {
        std::unique_lock guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return closing || !waiting.empty(); });
            if (waiting.empty())
                return;
            QByteArray bytes = std::move(waiting.front());
            waiting.pop_front();
            waitingBytes -= std::size_t(bytes.size());
            writing = true;
            guard.unlock();
            const bool written = writeAll(fd, bytes);
            const int why = errno;
            guard.lock();
            writing = false;
            if (!written) {
                error = why;
                // Nothing more will get through: the lines still waiting are lost too.
                lost += lineCount(bytes);
                for (const QByteArray &line : waiting)
                    lost += lineCount(line);
                waiting.clear();
                waitingBytes = 0;
            }
            if (waiting.empty())
                drained.notify_all();
            if (!written)
                return;
        }
    }
};

OutputQueue::OutputQueue(int fd, std::size_t limitBytes)
    : m_state(std::make_shared<State>())
{
    m_state->fd = fd;
    m_state->limit = limitBytes;
    // The thread holds the state, so it may outlive us while a write is blocked.
    std::thread([state = m_state] { state->run(); }).detach();
}

OutputQueue::~OutputQueue()
{
    std::lock_guard guard(m_state->lock);
    m_state->closing = true;
    m_state->wake.notify_all();
}

OutputQueue::Push OutputQueue::push(QByteArray bytes)
{
    return m_state->push(std::move(bytes), true);
}

OutputQueue::Push OutputQueue::pushPastBound(QByteArray bytes)
{
    return m_state->push(std::move(bytes), false);
}

std::int64_t OutputQueue::lost() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->lost;
}

OutputQueue::Push OutputQueue::State::push(QByteArray bytes, bool bounded)
{
    std::lock_guard guard(lock);
    if (error != 0 || closing) {
        lost += lineCount(bytes);
        return Push::Refused;
    }
    // One line is always taken, however long, so a reader that keeps up loses nothing.
    if (bounded && !waiting.empty() && waitingBytes + std::size_t(bytes.size()) > limit) {
        lost += lineCount(bytes);
        return Push::Dropped;
    }
    waitingBytes += std::size_t(bytes.size());
    waiting.push_back(std::move(bytes));
    wake.notify_one();
    return Push::Queued;
}

std::int64_t OutputQueue::finish(std::chrono::milliseconds timeout)
{
    State &s = *m_state;
    std::unique_lock guard(s.lock);
    s.closing = true;
    s.wake.notify_all();
    s.drained.wait_for(guard, timeout, [&] { return s.waiting.empty() && !s.writing; });
    // What is still waiting is given up: nothing goes out after the count is told.
    for (const QByteArray &line : s.waiting)
        s.lost += State::lineCount(line);
    s.waiting.clear();
    s.waitingBytes = 0;
    // The line the reader has not taken yet counts as lost, though it may still get through.
    return s.lost + (s.writing ? 1 : 0);
}

int OutputQueue::error() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->error;
}

} // namespace dirvane::base
