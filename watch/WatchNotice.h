#pragma once

#include <QByteArray>
#include <cstdint>

namespace dirvane::watch {

// What a notice about the watching itself tells: why folders below the watched one are not
// watched, what became of the watched folder, or how catching up with the time not watched went.
enum class NoticeCause {
    // Folders below the watched one that cannot be watched, by the failure's kind.
    WatchLimit, // the user's limit of inotify watches is reached
    PermissionDenied,
    PathTooLong,
    OtherError, // any other failure: its errno value is in WatchNotice::error
    // The watched folder is gone and monitoring waits for a folder at its path.
    RootDeleted,
    RootMovedAway, // moved where it cannot be followed
    RootUnmounted, // its file system was unmounted
    // A folder is at the watched folder's path again and watching resumes.
    RootBack,
    // Catching up with what changed while not monitoring: the changes found (count) since the
    // picture was taken (sinceNs), reported right after this notice.
    CaughtUp,
    // Changes found while monitoring (count) that had not been reported yet when it stopped (the
    // window closed, a crash): reported right after this notice, before CaughtUp.
    NotShownBefore,
    // Nothing to catch up with: no picture from an earlier run, so the first one is taken now.
    PictureFirst,
    // No folder to keep pictures in (neither XDG_STATE_HOME nor HOME is set).
    PictureNoPlace,
    // The picture (folder: its file) was taken with other settings.
    PictureOtherSettings,
    // The picture (folder: its file) does not read back whole; detail says why.
    PictureNotWhole,
    // The picture cannot be saved; detail says why.
    PictureNotSaved,
    // The first line of a registration of the tree: which kernel interface watches (folder: the
    // watched folder) and why.
    InotifyAsAsked,     // backend=inotify
    InotifyInstead,     // backend=auto, and fanotify cannot be used: detail says why
    FanotifyAsAsked,    // backend=fanotify
    FanotifyByChoice,   // backend=auto, and this process may mark the file system
};

// True for the notices that say which kernel interface watches.
constexpr bool isBackendNotice(NoticeCause cause)
{
    return cause == NoticeCause::InotifyAsAsked || cause == NoticeCause::InotifyInstead
        || cause == NoticeCause::FanotifyAsAsked || cause == NoticeCause::FanotifyByChoice;
}

// A notice as the change service hands it on: data, worded for the user by whoever shows it.
struct WatchNotice
{
    NoticeCause cause = NoticeCause::OtherError;
    // The folders not watched for this cause so far; 0 for the watched folder's notices.
    uint64_t count = 0;
    // The first folder not watched, or the watched folder, as the file system spells it.
    QByteArray folder {};
    // OtherError: the errno value of the failure.
    int error = 0;
    // WatchLimit: the limit (fs.inotify.max_user_watches) when the notice was made; 0 if it could
    // not be read.
    uint64_t watchLimit = 0;
    // PictureNotWhole, PictureNotSaved, InotifyInstead: why, in the service's words.
    QByteArray detail {};
    // CaughtUp: when the picture compared with was taken (the wall clock, in ns).
    int64_t sinceNs = 0;

    bool operator==(const WatchNotice &) const = default;
};

// The cause of folders that cannot be watched, from the errno value of the failure.
NoticeCause unwatchedCause(int error);

// How to raise the watch limit, with the limit in force when known (0: not known); one sentence.
QByteArray watchLimitAdvice(uint64_t limit);

} // namespace dirvane::watch
