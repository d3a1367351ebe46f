/*
 * Turns a TreePicture into one self-contained array of bytes and back. encodePicture builds the
 * payload first, because the header in front of it states its length, and ends with a checksum
 * over both. decodePicture checks the frame and the checksum before it reads the payload through
 * Cursor, then rebuilds the tree with beginFolder and addItem. The two functions must go through
 * the fields in the same order, since nothing in the payload names a field. The links between
 * folders are not stored as numbers: they follow from the order in which listed folders appear.
 */
#include "watch/TreePicture.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cstring>

namespace dirvane::watch {

namespace {
constexpr char Magic[8] = {'D', 'V', 'P', 'I', 'C', 'T', '\r', '\n'};
// 8 bytes of magic, 4 of version and 8 of payload length make 20; with the 32 of the checksum, 52
// bytes surround the payload.
constexpr size_t HeaderSize = sizeof Magic + 4 + 8;
constexpr size_t ChecksumSize = 32;
constexpr auto ChecksumMethod = QCryptographicHash::Blake2b_256;

// Entry flags in the file: the kind in the low two bits.
constexpr uint8_t HasListing = 4;
constexpr uint8_t Dirty = 8;
// Bits of the settings byte, which is separate from the entries' bytes, so the values may overlap
// with the kinds there.
constexpr uint8_t RootGone = 1;
constexpr uint8_t Recursive = 2;
// Journal entries: which lists they carry.
constexpr uint8_t HasList1 = 1;
constexpr uint8_t HasList2 = 2;
constexpr uint32_t FirstVersion = 1;

// Lowest byte first whatever the machine's own order: 20 in four bytes becomes 14 00 00 00 (hex).
void putFixed(std::string &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char(uint8_t(value >> (8 * i))));
}

// Checks no bounds: the caller makes sure that many bytes are there. Each byte is widened before
// the shift, as shifting an int by 32 or more is undefined.
uint64_t getFixed(const uint8_t *at, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t(at[i]) << (8 * i);
    return value;
}

// Seven bits a byte, lowest first, with the high bit set on all but the last: 300 becomes AC 02
// (hex). Zero still takes one byte, and the largest value takes ten.
void putVar(std::string &out, uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(char(uint8_t(value) | 0x80));
        value >>= 7;
    }
    out.push_back(char(uint8_t(value)));
}

// Puts the sign in the lowest bit so that small negative numbers stay short in putVar: 0, -1, 1,
// -2 become 0, 1, 2, 3. Without it, -1 would take ten bytes.
uint64_t zigzag(int64_t v)
{
    return (uint64_t(v) << 1) ^ uint64_t(v >> 63);
}

int64_t unzigzag(uint64_t v)
{
    return int64_t(v >> 1) ^ -int64_t(v & 1);
}

void putBytes(std::string &out, std::string_view bytes)
{
    putVar(out, bytes.size());
    out.append(bytes);
}

// A bounded reader of the payload: any read past its end marks it broken, and every number that
// sizes something is checked against what is left before it is used.
class Cursor
{
public:
    // Holds pointers only: the buffer must outlive the cursor and the views that bytes() returns.
    Cursor(const uint8_t *at, size_t length)
        : m_at(at)
        , m_end(at + length)
    {
    }
    // Stays set once a read has failed, so a caller may read several fields and check once, before
    // it relies on them.
    bool broken() const { return m_broken; }
    bool atEnd() const { return m_at == m_end; }
    size_t left() const { return size_t(m_end - m_at); }

    // The 0 given at the end has no continuation bit, so var() stops there at once.
    uint8_t byte()
    {
        if (m_at == m_end) {
            m_broken = true;
            return 0;
        }
        return *m_at++;
    }
    uint64_t var()
    {
        uint64_t value = 0;
        // Shifts 0 to 63 allow ten bytes, enough for 64 bits; a tenth byte that still asks for
        // more marks the cursor broken.
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = byte();
            value |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return value;
        }
        m_broken = true;
        return 0;
    }
    std::string_view bytes(size_t length)
    {
        if (length > left()) {
            m_broken = true;
            return {};
        }
        const std::string_view view(reinterpret_cast<const char *>(m_at), length);
        m_at += length;
        return view;
    }

private:
    const uint8_t *m_at;
    const uint8_t *m_end;
    bool m_broken = false;
};
} // namespace

// The folder's entries start where the items end now, so they must all be added before the next
// folder is begun.
uint32_t TreePicture::beginFolder(uint32_t parentItem)
{
    PictureFolder f;
    f.first = uint32_t(items.size());
    f.parentItem = parentItem;
    folders.push_back(f);
    return uint32_t(folders.size() - 1);
}

// Needs a folder begun before it, as the item counts towards the last one. The name's place and
// length in facts are overwritten; a name over 255 bytes is cut, because its length is held in one
// byte.
uint32_t TreePicture::addItem(std::string_view name, const PictureItem &facts)
{
    PictureItem item = facts;
    item.nameOffset = uint32_t(names.size());
    item.nameLength = uint8_t(std::min<size_t>(name.size(), 255));
    names.append(name.substr(0, item.nameLength));
    items.push_back(item);
    ++folders.back().count;
    return uint32_t(items.size() - 1);
}

