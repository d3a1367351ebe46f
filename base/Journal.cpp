/*
 * Decides whether a descriptor is the journal's stream by comparing its device and inode with the
 * pair named in the environment, and builds the priority prefix for a line.
 */
#include "base/Journal.h"

#include <cstdlib>
#include <sys/stat.h>

namespace dirvane::base {

bool isJournalStream(int fd, const char *environmentValue)
{
    const char *value = environmentValue ? environmentValue : std::getenv("JOURNAL_STREAM");
    if (!value || !*value)
        return false;
    const QByteArray text(value);
    const qsizetype colon = text.indexOf(':');
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = text.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = text.mid(colon + 1).toULongLong(&inodeOk);
    struct stat st
    {
    };
    // Inode numbers repeat across devices, so both must match: "8:1234" needs device 8 and inode
    // 1234.
    return deviceOk && inodeOk && ::fstat(fd, &st) == 0 && qulonglong(st.st_dev) == device
        && qulonglong(st.st_ino) == inode;
}

QByteArray priorityPrefix(Priority priority)
{
    return '<' + QByteArray::number(int(priority)) + '>';
}

} // namespace dirvane::base
