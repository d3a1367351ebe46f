/*
 * Checks the sentences that watchNoticeText makes out of WatchNotice records. No watcher runs and
 * no folder is touched: the records are built by hand, so the paths in them need not exist. A
 * table pairs records with their full expected text, and one parameterized test compares each
 * pair. The notice about caught-up changes has a test of its own, because its text holds a
 * formatted time that a constant in the table could not give for every time zone and locale.
 */
#include "core/WatchNotices.h"

#include "core/TimeStamp.h"

#include <cerrno>
#include <gtest/gtest.h>

using dirvane::core::watchNoticeText;
using dirvane::watch::NoticeCause;
using dirvane::watch::WatchNotice;

namespace {

// One row of the table: a record and the exact sentence it must give. The comparison is for
// equality, so a changed comma or full stop in the wording fails the row.
struct WordingCase
{
    // Becomes the last part of the test's name, so GoogleTest needs it unique in the table and
    // made of letters, digits and underscores only.
    const char *name;
    WatchNotice notice;
    const char *text;
};

// The records are filled by position, so reordering the fields of WatchNotice would break these
// rows or change their meaning. In LimitWithItsValue, 2 gives "2 folders", ENOSPC is the error
// number and 8192 comes back as "is 8192 now"; LimitUnknown has 0 there and expects a sentence
// that quotes no current value. Counts of 1 and 2 both appear because the noun changes between
// "folder" and "folders".
const WordingCase WordingCases[] = {
    {"Deleted",
     {NoticeCause::RootDeleted, 0, "/r"},
     "The watched folder /r is gone (deleted); monitoring goes on and waits for a folder at that "
     "path."},
    {"MovedAway",
     {NoticeCause::RootMovedAway, 0, "/r"},
     "The watched folder /r is gone (moved where it cannot be followed); monitoring goes on and "
     "waits for a folder at that path."},
    {"Unmounted",
     {NoticeCause::RootUnmounted, 0, "/media/stick/w"},
     "The watched folder /media/stick/w is gone (its file system was unmounted); monitoring goes "
     "on and waits for a folder at that path."},
    {"Back",
     {NoticeCause::RootBack, 0, "/r"},
     "The watched folder /r is there again; watching resumes. What it holds now is not reported "
     "one by one."},
    {"OneDenied",
     {NoticeCause::PermissionDenied, 1, "/r/locked"},
     "Not watched (permission denied): 1 folder below the watched folder, the first /r/locked; "
     "changes inside are not reported."},
    {"TooLong",
     {NoticeCause::PathTooLong, 3, "/r/deep"},
     "Not watched (the path is too long): 3 folders below the watched folder, the first /r/deep; "
     "changes inside are not reported."},
    {"OtherErrorInItsOwnWords",
     {NoticeCause::OtherError, 2, "/r/x", EIO},
     "Not watched (input/output error): 2 folders below the watched folder, the first /r/x; "
     "changes inside are not reported."},
    {"LimitWithItsValue",
     {NoticeCause::WatchLimit, 2, "/r/a/b", ENOSPC, 8192},
     "Not watched (the user's limit of inotify watches is reached): 2 folders below the watched "
     "folder, the first /r/a/b; changes inside are not reported. fs.inotify.max_user_watches is "
     "8192 now; raise it, for example with 'sudo sysctl fs.inotify.max_user_watches=524288'."},
    {"LimitUnknown",
     {NoticeCause::WatchLimit, 1, "/r/a", ENOSPC, 0},
     "Not watched (the user's limit of inotify watches is reached): 1 folder below the watched "
     "folder, the first /r/a; changes inside are not reported. Raise fs.inotify.max_user_watches, "
     "for example with 'sudo sysctl fs.inotify.max_user_watches=524288'."},
    {"NotShownBeforeTheStop",
     {NoticeCause::NotShownBefore, 3, "/r"},
     "Changes made before monitoring stopped that were not reported then: 3."},
    {"CaughtUpNothing",
     {NoticeCause::PictureFirst},
     "No picture of the watched folder from an earlier run: changes made while not monitoring "
     "are reported from the next start on."},
    {"NoPlaceForAPicture",
     {NoticeCause::PictureNoPlace},
     "No folder to keep the picture of the watched folder in (neither XDG_STATE_HOME nor HOME is "
     "set): changes made while not monitoring are not reported."},
    {"PictureOfOtherSettings",
     {NoticeCause::PictureOtherSettings, 0, "/s/dirvane/p"},
     "The picture of the watched folder kept for catching up (/s/dirvane/p) was taken with other "
     "settings; changes made while not monitoring are not reported."},
    {"PictureNotWhole",
     {NoticeCause::PictureNotWhole, 0, "/s/dirvane/p", 0, 0, "cut short"},
     "The picture of the watched folder kept for catching up (/s/dirvane/p) does not read back "
     "whole (cut short); changes made while not monitoring are not reported."},
    {"PictureNotSaved",
     {NoticeCause::PictureNotSaved, 0, "/s/dirvane/p", 0, 0, "no space left on device"},
     "The picture of the watched folder for catching up cannot be saved (no space left on "
     "device); the next start compares with an older one, or with none."},
    {"InotifyAsAsked",
     {NoticeCause::InotifyAsAsked, 0, "/r"},
     "Changes are watched with inotify, one watch per folder, as the set-up asks "
     "(backend=inotify)."},
    {"InotifyInstead",
     {NoticeCause::InotifyInstead, 0, "/r", 0, 0,
      "fanotify needs CAP_SYS_ADMIN, which this process does not hold"},
     "Changes are watched with inotify, one watch per folder: fanotify cannot be used here "
     "(fanotify needs CAP_SYS_ADMIN, which this process does not hold)."},
    {"FanotifyAsAsked",
     {NoticeCause::FanotifyAsAsked, 0, "/srv/r"},
     "Changes are watched with fanotify: the whole file system of /srv/r is marked, no watch per "
     "folder (backend=fanotify)."},
    {"FanotifyByChoice",
     {NoticeCause::FanotifyByChoice, 0, "/srv/r"},
     "Changes are watched with fanotify: the whole file system of /srv/r is marked, no watch per "
     "folder (backend=auto, and this process may mark it)."},
    // A name cannot forge a line of its own, and one that is not UTF-8 reads back as itself.
    {"NamesEscaped",
     {NoticeCause::PermissionDenied, 1, "/r/x\ny\xff"},
     "Not watched (permission denied): 1 folder below the watched folder, the first "
     "/r/x\\ny\\xff; changes inside are not reported."},
};

class NoticeWording : public ::testing::TestWithParam<WordingCase>
{
};

TEST_P(NoticeWording, WordsTheRecord)
{
    // Both sides are compared by content as UTF-8 bytes, since one of them is a std::string; a
    // failure prints the two sentences in full.
    EXPECT_EQ(watchNoticeText(GetParam().notice).toStdString(), GetParam().text);
}

// Without this name function the rows would be numbered, and a failure would not say which wording
// broke.
INSTANTIATE_TEST_SUITE_P(Notices, NoticeWording, ::testing::ValuesIn(WordingCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The count of changes caught up and the moment of the picture, in the time stamps' own words.
TEST(NoticeWordingCaughtUp, SaysSinceWhenAndHowMany)
{
    const std::time_t taken = 1700000000;
    WatchNotice notice {NoticeCause::CaughtUp, 7, "/r"};
    // The record counts in nanoseconds and the formatter takes seconds. The cast comes first so
    // that the product, 1700000000000000000, is computed in 64 bits whatever the width of time_t.
    // The extra 5 ns must vanish: the expected text is made from the whole second.
    notice.sinceNs = int64_t(taken) * 1000000000 + 5;
    // Made with the formatter itself, so the test holds in any time zone or locale; it therefore
    // checks the sentence around the stamp, not the stamp's format.
    const std::string since = dirvane::core::formatTimeStamp(taken).toStdString();
    EXPECT_EQ(watchNoticeText(notice).toStdString(),
              "Changes made while not monitoring, since " + since + ": 7.");
    // The same record with only its count changed: zero is worded as "none", not as "0", and the
    // time is still given.
    notice.count = 0;
    EXPECT_EQ(watchNoticeText(notice).toStdString(),
              "Changes made while not monitoring, since " + since + ": none.");
}

} // namespace
