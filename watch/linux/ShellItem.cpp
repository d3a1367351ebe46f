/*
 * Turns the path behind an IdList into the properties of a shell item: names, kind, size, times
 * and attributes. The constructor works out the name parts from the path text; readIdentity then
 * asks the disk whether the item exists, what kind it is and what to call it. Size, times and
 * attributes are cached by LoadDetails, which the getters reach through ensureDetails on first
 * use. The helpers above the class methods find the label of removable media and pack local times
 * into DOS form.
 */
#include "watch/ShellItem.h"

#include "base/Paths.h"
#include "watch/FileAttributes.h"
#include "watch/SpecialFolders.h"

#include <QFile>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace dirvane::watch {

namespace {

QByteArray baseNameOf(const QByteArray &path)
{
    if (path == "/")
        return path;
    return path.mid(path.lastIndexOf('/') + 1);
}

// A file that cannot be opened counts as a cleared flag, so a device without the entry is simply
// not removable by this test.
bool readSysfsFlag(const QByteArray &file)
{
    QFile f(QFile::decodeName(file));
    return f.open(QIODevice::ReadOnly) && f.read(1) == "1";
}

// udev spells unsafe characters of a label as \xNN in the link names of /dev/disk/by-label.
QString decodeUdevName(const QByteArray &name)
{
    // Bytes are gathered first and decoded as UTF-8 at the end, because one character may be
    // spelled as several escapes.
    QByteArray bytes;
    for (int i = 0; i < name.size(); ++i) {
        // Both hex digits must lie inside the name. In A\x20B the escape at index 1 gives byte 32,
        // and i moves on by 3 plus the loop's own step to reach B. A malformed escape is copied as
        // it stands.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            bool ok = false;
            const int value = name.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                bytes += char(value);
                i += 3;
                continue;
            }
        }
        bytes += name[i];
    }
    return QString::fromUtf8(bytes);
}

// The label of the removable medium mounted at path, or an empty text. A folder is a mount point
// when its device differs from its parent's; media count as removable when the kernel says so or
// when they are mounted where udisks mounts removable media.
QString removableMediaLabel(const QByteArray &path, const struct stat &st)
{
    const QByteArray parent = base::parentFolder(path);
    struct stat up
    {
    };
    if (parent.isEmpty() || ::stat(parent.constData(), &up) != 0 || up.st_dev == st.st_dev)
        return QString();
    const QByteArray device = "/sys/dev/block/" + QByteArray::number(major(st.st_dev)) + ':'
        + QByteArray::number(minor(st.st_dev));
    // A partition's sysfs folder lies inside that of its disk, and the flag belongs to the disk,
    // hence the second look one level up.
    const bool removable = path.startsWith("/media/") || path.startsWith("/run/media/")
        || readSysfsFlag(device + "/removable") || readSysfsFlag(device + "/../removable");
    if (!removable)
        return QString();
    DIR *dir = ::opendir("/dev/disk/by-label");
    if (!dir)
        return QString();
    QString label;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray link = QByteArray("/dev/disk/by-label/") + entry->d_name;
        struct stat dev
        {
        };
        // stat follows the link to the device node, whose st_rdev is the device it stands for;
        // that is the number files on the mounted medium carry as st_dev.
        if (::stat(link.constData(), &dev) == 0 && S_ISBLK(dev.st_mode)
            && dev.st_rdev == st.st_dev) {
            label = decodeUdevName(QByteArray(entry->d_name));
            break;
        }
    }
    ::closedir(dir);
    return label;
}

// The packed DOS form of a local time: date in the high 16 bits, time (2-second steps) in the
// low ones; 0 for times DOS cannot hold.
uint32_t dosDateTimeOf(const struct tm &local)
{
    // The year has 7 bits, so 1980 + 127 = 2107 is the last that fits. 2024-03-15 13:45:31 packs
    // to date 0x586F and time 0x6DAF. Month and day start at 1, so no real date packs to 0.
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107)
        return 0;
    const uint32_t date
        = uint32_t(year - 1980) << 9 | uint32_t(local.tm_mon + 1) << 5 | uint32_t(local.tm_mday);
    const uint32_t time
        = uint32_t(local.tm_hour) << 11 | uint32_t(local.tm_min) << 5 | uint32_t(local.tm_sec / 2);
    return date << 16 | time;
}

// Expects a non-zero value, since 0 would mean month 0 and day 0. An odd second is lost on the
// way: 31 comes back as 30.
QDateTime dateTimeOfDos(uint32_t dos)
{
    const uint32_t date = dos >> 16;
    const uint32_t time = dos & 0xFFFF;
    return QDateTime(QDate(int(date >> 9) + 1980, int(date >> 5 & 0x0F), int(date & 0x1F)),
                     QTime(int(time >> 11), int(time >> 5 & 0x3F), int(time & 0x1F) * 2));
}

} // namespace