// Finds the first folder that starts after the item and steps back one. With folders starting at
// 0, 3, 3 and 5, item 3 gives folder 2: folder 1 is empty and is passed over.
uint32_t TreePicture::folderOf(uint32_t item) const
{
    const auto it
        = std::upper_bound(folders.begin(), folders.end(), item,
                           [](uint32_t i, const PictureFolder &f) { return i < f.first; });
    return uint32_t(it - folders.begin()) - 1;
}

QByteArray encodePicture(const TreePicture &picture)
{
    std::string payload;
    payload.reserve(picture.items.size() * 24 + picture.names.size() + 256);
    putBytes(payload, std::string_view(picture.root.constData(), size_t(picture.root.size())));
    putBytes(payload,
             std::string_view(picture.filters.constData(), size_t(picture.filters.size())));
    payload.push_back(
        char((picture.rootGone ? RootGone : 0) | (picture.recursive ? Recursive : 0)));
    putVar(payload, zigzag(picture.takenNs));
    putVar(payload, picture.folders.size());
    putVar(payload, picture.items.size());
    // Only the count is written: the reader gets each folder's start back from the number of items
    // read so far.
    for (const PictureFolder &f : picture.folders) {
        putVar(payload, f.count);
        for (uint32_t i = f.first; i < f.first + f.count; ++i) {
            const PictureItem &item = picture.items[i];
            uint8_t bits = uint8_t(item.kind);
            // The folder's index is left out, so listed folders must come in the same order as the
            // items that name them, or they would be linked wrongly when read back.
            if (item.folder != NoPictureFolder)
                bits |= HasListing;
            if (item.flags & PictureDirty)
                bits |= Dirty;
            payload.push_back(char(bits));
            payload.push_back(char(item.nameLength));
            payload.append(picture.name(item));
            putVar(payload, item.ino);
            putVar(payload, item.size);
            putVar(payload, zigzag(item.mtimeNs));
            putVar(payload, item.mode);
        }
    }
    putVar(payload, picture.rootMode);
    putVar(payload, picture.journalRun);
    putVar(payload, picture.journal.size());
    for (const ChangeNotification &n : picture.journal) {
        putVar(payload, n.sequence);
        putVar(payload, n.eventCode);
        payload.push_back(char((n.list1 ? HasList1 : 0) | (n.list2 ? HasList2 : 0)));
        for (const IdList *list : {&n.list1, &n.list2})
            if (*list)
                putBytes(payload, std::string_view((*list)->constData(), size_t((*list)->size())));
    }

    std::string file;
    file.reserve(HeaderSize + payload.size() + ChecksumSize);
    file.append(Magic, sizeof Magic);
    putFixed(file, PictureVersion, 4);
    putFixed(file, payload.size(), 8);
    file.append(payload);
    // The header is hashed too, so a changed version or length also shows.
    QCryptographicHash hash(ChecksumMethod);
    hash.addData(QByteArrayView(file.data(), qsizetype(file.size())));
    const QByteArray sum = hash.result();
    file.append(sum.constData(), size_t(sum.size()));
    return QByteArray(file.data(), qsizetype(file.size()));
}

