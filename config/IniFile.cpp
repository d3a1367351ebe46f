#include "config/IniFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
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

// The file a save must replace: a symbolic link is followed to its final target, so that the
// link itself survives (a user who links the configuration from elsewhere keeps the link).
QByteArray resolveLinks(QByteArray path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st
        {
        };
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), target.size());
        if (n < 0 || n >= target.size())
            return path;
        target.truncate(n);
        if (!target.startsWith('/')) {
            const qsizetype slash = path.lastIndexOf('/');
            target = (slash < 0 ? QByteArray() : path.first(slash + 1)) + target;
        }
        path = target;
    }
    return path; // a loop of links: the rename fails later with a clear reason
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
    : m_fileName(fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    // O_NONBLOCK: a FIFO or device dropped on the window must not hang the program.
    const int fd
        = path.isEmpty() ? -1 : ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR && !path.isEmpty()) {
            m_readable = false;
            m_readError = QString::fromLocal8Bit(errnoText(errno));
        }
        parse();
        return;
    }
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_readable = false;
        m_readError = QStringLiteral("not a regular file");
    } else if (st.st_size > MaxFileSize) {
        m_readable = false;
        m_readError = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
    } else {
        QByteArray data;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_readable = false;
                m_readError = QString::fromLocal8Bit(errnoText(errno));
                data.clear();
                break;
            }
            if (n == 0)
                break;
            data.append(buffer, n);
            if (data.size() > MaxFileSize) { // grew while we read
                m_readable = false;
                m_readError = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
                data.clear();
                break;
            }
        }
        m_content = data;
    }
    ::close(fd);
    parse();
}

IniFile IniFile::fromBytes(const QByteArray &content, const QString &fileName)
{
    IniFile ini;
    ini.m_fileName = fileName;
    ini.m_content = content;
    ini.parse();
    return ini;
}

void IniFile::parse()
{
    m_lines.clear();
    m_groups.clear();
    m_bodyStart = m_content.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const QByteArrayView all(m_content);
    qsizetype pos = m_bodyStart;
    while (pos < all.size()) {
        Line line;
        line.start = pos;
        const qsizetype newline = all.indexOf('\n', pos);
        if (newline < 0) {
            line.end = line.next = all.size();
        } else {
            line.end = newline > pos && all[newline - 1] == '\r' ? newline - 1 : newline;
            line.next = newline + 1;
        }
        pos = line.next;

        const QByteArrayView text = trimmed(all.sliced(line.start, line.end - line.start));
        line.group = m_groups.size() - 1;
        if (text.startsWith('[')) {
            QByteArrayView name = text.sliced(1);
            const qsizetype close = name.indexOf(']');
            if (close >= 0)
                name = name.first(close);
            line.kind = LineKind::Section;
            line.name = trimmed(name).toByteArray();
            line.group = m_groups.size();
            m_groups.append(Group {line.name, int(m_lines.size()), -1});
        } else if (!text.isEmpty() && text[0] != ';' && text[0] != '#') {
            const qsizetype equals = text.indexOf('=');
            const QByteArrayView name = equals > 0 ? trimmed(text.first(equals)) : QByteArrayView();
            if (!name.isEmpty()) {
                line.kind = LineKind::Key;
                line.name = name.toByteArray();
                line.valueStart = all.indexOf('=', line.start) + 1;
                if (line.group >= 0)
                    m_groups[line.group].lastKeyLine = m_lines.size();
            }
        }
        m_lines.append(std::move(line));
    }
}

const IniFile::Line *IniFile::findKey(QByteArrayView section, QByteArrayView key) const
{
    const QByteArrayView wanted = trimmed(key);
    for (const Line &line : m_lines) {
        if (line.kind == LineKind::Key && line.group >= 0
            && sameName(m_groups[line.group].name, trimmed(section)) && sameName(line.name, wanted))
            return &line;
    }
    return nullptr;
}

QByteArray IniFile::ReadString(QByteArrayView section, QByteArrayView key) const
{
    const Line *line = findKey(section, key);
    if (!line)
        return {};
    QByteArrayView value
        = trimmed(QByteArrayView(m_content).sliced(line->valueStart, line->end - line->valueStart));
    if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return firstChars(value, MaxValueLength).toByteArray();
}

QList<QByteArray> IniFile::ReadSection(QByteArrayView section) const
{
    QList<QByteArray> names;
    for (const Line &line : m_lines) {
        if (line.kind != LineKind::Key || line.group < 0
            || !sameName(m_groups[line.group].name, trimmed(section)))
            continue;
        const bool seen = std::any_of(names.cbegin(), names.cend(),
                                      [&](const QByteArray &n) { return sameName(n, line.name); });
        if (!seen)
            names.append(line.name);
    }
    return names;
}

bool IniFile::SectionExists(QByteArrayView section) const
{
    for (const Group &group : m_groups)
        if (group.lastKeyLine >= 0 && sameName(group.name, trimmed(section)))
            return true;
    return false;
}

bool IniFile::ValueExists(QByteArrayView section, QByteArrayView key) const
{
    return findKey(section, key) != nullptr;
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
    std::fprintf(stderr, "Dirvane 2.3: cannot write %s: %s\n",
                 QFile::encodeName(m_fileName).constData(), why.toLocal8Bit().constData());
    throw EIniFileException(QStringLiteral("Unable to write to %1").arg(m_fileName));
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
        throw EIniFileException(
            QStringLiteral("Unable to write to %1: the value of '%2' holds a line break")
                .arg(m_fileName, QString::fromUtf8(key)));
    }
    if (charCount(value) > MaxValueLength)
        throw EIniFileException(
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

    if (const Line *line = findKey(section, key)) {
        m_content.replace(line->start, line->end - line->start, line->name + '=' + stored);
        parse();
        return;
    }

    const QByteArray eol = lineEnd();
    const QByteArray entry = key.toByteArray() + '=' + stored + eol;
    for (const Group &group : m_groups) {
        if (!sameName(group.name, section))
            continue;
        const Line &after = m_lines[group.lastKeyLine >= 0 ? group.lastKeyLine : group.headerLine];
        if (after.next == after.end) // the last line of the file has no line end yet
            m_content.insert(after.end, eol + entry.first(entry.size() - eol.size()));
        else
            m_content.insert(after.next, entry);
        parse();
        return;
    }

    if (m_content.size() > m_bodyStart && !m_content.endsWith('\n'))
        m_content.append(eol);
    m_content.append('[' + section.toByteArray() + ']' + eol + entry);
    parse();
}

void IniFile::Save()
{
    if (!m_readable)
        failWrite(m_readError);
    const QByteArray given = QFile::encodeName(m_fileName);
    if (given.isEmpty())
        failWrite(QStringLiteral("no file name"));

    const QByteArray target = resolveLinks(given);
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

    QByteArray temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/." + base + '.'
            + QByteArray::number(QRandomGenerator::global()->generate(), 36) + ".tmp";
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        failWrite(QString::fromLocal8Bit(errnoText(errno)));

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

    const char *data = m_content.constData();
    size_t left = size_t(m_content.size());
    while (left > 0) {
        const ssize_t n = m_writeHook ? m_writeHook(fd, data, left) : ::write(fd, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(n < 0 ? errno : EIO);
        data += n;
        left -= size_t(n);
    }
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
