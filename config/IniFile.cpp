#include "config/IniFile.h"

#include "base/Escape.h"
#include "base/Paths.h"
#include "base/StandardError.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace dirvane::config {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

QByteArrayView trimmed(QByteArrayView text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return text.sliced(b, e - b);
}

char foldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i]))
            return false;
    return true;
}

// FNV-1a over the case-folded name: lines whose hash differs are skipped without a look.
quint32 nameHash(QByteArrayView name)
{
    quint32 h = 2166136261u;
    for (char c : name) {
        h ^= quint8(foldCase(c));
        h *= 16777619u;
    }
    return h;
}

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

// Cut after maxChars characters. Text is UTF-8 here, so a character starts at every byte that is
// not a continuation byte; this never splits a character and equals a byte count for ASCII.
QByteArrayView firstChars(QByteArrayView text, int maxChars)
{
    int chars = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80 && ++chars > maxChars)
            return text.first(i);
    }
    return text;
}

qsizetype charCount(QByteArrayView text)
{
    qsizetype chars = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++chars;
    return chars;
}

QByteArray errnoText(int error)
{
    return QByteArray(std::strerror(error));
}

// The permission bits a new file gets from open(): 0666 less the umask. The umask cannot be read
// without changing it (racy with other threads), so Linux's status file is asked instead.
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return 0666 & ~mask;
            }
        }
    }
    return 0644;
}

} // namespace

IniFile::IniFile(const QString &fileName)
    : IniFile(QFile::encodeName(fileName))
{
}

IniFile::IniFile(const QByteArray &fileName)
    : m_fileName(fileName)
{
    const QByteArray &path = fileName;
    // O_NONBLOCK: a FIFO or device dropped on the window must not hang the program. A NUL would
    // end the name early, naming another file.
    const int fd = path.isEmpty() || path.contains('\0')
        ? -1
        : ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR && !path.isEmpty() && !path.contains('\0')) {
            m_readable = false;
            m_readError = QString::fromLocal8Bit(errnoText(errno));
        }
        parse();
        return;
    }
    struct stat st
    {
    };
    // Refused before a byte is read: what is no regular file or is too large costs nothing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_readable = false;
        m_readError = QStringLiteral("not a regular file");
    } else if (st.st_size > MaxFileSize) {
        m_readable = false;
        m_readError = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
    } else {
        // Read straight into the text, sized by the file; it may still grow while we read.
        QByteArray data(qsizetype(st.st_size) + 1, Qt::Uninitialized);
        qsizetype size = 0;
        for (;;) {
            if (size == data.size()) {
                if (data.size() > MaxFileSize) {
                    m_readable = false;
                    m_readError = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
                    size = 0;
                    break;
                }
                data.resize(std::min<qsizetype>(data.size() * 2, MaxFileSize + 1));
            }
            const ssize_t n = ::read(fd, data.data() + size, std::size_t(data.size() - size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_readable = false;
                m_readError = QString::fromLocal8Bit(errnoText(errno));
                size = 0;
                break;
            }
            if (n == 0)
                break;
            size += n;
        }
        data.truncate(size);
        m_content = std::move(data);
        if (m_content.size() > MaxFileSize) {
            m_readable = false;
            m_readError = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
            m_content.clear();
        }
    }
    ::close(fd);
    parse();
}

IniFile IniFile::fromBytes(const QByteArray &content, const QByteArray &fileName)
{
    IniFile ini;
    ini.m_fileName = fileName;
    // The index holds 32-bit offsets; no configuration comes anywhere near that size.
    if (content.size() >= qsizetype(UINT32_MAX)) {
        ini.m_readable = false;
        ini.m_readError = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
    } else {
        ini.m_content = content;
    }
    ini.parse();
    return ini;
}

bool IniFile::lineAt(qsizetype start, Line &line) const
{
    const QByteArrayView all(m_content);
    line.start = start;
    const qsizetype newline = all.indexOf('\n', start);
    if (newline < 0) {
        line.end = line.next = all.size();
    } else {
        line.end = newline > start && all[newline - 1] == '\r' ? newline - 1 : newline;
        line.next = newline + 1;
    }
    const QByteArrayView text = trimmed(all.sliced(start, line.end - start));
    if (text.startsWith('[')) {
        QByteArrayView name = text.sliced(1);
        const qsizetype close = name.indexOf(']');
        if (close >= 0)
            name = name.first(close);
        line.section = true;
        line.name = trimmed(name);
        return true;
    }
    if (text.isEmpty() || text[0] == ';' || text[0] == '#')
        return false;
    const qsizetype equals = text.indexOf('=');
    const QByteArrayView name = equals > 0 ? trimmed(text.first(equals)) : QByteArrayView();
    if (name.isEmpty())
        return false;
    line.section = false;
    line.name = name;
    line.valueStart = all.indexOf('=', start) + 1;
    return true;
}

