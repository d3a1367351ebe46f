#include "watch/linux/FanotifyRecordReader.h"

#include "watch/linux/TreeTranslator.h"

#include <algorithm>
#include <cstring>

namespace dirvane::watch::inotify {

bool TranslatorPicture::known(int number, std::string_view name)
{
    const uint32_t node = m_translator.nodeOfWatch(number);
    return node != NoFolder && m_translator.snapshot().find(node, name) >= 0;
}

bool TranslatorPicture::exists(int number, std::string_view name)
{
    const uint32_t node = m_translator.nodeOfWatch(number);
    if (node == NoFolder)
        return false;
    EntryStat stat;
    return m_host.stat(m_translator.snapshot().pathOf(node, name), stat);
}

QByteArray TranslatorPicture::pathOf(int number, std::string_view name)
{
    const uint32_t node = m_translator.nodeOfWatch(number);
    return node == NoFolder ? QByteArray() : m_translator.snapshot().pathOf(node, name);
}

bool TranslatorPicture::listedAfter(int number, std::string_view name)
{
    const uint32_t node = m_translator.nodeOfWatch(number);
    if (node == NoFolder)
        return false;
    const Snapshot &snapshot = m_translator.snapshot();
    const int index = snapshot.find(node, name);
    if (index < 0)
        return false;
    const QByteArray path = snapshot.pathOf(node, name);
    if (!m_host.madeBeforeWatch(number, path))
        return false;
    // What the listing found is still there: something moved over it since the listing would be
    // news the listing could not tell.
    const Entry &e = snapshot.folder(node).listing.entries[size_t(index)];
    EntryStat now;
    return m_host.stat(path, now) && now.ino == e.ino && now.kind == e.kind;
}

bool TranslatorPicture::placeOf(int number, int *parent, std::string *name)
{
    const uint32_t node = m_translator.nodeOfWatch(number);
    if (node == NoFolder || node == m_translator.rootNode())
        return false;
    const Snapshot &snapshot = m_translator.snapshot();
    const Folder &f = snapshot.folder(node);
    if (f.parent == NoFolder || f.detached)
        return false;
    const int parentWd = snapshot.folder(f.parent).wd;
    const qsizetype slash = f.path.lastIndexOf('/');
    if (parentWd < 0 || slash < 0)
        return false;
    *parent = parentWd;
    *name = f.path.mid(slash + 1).toStdString();
    return true;
}

namespace {

// A handle's bytes are mostly the same (the file system's id, the handle's length and type)
// but for the inode and generation words: a multiply and shift per word spreads those over
// the whole hash. Folded to 32 bits, which serve both as the table's index and as the check
// that passes most slots without comparing keys.
uint32_t keyHash(std::string_view key)
{
    constexpr uint64_t K = 0x9e3779b97f4a7c15ull;
    uint64_t h = uint64_t(key.size()) * K;
    size_t at = 0;
    for (; at + 8 <= key.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, key.data() + at, sizeof word);
        h = (h ^ word) * K;
        h ^= h >> 31;
    }
    if (at < key.size()) {
        uint64_t word = 0;
        std::memcpy(&word, key.data() + at, key.size() - at);
        h = (h ^ word) * K;
        h ^= h >> 31;
    }
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 29;
    return uint32_t(h ^ (h >> 32));
}

} // namespace

namespace {
uint8_t tagOf(uint32_t hash)
{
    return uint8_t(0x80 | (hash >> 25));
}
} // namespace

size_t FanotifyRecordReader::slotOf(std::string_view key, uint32_t hash) const
{
    const size_t mask = m_tags.size() - 1;
    const uint8_t tag = tagOf(hash);
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint8_t t = m_tags[slot];
        if (t == 0 || (t == tag && keyAt(m_byNumber[m_numbers[slot]]) == key))
            return slot;
    }
}

