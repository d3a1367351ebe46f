#pragma once

#include "watch/TreePicture.h"

#include <QByteArray>
#include <cstdint>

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

    PictureKeeper(QByteArray path, QByteArray root, bool recursive, QByteArray filters,
                  uint32_t eventMask, int64_t saveEveryMs = SaveEveryMs);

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
    bool write(const TreePicture &picture, TreeTranslator &translator);

    QByteArray m_path;
    QByteArray m_root;
    bool m_recursive;
    QByteArray m_filters;
    uint32_t m_mask;
    int64_t m_saveEveryMs;
    int64_t m_dueAt = -1;
    uint64_t m_rescansSaved = 0;
    bool m_failureTold = false;
};

} // namespace dirvane::watch::inotify
