#include "watch/linux/FanotifyRecordReader.h"

#include "watch/linux/TreeTranslator.h"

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

int FanotifyRecordReader::add(const std::string &key, uint32_t inotifyMask)
{
    if (const auto it = m_byKey.find(key); it != m_byKey.end()) {
        m_byNumber[it->second].mask = inotifyMask;
        return it->second;
    }
    const int number = m_next++;
    m_byKey.emplace(key, number);
    m_byNumber.emplace(number, Entry {key, inotifyMask});
    return number;
}

void FanotifyRecordReader::assign(const std::string &key, uint32_t inotifyMask, int number)
{
    if (const auto it = m_byNumber.find(number); it != m_byNumber.end() && it->second.key != key)
        remove(number);
    m_byKey[key] = number;
    m_byNumber[number] = Entry {key, inotifyMask};
}

void FanotifyRecordReader::remove(int number)
{
    const auto it = m_byNumber.find(number);
    if (it == m_byNumber.end())
        return;
    m_byKey.erase(it->second.key);
    m_byNumber.erase(it);
}

int FanotifyRecordReader::find(std::string_view key) const
{
    const auto it = m_byKey.find(key);
    return it == m_byKey.end() ? -1 : it->second;
}

uint32_t FanotifyRecordReader::mask(int number) const
{
    const auto it = m_byNumber.find(number);
    return it == m_byNumber.end() ? 0 : it->second.mask;
}

const std::string &FanotifyRecordReader::keyOf(int number) const
{
    static const std::string none;
    const auto it = m_byNumber.find(number);
    return it == m_byNumber.end() ? none : it->second.key;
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
        const bool in = to >= 0 && (mask(to) & IN_MOVED_TO);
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
            if ((bits & FAN_CREATE) && record.place.present())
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
    const std::string &key = keyOf(number);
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