void IniFile::parse()
{
    m_keys.clear();
    m_groups.clear();
    m_bodyStart = m_content.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // Counted first, so the index is allocated once at its exact size.
    auto scan = [this](auto &&onLine) {
        Line line;
        for (qsizetype pos = m_bodyStart; pos < m_content.size(); pos = line.next) {
            if (lineAt(pos, line))
                onLine(line);
        }
    };
    qsizetype keys = 0, groups = 0;
    scan([&](const Line &line) { ++(line.section ? groups : keys); });
    m_keys.reserve(keys);
    m_groups.reserve(groups);
    scan([this](const Line &line) {
        const quint32 hash = nameHash(line.name);
        if (line.section) {
            m_groups.append(Group {quint32(line.start), hash, -1});
            return;
        }
        const qint32 group = qint32(m_groups.size()) - 1;
        if (group >= 0)
            m_groups[group].lastKey = qint32(m_keys.size());
        m_keys.append(KeyEntry {quint32(line.start), hash, group});
    });
}

QByteArrayView IniFile::groupName(const Group &group) const
{
    Line line;
    lineAt(group.start, line);
    return line.name;
}

bool IniFile::groupMatches(const Group &group, QByteArrayView section, quint32 hash) const
{
    return group.nameHash == hash && sameName(groupName(group), section);
}

// The first key of the groups named section, in file order, for which wanted(entry) holds.
template <typename Wanted>
const IniFile::KeyEntry *IniFile::firstKeyIn(QByteArrayView section, Wanted &&wanted) const
{
    const QByteArrayView wantedSection = trimmed(section);
    const quint32 sectionHash = nameHash(wantedSection);
    // Whether each group matches is worked out once, not once per key.
    qint32 lastGroup = -2;
    bool groupOk = false;
    for (const KeyEntry &entry : m_keys) {
        if (entry.group < 0)
            continue;
        if (entry.group != lastGroup) {
            lastGroup = entry.group;
            groupOk = groupMatches(m_groups[entry.group], wantedSection, sectionHash);
        }
        if (groupOk && wanted(entry))
            return &entry;
    }
    return nullptr;
}

const IniFile::KeyEntry *IniFile::findKey(QByteArrayView section, QByteArrayView key) const
{
    const QByteArrayView wanted = trimmed(key);
    const quint32 keyHash = nameHash(wanted);
    return firstKeyIn(section, [&](const KeyEntry &entry) {
        if (entry.nameHash != keyHash)
            return false;
        Line line;
        lineAt(entry.start, line);
        return sameName(line.name, wanted);
    });
}

QByteArray IniFile::ReadString(QByteArrayView section, QByteArrayView key) const
{
    const KeyEntry *entry = findKey(section, key);
    if (!entry)
        return {};
    Line line;
    lineAt(entry->start, line);
    QByteArrayView value
        = trimmed(QByteArrayView(m_content).sliced(line.valueStart, line.end - line.valueStart));
    if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return firstChars(value, MaxValueLength).toByteArray();
}

QList<QByteArray> IniFile::ReadSection(QByteArrayView section) const
{
    QList<QByteArray> names;
    QSet<QByteArray> seen; // folded names
    firstKeyIn(section, [&](const KeyEntry &entry) {
        Line line;
        lineAt(entry.start, line);
        QByteArray folded = line.name.toByteArray();
        for (char &c : folded)
            c = foldCase(c);
        if (!seen.contains(folded)) {
            seen.insert(folded);
            names.append(line.name.toByteArray());
        }
        return false;
    });
    return names;
}

bool IniFile::SectionExists(QByteArrayView section) const
{
    const QByteArrayView wanted = trimmed(section);
    const quint32 hash = nameHash(wanted);
    for (const Group &group : m_groups)
        if (group.lastKey >= 0 && groupMatches(group, wanted, hash))
            return true;
    return false;
}

bool IniFile::ValueExists(QByteArrayView section, QByteArrayView key) const
{
    return findKey(section, key) != nullptr;
}

void IniFile::DeleteKey(QByteArrayView section, QByteArrayView key)
{
    // Every line of the key goes: sections of the same name act as one, and a second line left
    // behind would be read back in place of the first.
    while (const KeyEntry *entry = findKey(section, key)) {
        Line line;
        lineAt(entry->start, line);
        m_content.remove(line.start, line.next - line.start);
        parse();
    }
}