void FanotifyRecordReader::grow(size_t size)
{
    m_tags.assign(size, 0);
    m_numbers.assign(size, 0);
    const size_t mask = size - 1;
    for (size_t number = 1; number < m_byNumber.size(); ++number) {
        const Numbered &n = m_byNumber[number];
        if (n.length == 0)
            continue;
        size_t slot = n.hash & mask;
        while (m_tags[slot] != 0)
            slot = (slot + 1) & mask;
        m_tags[slot] = tagOf(n.hash);
        m_numbers[slot] = uint32_t(number);
    }
}

void FanotifyRecordReader::insertSlot(uint32_t number, uint32_t hash)
{
    if ((m_count + 1) * 2 > m_tags.size())
        grow(std::max<size_t>(64, m_tags.size() * 2));
    const size_t mask = m_tags.size() - 1;
    size_t slot = hash & mask;
    while (m_tags[slot] != 0)
        slot = (slot + 1) & mask;
    m_tags[slot] = tagOf(hash);
    m_numbers[slot] = number;
    ++m_count;
}

// Linear probing with backward-shift deletion keeps look-ups right without tombstones.
void FanotifyRecordReader::eraseSlot(size_t slot)
{
    const size_t mask = m_tags.size() - 1;
    size_t hole = slot;
    for (size_t next = (hole + 1) & mask; m_tags[next] != 0; next = (next + 1) & mask) {
        const size_t home = m_byNumber[m_numbers[next]].hash & mask;
        // Moved back into the hole unless its home lies cyclically in (hole, next].
        const bool stays
            = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!stays) {
            m_tags[hole] = m_tags[next];
            m_numbers[hole] = m_numbers[next];
            hole = next;
        }
    }
    m_tags[hole] = 0;
    m_numbers[hole] = 0;
    --m_count;
}

void FanotifyRecordReader::compactArena()
{
    std::string arena;
    arena.reserve(m_arena.size() - m_deadBytes);
    for (Numbered &n : m_byNumber) {
        if (n.length == 0)
            continue;
        const uint32_t offset = uint32_t(arena.size());
        arena.append(keyAt(n));
        n.offset = offset;
    }
    m_arena.swap(arena);
    m_deadBytes = 0;
}

int FanotifyRecordReader::add(std::string_view key, uint32_t inotifyMask, bool *added)
{
    if (added)
        *added = false;
    if (key.empty())
        return -1; // no record names a folder without a handle
    const uint32_t hash = keyHash(key);
    if (!m_tags.empty()) {
        const size_t slot = slotOf(key, hash);
        if (m_tags[slot] != 0) {
            m_byNumber[m_numbers[slot]].mask = inotifyMask;
            return int(m_numbers[slot]);
        }
    }
    while (size_t(m_next) < m_byNumber.size() && m_byNumber[size_t(m_next)].length != 0)
        ++m_next; // taken by assign()
    const int number = m_next++;
    if (m_byNumber.size() <= size_t(number))
        m_byNumber.resize(size_t(number) + 1);
    m_byNumber[size_t(number)]
        = Numbered {uint32_t(m_arena.size()), uint32_t(key.size()), hash, inotifyMask};
    m_arena.append(key);
    insertSlot(uint32_t(number), hash);
    if (added)
        *added = true;
    return number;
}

void FanotifyRecordReader::assign(std::string_view key, uint32_t inotifyMask, int number)
{
    if (number <= 0 || key.empty())
        return;
    if (keyOf(number) != key) {
        remove(number);
        remove(find(key)); // the key had another number: it has this one now
    } else {
        m_byNumber[size_t(number)].mask = inotifyMask;
        return;
    }
    if (m_byNumber.size() <= size_t(number))
        m_byNumber.resize(size_t(number) + 1);
    const uint32_t hash = keyHash(key);
    m_byNumber[size_t(number)]
        = Numbered {uint32_t(m_arena.size()), uint32_t(key.size()), hash, inotifyMask};
    m_arena.append(key);
    insertSlot(uint32_t(number), hash);
}

