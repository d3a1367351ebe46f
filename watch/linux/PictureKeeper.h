#pragma once

#include "watch/TreePicture.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

namespace dirvane::watch::inotify {

class TreeTranslator;

// The picture of one registration's tree kept on disk for the next start, and the catching up
// with the last one at this start. Everything runs on the reader thread, which owns the
// snapshot: the picture is always the tree as far as its changes were handed over, neither
// behind nor ahead of them, so nothing falls between a save and the next start's comparison.
class PictureKeeper
{
public:
    // A save every SaveEveryMs while changes come in.
    static constexpr int64_t SaveEveryMs = 60 * 1000;

    // acknowledged: the receiver tells what it has shown (acknowledge()); then each saved
    // picture carries the notifications handed over but not shown yet, and the next start
    // reports them first. Without it, whatever was handed over counts as told.
    PictureKeeper(QByteArray path, QByteArray root, bool recursive, QByteArray filters,
                  uint32_t eventMask, int64_t saveEveryMs = SaveEveryMs, bool acknowledged = false);

    // A batch is being handed over (rootPath: where the watched folder is now): numbered, and
    // its changes of the tree kept until they are acknowledged.
    void handOver(std::vector<ChangeNotification> &batch, const QByteArray &rootPath);
    // The receiver has shown every notification up to this number (from any thread).
    void acknowledge(uint64_t upTo);
    // The registration's run, as its pictures' journals name it.
    uint64_t run() const { return m_run; }
    // The last picture saved holds notifications not shown yet; the highest number among them.
    uint64_t journalSavedUpTo() const { return m_journalSaved; }

    // Right after the set-up's listing: compares it with the picture of the last run and queues
    // the notice and the changes in the translator. Without a whole picture the notice says so
    // and a first one is saved.
    void catchUp(TreeTranslator &translator);
    // Records came in: a save is due within SaveEveryMs.
    void changed(int64_t nowMs);
    // When a save is due, or -1.
    int64_t nextDeadline() const;
    // Saves when one is due (now is at or after the deadline, or a rescan ran since the last
    // save) and the translator holds no half-told move.
    void saveIfDue(TreeTranslator &translator, int64_t nowMs);
    // Saves now (monitoring stops; the translator has told all it holds).
    void save(TreeTranslator &translator);

private:
    void fillSettings(TreePicture &picture) const;
    bool write(TreePicture &picture, TreeTranslator &translator);
    void forgetShown();

    QByteArray m_path;
    QByteArray m_root;
    bool m_recursive;
    QByteArray m_filters;
    uint32_t m_mask;
    int64_t m_saveEveryMs;
    int64_t m_dueAt = -1;
    uint64_t m_rescansSaved = 0;
    bool m_failureTold = false;
    bool m_acknowledged;
    uint64_t m_run;
    uint64_t m_sequence = 0;
    std::atomic<uint64_t> m_shown {0};
    std::deque<ChangeNotification> m_journal;
    uint64_t m_journalSaved = 0;
    // The watched folder's mode as last reported (0: not known).
    uint32_t m_rootMode = 0;
};

} // namespace dirvane::watch::inotify
