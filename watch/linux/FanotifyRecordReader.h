#pragma once

#include "watch/linux/FanotifyRecords.h"
#include "watch/linux/InotifyRecords.h"

#include <QByteArray>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dirvane::watch::inotify {

class TreeHost;
class TreeTranslator;

// What the reader asks of the translator's picture to put a fanotify record into the order the
// inotify records of the same change would have.
class FanotifyPicture
{
public:
    virtual ~FanotifyPicture() = default;
    // True when the picture holds an entry of that name in the folder of that number.
    virtual bool known(int number, std::string_view name) = 0;
    // True when an entry of that name is on the disk now.
    virtual bool exists(int number, std::string_view name) = 0;
    // The folder of that number as an entry of its parent: false for the watched folder itself
    // and for folders the picture does not place.
    virtual bool placeOf(int number, int *parent, std::string *name) = 0;
    // True when the record being turned was queued before the folder of that number had it,
    // and the listing of that folder found at that name what is there now: that listing has
    // already told what the record tells of the name.
    // The path of the entry of that name in the folder of that number; empty when the picture
    // does not place that folder.
    virtual QByteArray pathOf(int number, std::string_view name)
    {
        (void)number;
        (void)name;
        return {};
    }
    virtual bool listedAfter(int number, std::string_view name)
    {
        (void)number;
        (void)name;
        return false;
    }
};

// The picture of a translator and the disk behind its host.
class TranslatorPicture final : public FanotifyPicture
{
public:
    TranslatorPicture(const TreeTranslator &translator, TreeHost &host)
        : m_translator(translator)
        , m_host(host)
    {
    }
    bool known(int number, std::string_view name) override;
    bool exists(int number, std::string_view name) override;
    bool placeOf(int number, int *parent, std::string *name) override;
    bool listedAfter(int number, std::string_view name) override;
    QByteArray pathOf(int number, std::string_view name) override;

private:
    const TreeTranslator &m_translator;
    TreeHost &m_host;
};

// Turns fanotify records into the inotify records of the same changes, so that one translator
// serves both services. Each folder the translator watches gets a number of its own in a
// handle map instead of a kernel watch; a record whose folder has no number is from outside the
// scope and is dropped by one look-up of its handle, without a path being made.
//
// - A FAN_RENAME becomes a move out and a move in paired by a cookie of their own; one whose
//   other side is outside the scope is only the move out or only the move in. A move into a
//   folder whose listing came after the record and found the entry is only the move out, as
//   inotify, which had no watch there yet, would tell it: that listing told the arrival.
// - The kernel merges records of one process about one name. Their parts come out in the order
//   they can have happened: a creation before the writes, the writes before a deletion, and a
//   deletion and creation in the order the picture and the disk tell.
// - A record about a folder itself (the name ".") is one about the entry of its parent, as
//   inotify tells it, except for the watched folder and the follower's folders, whose own
//   records say that they moved or went.
// - FAN_Q_OVERFLOW is IN_Q_OVERFLOW.
// Only the bits the translator asked for a folder pass, as a kernel watch would filter them.
class FanotifyRecordReader
{
public:
    // Gives the folder with that key a number, or adds the mask to the number it has.
    // The mask replaces the one asked before, as a kernel watch placed again does. *added, when
    // given, says whether the number is new.
    int add(std::string_view key, uint32_t inotifyMask, bool *added = nullptr);
    // The same with a number chosen by the caller (a fake host whose numbers are its watch
    // descriptors).
    void assign(std::string_view key, uint32_t inotifyMask, int number);
    void remove(int number);
    // The number of the folder with that key, or -1.
    int find(std::string_view key) const;
    uint32_t mask(int number) const;
    // The key of a folder's number; empty when it has none.
    std::string_view keyOf(int number) const;
    size_t size() const { return m_count; }

    // Calls yield for each inotify record the fanotify record stands for.
    void translate(const FanotifyRecord &record, FanotifyPicture &picture,
                   const std::function<void(const InotifyRecord &)> &yield);

    // Appends, in the kernel's layout, the inotify records the fanotify record stands for: what
    // the translator's feed() takes. Records are turned one at a time, each after the one
    // before was fed, so that a folder the one before made known is known to it.
    void appendRecords(const FanotifyRecord &record, FanotifyPicture &picture, std::string &out);

    // Notes, before a read's records are turned one at a time, which folders a record of that
    // read moves away or removes (by its parent's handle and its name, so that a parent made
    // earlier in the same read counts once it has a number). Then turning() tells which record
    // is being turned, and leavesLater() answers the translator's question about the records
    // after it: what the translator sees itself when a whole inotify read is fed at once.
    void lookAhead(const char *buffer, size_t length);
    void turning(size_t index) { m_turning = index; }
    bool leavesLater(int number, std::string_view name) const;

private:
    // The handle map, for the set-up of a large tree and the look-up of every record of a
    // marked file system: the keys' bytes in one arena, a table of numbers by the keys' hashes
    // (open addressing), and the arena's place, the hash and the mask of each number, by
    // number. No allocation per folder. Each slot has a byte of its own in an array apart (0:
    // empty, else 7 bits of the hash), small enough to stay in the cache: a key not in the map,
    // as every folder of a first listing is, is told by that array alone, without the numbers
    // or the arena.
    struct Numbered
    {
        uint32_t offset = 0;
        uint32_t length = 0; // 0: the number is not in use
        uint32_t hash = 0;
        uint32_t mask = 0;
    };
    std::string m_arena;
    size_t m_deadBytes = 0; // of removed keys, until the arena is compacted
    std::vector<Numbered> m_byNumber;
    std::vector<uint8_t> m_tags; // a power of two, at most half full
    std::vector<uint32_t> m_numbers; // the number in each slot of m_tags
    size_t m_count = 0;
    // The slot holding the key, or the empty one where it would go.
    size_t slotOf(std::string_view key, uint32_t hash) const;
    void grow(size_t size);
    void insertSlot(uint32_t number, uint32_t hash);
    void eraseSlot(size_t slot);
    void compactArena();
    std::string_view keyAt(const Numbered &n) const
    {
        return {m_arena.data() + n.offset, n.length};
    }
    // Parent's key and name of the folders leaving in the read being turned, with the index of
    // the last record that moves or removes each.
    std::unordered_map<std::string, size_t> m_leaving;
    // The folders made in the read before the last record that moves or removes them, with the
    // index of that record and the parent's key and the name.
    struct Remade
    {
        std::string parent;
        std::string name;
    };
    std::unordered_map<size_t, std::vector<Remade>> m_remadeAfter;
    size_t m_turning = 0;
    int m_next = 1;
    uint32_t m_cookie = 0;
};

} // namespace dirvane::watch::inotify