void FanotifyRecordReader::remove(int number)
{
    if (number <= 0 || size_t(number) >= m_byNumber.size()
        || m_byNumber[size_t(number)].length == 0)
        return;
    Numbered &n = m_byNumber[size_t(number)];
    const size_t mask = m_tags.size() - 1;
    size_t slot = n.hash & mask;
    while (m_tags[slot] == 0 || m_numbers[slot] != uint32_t(number))
        slot = (slot + 1) & mask;
    eraseSlot(slot);
    m_deadBytes += n.length;
    n = Numbered {};
    if (m_deadBytes > 4096 && m_deadBytes * 2 > m_arena.size())
        compactArena();
}

int FanotifyRecordReader::find(std::string_view key) const
{
    if (m_tags.empty() || key.empty())
        return -1;
    const size_t slot = slotOf(key, keyHash(key));
    return m_tags[slot] == 0 ? -1 : int(m_numbers[slot]);
}

uint32_t FanotifyRecordReader::mask(int number) const
{
    return number > 0 && size_t(number) < m_byNumber.size() ? m_byNumber[size_t(number)].mask : 0;
}

std::string_view FanotifyRecordReader::keyOf(int number) const
{
    if (number <= 0 || size_t(number) >= m_byNumber.size())
        return {};
    return keyAt(m_byNumber[size_t(number)]);
}

void FanotifyRecordReader::translate(const FanotifyRecord &record, FanotifyPicture &picture,
                                     const std::function<void(const InotifyRecord &)> &yield)
{
    const uint64_t bits = record.mask;
    if (bits & FAN_Q_OVERFLOW) {
        yield(InotifyRecord {-1, IN_Q_OVERFLOW, 0, {}});
        return;
    }
    const uint32_t folderFlag = (bits & FAN_ONDIR) ? IN_ISDIR : 0;
    if (bits & FAN_RENAME) {
        // The kernel never merges a rename with another record.
        const int from = record.from.present() ? find(record.from.key) : -1;
        const int to = record.to.present() ? find(record.to.key) : -1;
        const bool out = from >= 0 && (mask(from) & IN_MOVED_FROM);
        const bool in
            = to >= 0 && (mask(to) & IN_MOVED_TO) && !picture.listedAfter(to, record.to.name);
        if (!out && !in)
            return;
        if (++m_cookie == 0)
            ++m_cookie;
        if (out)
            yield(InotifyRecord {from, IN_MOVED_FROM | folderFlag, m_cookie, record.from.name});
        if (in)
            yield(InotifyRecord {to, IN_MOVED_TO | folderFlag, m_cookie, record.to.name});
        return;
    }
    const int number = find(record.place.key);
    if (number < 0)
        return; // outside the scope
    const uint32_t asked = mask(number);
    const std::string_view name = record.place.name;
    if (name.empty() || name == ".") {
        if (bits & FAN_ATTRIB) {
            int parent = -1;
            std::string entry;
            if (picture.placeOf(number, &parent, &entry)) {
                if (mask(parent) & IN_ATTRIB)
                    yield(InotifyRecord {parent, IN_ATTRIB | IN_ISDIR, 0, entry});
            } else if (asked & IN_ATTRIB) {
                yield(InotifyRecord {number, IN_ATTRIB | IN_ISDIR, 0, {}});
            }
        }
        if ((bits & FAN_MOVE_SELF) && (asked & IN_MOVE_SELF))
            yield(InotifyRecord {number, IN_MOVE_SELF | folderFlag, 0, {}});
        if ((bits & FAN_DELETE_SELF) && (asked & IN_DELETE_SELF))
            yield(InotifyRecord {number, IN_DELETE_SELF | folderFlag, 0, {}});
        return;
    }
    const auto one = [&](uint32_t bit) {
        if (asked & bit)
            yield(InotifyRecord {number, bit | folderFlag, 0, name});
    };
    const auto writes = [&] {
        if (bits & FAN_MODIFY)
            one(IN_MODIFY);
        if (bits & FAN_ATTRIB)
            one(IN_ATTRIB);
        if (bits & FAN_CLOSE_WRITE)
            one(IN_CLOSE_WRITE);
    };
    const bool created = bits & FAN_CREATE;
    const bool deleted = bits & FAN_DELETE;
    if (created && deleted) {
        // Made and removed, or removed and made again: the picture says whether it was there
        // before, the disk whether it is there now.
        if (picture.known(number, name)) {
            writes();
            one(IN_DELETE);
            if (picture.exists(number, name))
                one(IN_CREATE);
        } else {
            one(IN_CREATE);
            writes();
            one(IN_DELETE);
            if (picture.exists(number, name))
                one(IN_CREATE);
        }
    } else if (created) {
        one(IN_CREATE);
        writes();
    } else {
        writes();
        if (deleted)
            one(IN_DELETE);
    }
}

