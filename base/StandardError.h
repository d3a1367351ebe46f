#pragma once

#include "base/Journal.h"
#include "base/OutputQueue.h"

#include <QByteArray>
#include <QByteArrayView>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace dirvane::base {

// Writes all of bytes to fd, waiting on a descriptor left non-blocking and going on after a
// signal; false when the descriptor refuses (closed reader, full disk).
bool writeAll(int fd, QByteArrayView bytes);

// One line on standard error in a single write, so that lines of several threads never mix. When
// standard error is the journal, the line carries its priority. While a StandardErrorQueue on
// standard error lives, the line goes out through it and this never waits.
void writeErrorLine(QByteArrayView line, Priority priority = Priority::Error);

// A diagnostic on standard error: the program's name, ": ", then text. For failures the user
// cannot act on in the window (a watch the kernel refuses, a file that cannot be written); what
// the user would see in a message box goes there as the box's title and text instead.
void writeDiagnostic(QByteArrayView text, Priority priority = Priority::Warning);

// Standard error written from a thread of its own, for the run without a window: a reader who
// does not keep up (a pager reading standard output and error from one pipe, a stopped pipeline)
// must not hold up the monitor through a message any more than through the live log. Lines wait
// up to a bound, then are dropped: the first drop is said once, and finish() says how many were
// lost. Those two words go past the bound, or they would be lost with what they tell of.
class StandardErrorQueue
{
public:
    // A queue on STDERR_FILENO also takes writeErrorLine's lines, so that all of them keep their
    // order, until it is gone.
    StandardErrorQueue(int fd, std::size_t limitBytes);
    // Does not wait; later writeErrorLine lines are written directly again.
    ~StandardErrorQueue();
    StandardErrorQueue(const StandardErrorQueue &) = delete;
    StandardErrorQueue &operator=(const StandardErrorQueue &) = delete;

    // Whole lines, each ending in '\n', priority prefixes included where fd is the journal.
    // Never waits; may be called from any thread.
    void write(QByteArray lines);

    // Says how many lines were lost, if any, then waits up to timeout for everything to be
    // written. Returns the lines not written in the end; later lines are dropped uncounted, so
    // that nothing is left to hold up the program's end.
    std::int64_t finish(std::chrono::milliseconds timeout);

private:
    QByteArray ownLine(const QByteArray &text) const;

    bool m_journal;
    OutputQueue m_queue;
    std::atomic<bool> m_dropSaid = false;
};

} // namespace dirvane::base
