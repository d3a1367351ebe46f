#include "watch/linux/PictureKeeper.h"

#include "base/StandardError.h"
#include "watch/CatchUp.h"
#include "watch/PictureStore.h"
#include "watch/linux/Printable.h"
#include "watch/linux/SnapshotPicture.h"
#include "watch/linux/TreeTranslator.h"

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace dirvane::watch::inotify {

namespace {
int64_t wallClockNs()
{
    timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}


// A notice about catching up, worded by whoever shows it.
ChangeNotification noticeOf(NoticeCause cause, const QByteArray &file = {},
                            const QByteArray &why = {})
{
    WatchNotice notice {cause, 0, file};
    notice.detail = why;
    return ChangeNotification {0, std::nullopt, std::nullopt, 0, notice};
}
} // namespace

PictureKeeper::PictureKeeper(QByteArray path, QByteArray root, bool recursive, QByteArray filters,
                             uint32_t eventMask, int64_t saveEveryMs)
    : m_path(std::move(path))
    , m_root(std::move(root))
    , m_recursive(recursive)
    , m_filters(std::move(filters))
    , m_mask(eventMask)
    , m_saveEveryMs(saveEveryMs)
{
}

void PictureKeeper::fillSettings(TreePicture &picture) const
{
    picture.root = m_root;
    picture.recursive = m_recursive;
    picture.filters = m_filters;
    picture.takenNs = wallClockNs();
}

void PictureKeeper::catchUp(TreeTranslator &translator)
{
    if (m_path.isEmpty()) {
        translator.reportCaughtUp(noticeOf(NoticeCause::PictureNoPlace));
        return;
    }
    std::vector<SnapshotPlace> places;
    TreePicture now;
    if (translator.gone())
        now.rootGone = true;
    else
        now = pictureOf(translator.snapshot(), translator.rootNode(), &places);
    fillSettings(now);
    m_rescansSaved = translator.rescans();

    removeStaleTemporaries(m_path);
    TreePicture before;
    QByteArray why;
    const PictureLoad load = loadPicture(m_path, &before, &why);
    if (load == PictureLoad::Whole
        && (before.root != m_root || before.recursive != m_recursive
            || before.filters != m_filters)) {
        before = TreePicture();
        translator.reportCaughtUp(noticeOf(NoticeCause::PictureOtherSettings, m_path));
    } else if (load == PictureLoad::NotWhole) {
        translator.reportCaughtUp(noticeOf(NoticeCause::PictureNotWhole, m_path, why));
    } else if (load == PictureLoad::Absent) {
        translator.reportCaughtUp(noticeOf(NoticeCause::PictureFirst));
    } else {
        // Only a real birth time tells a new file from a moved one: the time of the last status
        // change, which file systems without one offer, is changed by a move too.
        const CaughtUp caught = compareWithPicture(before, now, [](const QByteArray &path) {
            struct statx st;
            if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0
                || !(st.stx_mask & STATX_BTIME))
                return int64_t(-1);
            return int64_t(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
        });
        size_t told = 0;
        for (const ChangeNotification &n : caught.changes)
            if (n.eventCode & m_mask)
                ++told;
        WatchNotice caughtUp {NoticeCause::CaughtUp, told, m_root};
        caughtUp.sinceNs = before.takenNs;
        translator.reportCaughtUp(ChangeNotification {0, std::nullopt, std::nullopt, 0, caughtUp});
        for (const ChangeNotification &n : caught.changes)
            translator.reportCaughtUp(n);
        for (const uint32_t j : caught.reportedNew)
            if (j < places.size())
                translator.markAnnounced(places[j].first, places[j].second);
        // The last picture stays until the next save: what was just queued is not reported
        // yet, and a crash before it is would lose it with a new picture.
        return;
    }
    // A first picture, so that a crash from here on still has one to compare with.
    write(now, translator);
}

void PictureKeeper::changed(int64_t nowMs)
{
    if (m_dueAt < 0)
        m_dueAt = nowMs + m_saveEveryMs;
}

int64_t PictureKeeper::nextDeadline() const
{
    return m_dueAt;
}

void PictureKeeper::saveIfDue(TreeTranslator &translator, int64_t nowMs)
{
    const bool rescanned = translator.rescans() != m_rescansSaved;
    if (!rescanned && (m_dueAt < 0 || nowMs < m_dueAt))
        return;
    // Taken out of the snapshot and not told yet: saved now, it would be lost in a crash. The
    // move is settled within its wait.
    if (translator.movesPending()) {
        m_dueAt = nowMs + TreeTranslator::MoveWaitMs;
        return;
    }
    save(translator);
}

void PictureKeeper::save(TreeTranslator &translator)
{
    TreePicture picture;
    if (translator.gone()) {
        picture.rootGone = true;
    } else {
        // A file system mounted while watching is what its mount point shows.
        const auto mounted = translator.mountedOver();
        picture = pictureOf(translator.snapshot(), translator.rootNode(), nullptr, &mounted);
    }
    fillSettings(picture);
    m_rescansSaved = translator.rescans();
    write(picture, translator);
}

bool PictureKeeper::write(const TreePicture &picture, TreeTranslator &translator)
{
    m_dueAt = -1;
    if (m_path.isEmpty())
        return false;
    QByteArray why;
    if (savePicture(m_path, picture, &why)) {
        m_failureTold = false;
        return true;
    }
    // Said once until a save works again: a full disk would otherwise repeat it every minute.
    if (!m_failureTold) {
        m_failureTold = true;
        base::writeErrorLine("dirvane: the picture of " + printable(m_root)
                                 + " for catching up cannot be saved: " + printable(why),
                             base::Priority::Warning);
        translator.reportCaughtUp(noticeOf(NoticeCause::PictureNotSaved, m_path, why));
    }
    return false;
}

} // namespace dirvane::watch::inotify