QByteArray IniFile::lineEnd() const
{
    const qsizetype newline = m_content.indexOf('\n');
    if (newline > 0 && m_content[newline - 1] != '\r')
        return "\n";
    return "\r\n";
}

void IniFile::failWrite(const QString &why) const
{
    base::writeDiagnostic(
        QStringLiteral("cannot write %1: %2")
            .arg(base::escapeControlCharacters(QFile::decodeName(m_fileName)), why)
            .toLocal8Bit());
    throw IniFileError(QStringLiteral("Unable to write to %1").arg(QFile::decodeName(m_fileName)));
}

void IniFile::WriteString(QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    auto badName = [](QByteArrayView name) {
        return name.isEmpty() || trimmed(name).size() != name.size() || name.contains('\n')
            || name.contains('\r') || name.contains('\0');
    };
    if (badName(section) || section.contains(']') || badName(key) || key.contains('=')
        || key.startsWith('[') || key.startsWith(';') || key.startsWith('#'))
        throw std::invalid_argument("IniFile::WriteString: malformed section or key name");

    // A line break in a value would end the line and let the rest pose as further entries (a
    // folder named "x\n[actions]\nexec=..." must not become a program to run).
    if (value.contains('\n') || value.contains('\r') || value.contains('\0')) {
        throw IniFileError(
            QStringLiteral("Unable to write to %1: the value of '%2' holds a line break")
                .arg(m_fileName, QString::fromUtf8(key)));
    }
    if (charCount(value) > MaxValueLength)
        throw IniFileError(
            QStringLiteral("Unable to write to %1: the value of '%2' is longer than %3 characters")
                .arg(m_fileName, QString::fromUtf8(key))
                .arg(MaxValueLength));

    // The reader trims blanks and drops one pair of quotes; quote exactly the values it would
    // otherwise change, so every value reads back as written.
    QByteArray stored = value.toByteArray();
    if (!value.isEmpty()
        && (isBlank(value.front()) || isBlank(value.back())
            || (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front())))
        stored = '"' + stored + '"';

    // The index holds 32-bit offsets (see fromBytes).
    if (m_content.size() + section.size() + key.size() + stored.size() + 16 >= qsizetype(UINT32_MAX))
        failWrite(QStringLiteral("the text would grow too large"));

    // The index is kept up to date by shifting offsets instead of reading the text again: a
    // save of twenty entries stays quick however long the file is.
    if (const KeyEntry *entry = findKey(section, key)) {
        Line line;
        lineAt(entry->start, line);
        const QByteArray replacement = line.name.toByteArray() + '=' + stored;
        m_content.replace(line.start, line.end - line.start, replacement);
        shiftFrom(line.start + 1, replacement.size() - (line.end - line.start));
        return;
    }

    const QByteArray eol = lineEnd();
    const QByteArray entry = key.toByteArray() + '=' + stored + eol;
    const quint32 sectionHash = nameHash(section);
    for (qint32 g = 0; g < m_groups.size(); ++g) {
        const Group &group = m_groups[g];
        if (!groupMatches(group, section, sectionHash))
            continue;
        Line after;
        lineAt(group.lastKey >= 0 ? m_keys[group.lastKey].start : group.start, after);
        qsizetype newLine;
        if (after.next == after.end) { // the last line of the file has no line end yet
            m_content.insert(after.end, eol + entry.first(entry.size() - eol.size()));
            newLine = after.end + eol.size();
        } else {
            m_content.insert(after.next, entry);
            shiftFrom(after.next, entry.size());
            newLine = after.next;
        }
        const auto at = std::lower_bound(
            m_keys.cbegin(), m_keys.cend(), quint32(newLine),
            [](const KeyEntry &k, quint32 start) { return k.start < start; });
        const qint32 index = qint32(at - m_keys.cbegin());
        m_keys.insert(index, KeyEntry {quint32(newLine), nameHash(key), g});
        for (Group &other : m_groups)
            if (other.lastKey >= index)
                ++other.lastKey;
        m_groups[g].lastKey = index;
        return;
    }

    if (m_content.size() > m_bodyStart && !m_content.endsWith('\n'))
        m_content.append(eol);
    const qsizetype header = m_content.size();
    const QByteArray headerLine = '[' + section.toByteArray() + ']' + eol;
    m_content.append(headerLine + entry);
    m_groups.append(Group {quint32(header), sectionHash, qint32(m_keys.size())});
    m_keys.append(
        KeyEntry {quint32(header + headerLine.size()), nameHash(key), qint32(m_groups.size() - 1)});
}