QString attributesText(uint32_t attributes)
{
    QString text;
    if (attributes & FILE_ATTRIBUTE_HIDDEN)
        text += QLatin1Char('H');
    if (attributes & FILE_ATTRIBUTE_SYSTEM)
        text += QLatin1Char('S');
    if (attributes & FILE_ATTRIBUTE_READONLY)
        text += QLatin1Char('R');
    if (attributes & FILE_ATTRIBUTE_COMPRESSED)
        text += QLatin1Char('C');
    if (attributes & FILE_ATTRIBUTE_ARCHIVE)
        text += QLatin1Char('A');
    return text;
}

TShellItem::TShellItem(const IdList &list, Lookup lookup)
{
    // readIdentity dereferences the list unchecked, so a null one is marked as known at once and
    // the item stays empty.
    if (!list) {
        m_identityKnown = true;
        return;
    }
    m_itemIdList = list;
    const QByteArray &path = *list;
    m_lastItemId = baseNameOf(path);
    m_parentFolder = base::parentFolder(path);
    if (m_parentFolder.isEmpty() && !path.isEmpty())
        m_parentFolder = desktopFolderPath();
    m_path = QFile::decodeName(path);
    if (lookup == Lookup::Now)
        readIdentity();
}

// lstat decides whether the item exists and stat what kind it is: a link to a folder is a folder,
// while a dangling link still exists and counts as a file. The result is st of the link itself
// when its target cannot be read.
void TShellItem::readIdentity() const
{
    m_identityKnown = true;
    const QByteArray &path = *m_itemIdList;
    struct stat own
    {
    };
    m_isFileSystem = !path.isEmpty() && ::lstat(path.constData(), &own) == 0;
    struct stat st = own;
    if (m_isFileSystem && S_ISLNK(own.st_mode) && ::stat(path.constData(), &st) != 0)
        st = own;
    m_isFolder = m_isFileSystem && S_ISDIR(st.st_mode);
    m_isFile = m_isFileSystem && !m_isFolder;

    m_displayName = QFile::decodeName(m_lastItemId);
    // The order settles paths that fit twice: a home folder that is also the desktop folder is
    // called Desktop. The label look-up comes last because it costs further system calls.
    if (m_isFolder) {
        // Only folders can be the Desktop, the home folder or a mount point: files are spared
        // reading the user's folder settings.
        if (path == desktopFolderPath()) {
            m_isDesktop = true;
            m_displayName = QStringLiteral("Desktop");
        } else if (path == "/") {
            m_displayName = QStringLiteral("File System");
        } else if (path == homeFolderPath()) {
            m_displayName = QStringLiteral("Home");
        } else if (QString label = removableMediaLabel(path, st); !label.isEmpty()) {
            m_displayName = label;
        }
    }
}

TShellItem::~TShellItem() = default;

// Asks a new item for the same list, so the name cached in this one is neither used nor changed.
QString TShellItem::freshDisplayName() const
{
    return TShellItem(m_itemIdList).DisplayName();
}

int32_t TShellItem::Size()
{
    ensureDetails();
    return m_size;
}

uint32_t TShellItem::DosDateTime()
{
    ensureDetails();
    return m_dosDateTime;
}

QDateTime TShellItem::Modified()
{
    ensureDetails();
    return m_modified;
}

uint32_t TShellItem::FileAttributes()
{
    ensureDetails();
    return m_fileAttributes;
}

QString TShellItem::AttributesText()
{
    ensureDetails();
    return m_attributesText;
}

void TShellItem::ensureDetails()
{
    if (!m_detailsAsked)
        LoadDetails();
}

void TShellItem::LoadDetails()
{
    // Set before anything can fail, so the getters do not repeat a failed look on every call;
    // calling LoadDetails directly reads again.
    m_detailsAsked = true;
    if (!IsFileSystem())
        return;
    const QByteArray &path = *m_itemIdList;
    struct stat st
    {
    };
    // The fallback to lstat gives a dangling link its own size and time.
    if (::stat(path.constData(), &st) != 0 && ::lstat(path.constData(), &st) != 0) {
        // Gone since the item was built.
        m_size = 0;
        return;
    }
    // Only the low 32 bits are kept, as a signed number: 5 GiB gives 1073741824, 3 GiB gives
    // -1073741824.
    m_size = int32_t(uint32_t(uint64_t(st.st_size) & 0xFFFFFFFFu));
    if (S_ISDIR(st.st_mode)) {
        m_isFolder = true;
        m_isFile = false;
        m_size = 0;
    }

    struct tm local
    {
    };
    const time_t mtime = st.st_mtim.tv_sec;
    if (::localtime_r(&mtime, &local)) {
        m_dosDateTime = dosDateTimeOf(local);
        // The time is taken back from the packed form so that both agree, in 2-second steps; years
        // outside 1980 to 2107 keep their full seconds and a DOS value of 0.
        if (m_dosDateTime != 0)
            m_modified = dateTimeOfDos(m_dosDateTime);
        else
            m_modified = QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                                   QTime(local.tm_hour, local.tm_min, local.tm_sec));
    }

    const uint32_t attributes = fileAttributes(path);
    // Vanished between the two reads: no attributes rather than every bit.
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    m_fileAttributes = attributes;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        m_isFolder = true;
        m_isFile = false;
        m_size = 0;
    }
    m_attributesText = attributesText(attributes);
}

} // namespace dirvane::watch