PictureRead decodePicture(QByteArrayView bytes, TreePicture *out, QByteArray *why)
{
    *out = TreePicture();
    // Clears the picture again, since a refusal may come when part of it is already filled in.
    const auto refuse = [&](const char *reason) {
        *out = TreePicture();
        if (why)
            *why = reason;
        return PictureRead::NotWhole;
    };
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
    const size_t length = size_t(bytes.size());
    if (length < sizeof Magic || std::memcmp(data, Magic, sizeof Magic) != 0)
        return refuse("not a picture of a folder");
    if (length < HeaderSize)
        return refuse("cut short");
    const uint64_t version = getFixed(data + sizeof Magic, 4);
    if (version != PictureVersion && version != FirstVersion)
        return refuse("written by another version of Dirvane");
    const uint64_t payloadLength = getFixed(data + sizeof Magic + 4, 8);
    // The first test keeps the sum from wrapping: in a 40-byte file that states 2^64 - 12, 20 +
    // that + 32 would come to 40 and pass as the right length.
    if (payloadLength > length || HeaderSize + payloadLength + ChecksumSize > length)
        return refuse("cut short");
    if (HeaderSize + payloadLength + ChecksumSize != length)
        return refuse("longer than it says");
    QCryptographicHash hash(ChecksumMethod);
    hash.addData(bytes.first(qsizetype(HeaderSize + payloadLength)));
    if (hash.result() != bytes.last(ChecksumSize))
        return refuse("its checksum does not match");

    TreePicture &p = *out;
    Cursor c(data + HeaderSize, size_t(payloadLength));
    // A length beyond the end is limited by what is left, so this read or the next one marks the
    // cursor broken; the check after the counts catches it.
    const std::string_view root = c.bytes(size_t(std::min<uint64_t>(c.var(), c.left())));
    p.root = QByteArray(root.data(), qsizetype(root.size()));
    const std::string_view filters = c.bytes(size_t(std::min<uint64_t>(c.var(), c.left())));
    p.filters = QByteArray(filters.data(), qsizetype(filters.size()));
    const uint8_t settings = c.byte();
    p.rootGone = settings & RootGone;
    p.recursive = settings & Recursive;
    p.takenNs = unzigzag(c.var());
    const uint64_t folderCount = c.var();
    const uint64_t itemCount = c.var();
    // Every folder takes one byte at least and every item four: counts beyond that are lies.
    if (c.broken() || folderCount > c.left() || itemCount > c.left() / 4)
        return refuse("its content does not add up");
    p.folders.reserve(size_t(folderCount));
    p.items.reserve(size_t(itemCount));
    // Folders are given their index as their items are read, in the order they are written.
    uint64_t announcedFolders = folderCount == 0 ? 0 : 1;
    for (uint64_t f = 0; f < folderCount; ++f) {
        p.beginFolder(UINT32_MAX); // its parent is set once all are read
        const uint64_t count = c.var();
        // The subtraction cannot go below zero, because this same check keeps the items read
        // within itemCount.
        if (c.broken() || count > itemCount - p.items.size())
            return refuse("its content does not add up");
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t bits = c.byte();
            const uint8_t nameLength = c.byte();
            const std::string_view name = c.bytes(nameLength);
            PictureItem item;
            // Two bits give four values, and PictureKind has a member for each.
            item.kind = PictureKind(bits & 3);
            item.flags = (bits & Dirty) ? PictureDirty : 0;
            item.ino = c.var();
            item.size = c.var();
            item.mtimeNs = unzigzag(c.var());
            const uint64_t mode = c.var();
            item.mode = uint32_t(mode);
            // A name must be a single path component. The explicit length 2 matters: a plain
            // literal would end at its NUL, and only the slash would be looked for.
            if (c.broken() || name.empty() || mode > UINT32_MAX
                || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos
                || name == "." || name == "..")
                return refuse("its content does not add up");
            // Folder 0 has no item naming it, so numbering starts at 1. With three folders, the
            // first two listed items get 1 and 2, and a third is refused.
            if (bits & HasListing) {
                if (item.kind != PictureKind::Folder || announcedFolders >= folderCount)
                    return refuse("its content does not add up");
                item.folder = uint32_t(announcedFolders++);
            }
            p.addItem(name, item);
        }
    }
    if (c.broken() || announcedFolders != folderCount || p.items.size() != itemCount)
        return refuse("its content does not add up");
    // A version 1 payload ends here; rootMode stays 0 and the journal empty.
    if (version != FirstVersion) {
        const uint64_t rootMode = c.var();
        p.journalRun = c.var();
        const uint64_t journalCount = c.var();
        // Every entry takes three bytes at least.
        if (c.broken() || rootMode > UINT32_MAX || journalCount > c.left() / 3)
            return refuse("its content does not add up");
        p.rootMode = uint32_t(rootMode);
        p.journal.reserve(size_t(journalCount));
        for (uint64_t j = 0; j < journalCount; ++j) {
            ChangeNotification n;
            n.sequence = c.var();
            const uint64_t code = c.var();
            const uint8_t lists = c.byte();
            if (c.broken() || code > UINT32_MAX || code == 0 || (lists & ~(HasList1 | HasList2)))
                return refuse("its content does not add up");
            n.eventCode = uint32_t(code);
            for (const auto &[bit, list] : {std::pair {HasList1, &n.list1}, {HasList2, &n.list2}})
                if (lists & bit) {
                    // One more than what is left is allowed through on purpose: bytes() then fails
                    // here instead of taking a shortened path.
                    const std::string_view path
                        = c.bytes(size_t(std::min<uint64_t>(c.var(), c.left() + 1)));
                    if (c.broken() || path.empty() || path.find('\0') != std::string_view::npos)
                        return refuse("its content does not add up");
                    *list = QByteArray(path.data(), qsizetype(path.size()));
                }
            p.journal.push_back(std::move(n));
        }
    }
    if (c.broken() || !c.atEnd())
        return refuse("its content does not add up");
    // parentItem is not in the file, so it is filled in from the items. The counts checked above
    // mean that each folder but the first is named by exactly one item.
    for (uint32_t i = 0; i < p.items.size(); ++i)
        if (p.items[i].folder != NoPictureFolder)
            p.folders[p.items[i].folder].parentItem = i;
    // Each folder is announced by an item of an earlier folder, so the walk always ends.
    for (uint32_t f = 1; f < p.folders.size(); ++f)
        if (p.folderOf(p.folders[f].parentItem) >= f)
            return refuse("its content does not add up");
    return PictureRead::Whole;
}

} // namespace dirvane::watch
