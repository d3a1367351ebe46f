/*
 * Turns a notice about the watching itself into the English text that the live log shows. One
 * switch on the cause picks the text: most cases return it finished, while the causes for folders
 * that could not be watched leave the switch and share the line built after it. Two helpers supply
 * the reason put in parentheses, one for a folder not watched and one for a watched folder that is
 * gone. Folder names and details pass through the escaping before they join the text, and nothing
 * is kept between calls.
 */
#include "core/WatchNotices.h"

#include "base/Escape.h"
#include "core/TimeStamp.h"

#include <cstring>

namespace dirvane::core {

using watch::NoticeCause;

namespace {

QString folderName(const watch::WatchNotice &notice)
{
    return base::escapeName(QByteArrayView(notice.folder));
}

// Called just for the four causes that break out of the switch in watchNoticeText(), so the
// default here means OtherError.
QString unwatchedWords(const watch::WatchNotice &notice)
{
    switch (notice.cause) {
    case NoticeCause::WatchLimit:
        return QStringLiteral("the user's limit of inotify watches is reached");
    case NoticeCause::PermissionDenied:
        return QStringLiteral("permission denied");
    case NoticeCause::PathTooLong:
        return QStringLiteral("the path is too long");
    default:
        // The C library words its messages in the locale's encoding, hence the local 8-bit
        // conversion. Lower case fits the middle of a sentence: ENOENT's "No such file or
        // directory" becomes "no such file or directory".
        return QString::fromLocal8Bit(std::strerror(notice.error)).toLower();
    }
}

// The caller passes one of three causes, so the default stands for RootUnmounted. A further cause
// grouped with them there needs its own case here, or it would be told as an unmount.
QString goneWords(NoticeCause cause)
{
    switch (cause) {
    case NoticeCause::RootDeleted:
        return QStringLiteral("deleted");
    case NoticeCause::RootMovedAway:
        return QStringLiteral("moved where it cannot be followed");
    default:
        return QStringLiteral("its file system was unmounted");
    }
}

} // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new cause. Without a case, such a cause would drop through to the "Not watched" line.
QString watchNoticeText(const watch::WatchNotice &notice)
{
    switch (notice.cause) {
    case NoticeCause::RootDeleted:
    case NoticeCause::RootMovedAway:
    case NoticeCause::RootUnmounted:
        return QStringLiteral("The watched folder ") + folderName(notice)
            + QStringLiteral(" is gone (") + goneWords(notice.cause)
            + QStringLiteral("); monitoring goes on and waits for a folder at that path.");
    case NoticeCause::RootBack:
        return QStringLiteral("The watched folder ") + folderName(notice)
            + QStringLiteral(" is there again; watching resumes. What it holds now is not "
                             "reported one by one.");
    case NoticeCause::CaughtUp:
        // Nanoseconds become whole seconds and the fraction is dropped: 1700000000999999999 gives
        // 1700000000.
        return QStringLiteral("Changes made while not monitoring, since ")
            + formatTimeStamp(std::time_t(notice.sinceNs / 1000000000)) + QStringLiteral(": ")
            + (notice.count == 0 ? QStringLiteral("none") : QString::number(qulonglong(notice.count)))
            + QLatin1Char('.');
    case NoticeCause::NotShownBefore:
        return QStringLiteral("Changes made before monitoring stopped that were not reported "
                              "then: ")
            + QString::number(qulonglong(notice.count)) + QLatin1Char('.');
    case NoticeCause::PictureFirst:
        return QStringLiteral("No picture of the watched folder from an earlier run: changes made "
                              "while not monitoring are reported from the next start on.");
    case NoticeCause::PictureNoPlace:
        return QStringLiteral("No folder to keep the picture of the watched folder in (neither "
                              "XDG_STATE_HOME nor HOME is set): changes made while not monitoring "
                              "are not reported.");
    case NoticeCause::PictureOtherSettings:
        return QStringLiteral("The picture of the watched folder kept for catching up (")
            + folderName(notice)
            + QStringLiteral(") was taken with other settings; changes made while not monitoring "
                             "are not reported.");
    case NoticeCause::PictureNotWhole:
        return QStringLiteral("The picture of the watched folder kept for catching up (")
            + folderName(notice) + QStringLiteral(") does not read back whole (")
            + base::escapeName(QByteArrayView(notice.detail))
            + QStringLiteral("); changes made while not monitoring are not reported.");
    case NoticeCause::PictureNotSaved:
        return QStringLiteral("The picture of the watched folder for catching up cannot be saved (")
            + base::escapeName(QByteArrayView(notice.detail))
            + QStringLiteral("); the next start compares with an older one, or with none.");
    case NoticeCause::InotifyAsAsked:
        return QStringLiteral("Changes are watched with inotify, one watch per folder, as the "
                              "set-up asks (backend=inotify).");
    case NoticeCause::InotifyInstead:
        return QStringLiteral("Changes are watched with inotify, one watch per folder: fanotify "
                              "cannot be used here (")
            + base::escapeName(QByteArrayView(notice.detail)) + QStringLiteral(").");
    case NoticeCause::FanotifyAsAsked:
    case NoticeCause::FanotifyByChoice:
        // Both causes share this sentence and differ in the parenthesis alone. The conditional
        // needs its own brackets because + binds tighter than ?:.
        return QStringLiteral("Changes are watched with fanotify: the whole file system of ")
            + folderName(notice) + QStringLiteral(" is marked, no watch per folder (")
            + (notice.cause == NoticeCause::FanotifyAsAsked
                   ? QStringLiteral("backend=fanotify")
                   : QStringLiteral("backend=auto, and this process may mark it"))
            + QStringLiteral(").");
    case NoticeCause::WatchLimit:
    case NoticeCause::PermissionDenied:
    case NoticeCause::PathTooLong:
    case NoticeCause::OtherError:
        break;
    }
    // One notice covers a whole group of folders but names just the first: a count of 3 reads "3
    // folders below the watched folder, the first ...", a count of 1 "1 folder".
    QString line = QStringLiteral("Not watched (") + unwatchedWords(notice) + QStringLiteral("): ")
        + QString::number(qulonglong(notice.count))
        + (notice.count == 1 ? QStringLiteral(" folder") : QStringLiteral(" folders"))
        + QStringLiteral(" below the watched folder, the first ") + folderName(notice)
        + QStringLiteral("; changes inside are not reported.");
    // The limit matters for this cause alone; the advice follows the finished sentence after a
    // blank.
    if (notice.cause == NoticeCause::WatchLimit)
        line += QLatin1Char(' ') + QString::fromUtf8(watch::watchLimitAdvice(notice.watchLimit));
    return line;
}

} // namespace dirvane::core
