#include "watch/linux/PictureKeeper.h"

#include "base/StandardError.h"
#include "watch/CatchUp.h"
#include "watch/PictureStore.h"
#include "watch/linux/Printable.h"
#include "watch/linux/SnapshotPicture.h"
#include "watch/linux/TreeTranslator.h"

#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>

namespace dirvane::watch::inotify {

namespace {
int64_t wallClockNs()
{
    timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t steadyMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

constexpr uint32_t TreeKinds = SHCNE_CREATE | SHCNE_DELETE | SHCNE_RENAMEITEM | SHCNE_MKDIR
    | SHCNE_RMDIR | SHCNE_RENAMEFOLDER | SHCNE_UPDATEITEM | SHCNE_UPDATEDIR;

uint32_t modeOf(const QByteArray &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    return uint32_t(st.st_mode);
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
                             uint32_t eventMask, int64_t saveEveryMs, bool acknowledged)
    : m_path(std::move(path))
    , m_root(std::move(root))
    , m_recursive(recursive)
    , m_filters(std::move(filters))
    , m_mask(eventMask)
    , m_saveEveryMs(saveEveryMs)
    , m_acknowledged(acknowledged)
    , m_run(std::random_device {}() | uint64_t(std::random_device {}()) << 32)
{
}

void PictureKeeper::handOver(std::vector<ChangeNotification> &batch, const QByteArray &rootPath)
{
    for (ChangeNotification &n : batch) {
        if (n.notice) {
            if (m_acknowledged)
                n.sequence = ++m_sequence;
            continue;
        }
        // The picture holds the mode it was told with: a change of it after this look is
        // either told next or found at the next start.
        if (n.eventCode == SHCNE_UPDATEDIR && n.list1 == rootPath)
            m_rootMode = modeOf(rootPath);
        if (!m_acknowledged)
            continue;
        n.sequence = ++m_sequence;
        if (n.eventCode & TreeKinds)
            m_journal.push_back(n);
    }
    forgetShown();
}

void PictureKeeper::acknowledge(uint64_t upTo)
{
    // Only ever forward: a late, lower number says nothing new.
    uint64_t was = m_shown.load();
    while (upTo > was)
        if (m_shown.compare_exchange_weak(was, upTo))
            break;
}

void PictureKeeper::forgetShown()
{
    const uint64_t shown = m_shown.load();
    while (!m_journal.empty() && m_journal.front().sequence <= shown)
        m_journal.pop_front();
}

void PictureKeeper::fillSettings(TreePicture &picture) const
{
    picture.root = m_root;
    picture.recursive = m_recursive;
    picture.filters = m_filters;
    picture.takenNs = wallClockNs();
    picture.rootMode = picture.rootGone ? 0 : m_rootMode;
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
    // Looked at after the watch was placed: a change from here on is told live.
    m_rootMode = now.rootGone ? 0 : modeOf(m_root);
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
        // A notice counting what follows, as far as the set-up asked for it, then each of
        // those in its order.
        const auto tellCounted = [&](NoticeCause cause,
                                     const std::vector<ChangeNotification> &changes) {
            size_t counted = 0;
            for (const ChangeNotification &n : changes)
                if (n.eventCode & m_mask)
                    ++counted;
            WatchNotice notice {cause, counted, m_root};
            notice.sinceNs = before.takenNs;
            translator.reportCaughtUp(
                ChangeNotification {0, std::nullopt, std::nullopt, 0, notice});
            for (ChangeNotification n : changes)
                if (n.eventCode & m_mask) {
                    n.sequence = 0;
                    translator.reportCaughtUp(n);
                }
        };
        // Told before the picture was taken but never shown: their changes are in it, so the
        // comparison below cannot find them. They come first, as they happened first.
        if (!before.journal.empty())
            tellCounted(NoticeCause::NotShownBefore, before.journal);
        // Only a real birth time tells a new file from a moved one: the time of the last status
        // change, which file systems without one offer, is changed by a move too.
        const CaughtUp caught = compareWithPicture(before, now, [](const QByteArray &path) {
            struct statx st;
            if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0
                || !(st.stx_mask & STATX_BTIME))
                return int64_t(-1);
            return int64_t(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
        });
        tellCounted(NoticeCause::CaughtUp, caught.changes);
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

bool PictureKeeper::write(TreePicture &picture, TreeTranslator &translator)
{
    m_dueAt = -1;
    if (m_path.isEmpty())
        return false;
    forgetShown();
    picture.journalRun = m_run;
    picture.journal.assign(m_journal.begin(), m_journal.end());
    QByteArray why;
    if (savePicture(m_path, picture, &why)) {
        m_failureTold = false;
        m_journalSaved = m_journal.empty() ? 0 : m_journal.back().sequence;
        // Shown soon after, most likely: saved again without them, so that a crash later does
        // not report them a second time.
        if (!m_journal.empty())
            m_dueAt = steadyMs() + m_saveEveryMs;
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