void IniFile::shiftFrom(qsizetype from, qsizetype delta)
{
    if (delta == 0)
        return;
    for (KeyEntry &k : m_keys)
        if (k.start >= from)
            k.start = quint32(qsizetype(k.start) + delta);
    for (Group &g : m_groups)
        if (g.start >= from)
            g.start = quint32(qsizetype(g.start) + delta);
}

int IniFile::writeContent(int fd) const
{
    const char *data = m_content.constData();
    size_t left = size_t(m_content.size());
    while (left > 0) {
        const ssize_t n = m_writeHook ? m_writeHook(fd, data, left) : ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        left -= size_t(n);
    }
    return 0;
}

void IniFile::saveInPlace(const QByteArray &target)
{
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        failWrite(QString::fromLocal8Bit(errnoText(errno)));
    auto fail = [&](int error) {
        ::close(fd);
        failWrite(QString::fromLocal8Bit(errnoText(error)));
    };
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0)
        fail(errno);
    if (!S_ISREG(st.st_mode))
        fail(EINVAL);
    // The room for a longer text is taken before anything is overwritten, so a full disk
    // refuses the save while the file is still whole. File systems without fallocate go on.
    if (m_content.size() > st.st_size) {
        const int rc = ::posix_fallocate(fd, 0, off_t(m_content.size()));
        if (rc != 0 && rc != EOPNOTSUPP && rc != EINVAL)
            fail(rc);
    }
    if (const int error = writeContent(fd))
        fail(error);
    if (::ftruncate(fd, off_t(m_content.size())) != 0)
        fail(errno);
    if (::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0 && errno != EINTR)
        failWrite(QString::fromLocal8Bit(errnoText(errno)));
}

namespace {

// Removes what earlier saves of base left in folder when they were interrupted (killed, a
// crash): files named like our temporary files and owned by us.
void removeLeftovers(const QByteArray &folder, const QByteArray &base)
{
    DIR *listing = ::opendir(folder.constData());
    if (!listing)
        return;
    const QByteArray prefix = '.' + base + '.';
    const int dirFd = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArrayView name(entry->d_name);
        if (!name.startsWith(prefix) || !name.endsWith(".tmp"))
            continue;
        const QByteArrayView middle
            = name.sliced(prefix.size(), name.size() - prefix.size() - 4);
        const bool ours = !middle.isEmpty() && middle.size() <= 13
            && std::all_of(middle.begin(), middle.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
               });
        struct stat st
        {
        };
        if (ours && ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace

void IniFile::Save()
{
    if (!m_readable)
        failWrite(m_readError);
    const QByteArray &given = m_fileName;
    if (given.isEmpty())
        failWrite(QStringLiteral("no file name"));
    if (given.contains('\0'))
        failWrite(QStringLiteral("a NUL in the name"));

    // A symbolic link is followed to its final target, so that the link itself survives (a user
    // who links the configuration from elsewhere keeps the link); a loop of links fails later
    // with a clear reason.
    const QByteArray target = base::finalLinkTarget(given);
    struct stat old
    {
    };
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        failWrite(QStringLiteral("not a regular file"));
    // Replacing by rename needs only the folder's permission; a read-only file must still refuse.
    if (exists && ::access(target.constData(), W_OK) != 0)
        failWrite(QString::fromLocal8Bit(errnoText(errno)));

    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".")
        : slash == 0                    ? QByteArray("/")
                                        : target.first(slash);
    const QByteArray base = slash < 0 ? target : target.sliced(slash + 1);
    removeLeftovers(folder, base);

    // A hard-linked file is replaced by rename too, though its other names then keep the old
    // text: written in place, a save cut short (killed, a crash, a power cut) would leave every
    // name with a mix of both texts or a padded tail, and the set-up unreadable.

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/." + base + '.'
            + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        // No file can be made beside it (a folder we may not write, no room for another
        // file): a file we may write is still saved, over its old text.
        if (exists)
            return saveInPlace(target);
        failWrite(QString::fromLocal8Bit(errnoText(errno)));
    }

    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.constData());
        failWrite(QString::fromLocal8Bit(errnoText(error)));
    };

    if (exists) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only root may give a file away; the file then belongs to us, as any new file would.
        }
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            fail(errno);
    } else if (::fchmod(fd, newFileMode()) != 0) {
        fail(errno);
    }

    if (const int error = writeContent(fd))
        fail(error);
    if (::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        failWrite(QString::fromLocal8Bit(errnoText(error)));
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        failWrite(QString::fromLocal8Bit(errnoText(error)));
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace dirvane::config