namespace {

std::string leavingKey(std::string_view key, std::string_view name)
{
    std::string joined;
    joined.reserve(key.size() + 1 + name.size());
    joined.append(key);
    joined += '/';
    joined.append(name);
    return joined;
}

} // namespace

void FanotifyRecordReader::lookAhead(const char *buffer, size_t length)
{
    m_leaving.clear();
    m_remadeAfter.clear();
    m_turning = 0;
    size_t index = 0;
    std::unordered_map<std::string, std::pair<std::string_view, std::string_view>> made;
    forEachFanotifyRecord(buffer, length, [&](const FanotifyRecord &record) {
        const uint64_t bits = record.mask;
        if (bits & FAN_ONDIR) {
            if ((bits & FAN_RENAME) && record.from.present())
                m_leaving[leavingKey(record.from.key, record.from.name)] = index;
            else if ((bits & FAN_DELETE) && record.place.present())
                m_leaving[leavingKey(record.place.key, record.place.name)] = index;
            // A creation that names the folder it made is never merged with that of another.
            if ((bits & FAN_CREATE) && record.place.present() && !record.target.present())
                made.emplace(leavingKey(record.place.key, record.place.name),
                             std::pair(record.place.key, record.place.name));
        }
        ++index;
    });
    // The kernel merges a record with an earlier one of the same kind about the same name that
    // is still queued, even with other records between them: "mkdir a; mv a b; mkdir a" comes
    // as one creation of a, before the move. After the last record that moves a folder made in
    // the read away, its name is looked at again (see appendRecords).
    for (const auto &[joined, place] : made) {
        const auto it = m_leaving.find(joined);
        if (it != m_leaving.end())
            m_remadeAfter[it->second].push_back(
                Remade {std::string(place.first), std::string(place.second)});
    }
}

bool FanotifyRecordReader::leavesLater(int number, std::string_view name) const
{
    if (m_leaving.empty())
        return false;
    const std::string_view key = keyOf(number);
    if (key.empty())
        return false;
    const auto it = m_leaving.find(leavingKey(key, name));
    return it != m_leaving.end() && it->second > m_turning;
}

void FanotifyRecordReader::appendRecords(const FanotifyRecord &record, FanotifyPicture &picture,
                                         std::string &out)
{
    translate(record, picture, [&](const InotifyRecord &r) {
        appendRecord(out, r.wd, r.mask, r.name, r.cookie);
    });
    // A folder of that name on the disk now may be one made again whose creation the kernel
    // merged into the first: told as made here, where its own record would have come (the
    // picture does not hold this record's own move yet, so it is not asked). When the kernel
    // did send that record, it comes later and finds the folder already known.
    if (m_remadeAfter.empty())
        return;
    const auto it = m_remadeAfter.find(m_turning);
    if (it == m_remadeAfter.end())
        return;
    for (const Remade &remade : it->second) {
        const int number = find(remade.parent);
        if (number >= 0 && (mask(number) & IN_CREATE) && picture.exists(number, remade.name))
            appendRecord(out, number, IN_CREATE | IN_ISDIR, remade.name, 0);
    }
}

} // namespace dirvane::watch::inotify
