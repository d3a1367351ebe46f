#pragma once

#include <QByteArray>

namespace dirvane::base {

// A line's syslog priority. On a stream that the journal reads, a line that starts with "<N>" is
// filed with priority N, so `journalctl -p warning` finds refusals and notices.
enum class Priority {
    Error = 3, // errors and refusals
    Warning = 4, // notices: a folder that cannot be watched, an action that cannot be taken
    Info = 6, // events, settings lines, information
};

// Whether fd writes to the journal: systemd names the stream it gives a service in
// JOURNAL_STREAM ("device:inode"), and fd is still that stream (a shell in between may have sent
// it elsewhere). environmentValue: JOURNAL_STREAM's value, for tests; null reads the environment.
bool isJournalStream(int fd, const char *environmentValue = nullptr);

// The prefix that gives a line its priority on a journal stream: "<3>", "<4>" or "<6>".
QByteArray priorityPrefix(Priority priority);

} // namespace dirvane::base
