#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <memory>

namespace dirvane::base {

// Writes lines to a descriptor from a thread of its own, so that whoever reads it (a pager left
// open, a stopped pipeline, a slow collector) never holds up the caller. Lines wait in memory up
// to a bound; beyond it they are dropped and counted. A descriptor that refuses (closed reader)
// takes no further line.
class OutputQueue
{
public:
    // limitBytes: how much may wait unwritten before lines are dropped.
    OutputQueue(int fd, std::size_t limitBytes);
    // Does not wait: a writer blocked on a reader that never comes is left to the process's end.
    ~OutputQueue();
    OutputQueue(const OutputQueue &) = delete;
    OutputQueue &operator=(const OutputQueue &) = delete;

    enum class Push { Queued, Dropped, Refused };
    // Queues bytes (one or more whole lines). Dropped: the bound is reached; Refused: the
    // descriptor failed earlier (error() says why).
    Push push(QByteArray bytes);
    // Queues a word about the queue itself (lines dropped, how many were lost) even past the
    // bound: it would otherwise be lost with the lines it tells of. Refused as push is.
    Push pushPastBound(QByteArray bytes);

    // How many lines were dropped or refused so far.
    std::int64_t lost() const;

    // Waits up to timeout for everything queued to be written. Returns how many lines were not
    // written in the end: dropped, refused, or still waiting when the time ran out. Later
    // pushes are refused.
    std::int64_t finish(std::chrono::milliseconds timeout);

    // The errno of the write that failed, 0 while none has.
    int error() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace dirvane::base
