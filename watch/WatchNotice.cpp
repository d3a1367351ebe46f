/*
 * Sorts the errno of a failed watch into the cause a notice carries, and words the advice on
 * raising the limit.
 */
#include "watch/WatchNotice.h"

#include <cerrno>

namespace dirvane::watch {

NoticeCause unwatchedCause(int error)
{
    switch (error) {
    // inotify reports a used-up watch limit as ENOSPC, so this does not mean a full disk.
    case ENOSPC:
        return NoticeCause::WatchLimit;
    case EACCES:
    case EPERM:
        return NoticeCause::PermissionDenied;
    case ENAMETOOLONG:
        return NoticeCause::PathTooLong;
    default:
        return NoticeCause::OtherError;
    }
}

QByteArray watchLimitAdvice(uint64_t limit)
{
    if (limit == 0)
        return "Raise fs.inotify.max_user_watches, for example with "
               "'sudo sysctl fs.inotify.max_user_watches=524288'.";
    return "fs.inotify.max_user_watches is " + QByteArray::number(qulonglong(limit))
        + " now; raise it, for example with 'sudo sysctl fs.inotify.max_user_watches=524288'.";
}

} // namespace dirvane::watch
