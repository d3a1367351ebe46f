/*
 * Turns event codes and watch notices into short fixed text, so that a test can compare whole
 * expected lines instead of single fields. Both functions work from their argument alone and keep
 * no state. A value they have no name for is still printed in some form, which keeps a surprise
 * visible in a failed comparison.
 */
#pragma once

#include "watch/ShellTypes.h"

#include <string>

namespace dirvane::test {

// The kinds of change the folder tree's watches produce, for registrations of the tree alone.
inline constexpr uint32_t TreeKinds = watch::SHCNE_CREATE | watch::SHCNE_DELETE
    | watch::SHCNE_RENAMEITEM | watch::SHCNE_MKDIR | watch::SHCNE_RMDIR | watch::SHCNE_RENAMEFOLDER
    | watch::SHCNE_UPDATEITEM | watch::SHCNE_UPDATEDIR;

// The short name of a notification's code in the expected lines of the tables.
inline std::string codeName(uint32_t code)
{
    // The code is compared as a whole, not bit by bit: a mask of several kinds, such as TreeKinds,
    // equals none of the names and comes out as a decimal number.
    switch (code) {
    case watch::SHCNE_CREATE:
        return "CREATE";
    case watch::SHCNE_DELETE:
        return "DELETE";
    case watch::SHCNE_RENAMEITEM:
        return "RENAMEITEM";
    case watch::SHCNE_MKDIR:
        return "MKDIR";
    case watch::SHCNE_RMDIR:
        return "RMDIR";
    case watch::SHCNE_RENAMEFOLDER:
        return "RENAMEFOLDER";
    case watch::SHCNE_UPDATEITEM:
        return "UPDATEITEM";
    case watch::SHCNE_UPDATEDIR:
        return "UPDATEDIR";
    case watch::SHCNE_FREESPACE:
        return "FREESPACE";
    case watch::SHCNE_ASSOCCHANGED:
        return "ASSOCCHANGED";
    case watch::SHCNE_MEDIAINSERTED:
        return "MEDIAINSERTED";
    case watch::SHCNE_MEDIAREMOVED:
        return "MEDIAREMOVED";
    default:
        return std::to_string(code);
    }
}

// A notice about the watching in a short line for expected results: "gone (deleted) /w",
// "back /w", "not watched (permission denied) 2 /w/a", "caught up 3".
inline std::string noticeName(const watch::WatchNotice &n)
{
    using watch::NoticeCause;
    const std::string folder = n.folder.toStdString();
    std::string why;
    // The last four causes only set the reason and break, to share the line built after the
    // switch; the others return a finished line. There is no default, so a cause without a case
    // would also reach that line, with empty parentheses.
    switch (n.cause) {
    case NoticeCause::RootDeleted:
        return "gone (deleted) " + folder;
    case NoticeCause::RootMovedAway:
        return "gone (moved away) " + folder;
    case NoticeCause::RootUnmounted:
        return "gone (unmounted) " + folder;
    case NoticeCause::RootBack:
        return "back " + folder;
    case NoticeCause::CaughtUp:
        // A count of 0 reads "none", and a sinceNs that is not above 0 adds a remark: count 3 with
        // sinceNs 0 gives "caught up 3 (no time)".
        return "caught up " + (n.count ? std::to_string(n.count) : std::string("none"))
            + (n.sinceNs > 0 ? "" : " (no time)");
    case NoticeCause::NotShownBefore:
        return "not shown before " + std::to_string(n.count);
    case NoticeCause::PictureFirst:
        return "no earlier picture";
    case NoticeCause::PictureNoPlace:
        return "no place for a picture";
    case NoticeCause::PictureOtherSettings:
        return "picture of other settings " + folder;
    case NoticeCause::PictureNotWhole:
        return "picture not whole (" + n.detail.toStdString() + ") " + folder;
    case NoticeCause::PictureNotSaved:
        return "picture not saved (" + n.detail.toStdString() + ")";
    case NoticeCause::InotifyAsAsked:
        return "inotify (asked)";
    case NoticeCause::InotifyInstead:
        return "inotify instead (" + n.detail.toStdString() + ")";
    case NoticeCause::FanotifyAsAsked:
        return "fanotify (asked) " + folder;
    case NoticeCause::FanotifyByChoice:
        return "fanotify (auto) " + folder;
    case NoticeCause::WatchLimit:
        // A limit of 0 counts as not known and is spelled out; 8192 with count 3 on /w ends as
        // "not watched (watch limit 8192) 3 /w".
        why = "watch limit " + (n.watchLimit ? std::to_string(n.watchLimit) : "unknown");
        break;
    case NoticeCause::PermissionDenied:
        why = "permission denied";
        break;
    case NoticeCause::PathTooLong:
        why = "path too long";
        break;
    case NoticeCause::OtherError:
        why = "errno " + std::to_string(n.error);
        break;
    }
    return "not watched (" + why + ") " + std::to_string(n.count) + ' ' + folder;
}

} // namespace dirvane::test
