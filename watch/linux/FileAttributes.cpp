#include "watch/FileAttributes.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace dirvane::watch {

namespace {

#ifndef EXFAT_SUPER_MAGIC
#define EXFAT_SUPER_MAGIC 0x2011BAB0
#endif

// Read and set on the window's thread only (shell items and event reports); the change
// service's reader threads never ask for attributes, so the hook needs no lock.
FileAttributeReader g_reader;

// Closes the descriptor on every way out.
struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Samba keeps the DOS bits in user.DOSATTRIB: old versions as the text "0x20", newer ones as a
// binary record that still opens with that text, NUL-terminated. Only the text is needed.
bool parseDosAttrib(const char *data, ssize_t length, uint32_t &bits)
{
    QByteArray text(data, int(length));
    const int nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    text = text.trimmed();
    if (!text.startsWith("0x") && !text.startsWith("0X"))
        return false;
    bool ok = false;
    const uint value = text.mid(2).toUInt(&ok, 16);
    if (!ok)
        return false;
    bits = value;
    return true;
}

// The DOS bits of file systems that really store them; false where the file system has none.
bool readDosAttributes(int fd, const QByteArray &path, uint32_t &bits)
{
    if (fd >= 0) {
        struct statfs fs
        {
        };
        if (::fstatfs(fd, &fs) == 0
            && (fs.f_type == MSDOS_SUPER_MAGIC || uint32_t(fs.f_type) == EXFAT_SUPER_MAGIC)) {
            __u32 fat = 0;
            if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &fat) == 0) {
                bits = fat;
                return true;
            }
        }
    }

    // ntfs-3g and the kernel's ntfs3 both offer the attributes as a big-endian 32-bit value.
    unsigned char ntfs[4];
    const ssize_t n = fd >= 0
        ? ::fgetxattr(fd, "system.ntfs_attrib_be", ntfs, sizeof ntfs)
        : ::lgetxattr(path.constData(), "system.ntfs_attrib_be", ntfs, sizeof ntfs);
    if (n == 4) {
        bits = uint32_t(ntfs[0]) << 24 | uint32_t(ntfs[1]) << 16 | uint32_t(ntfs[2]) << 8
            | uint32_t(ntfs[3]);
        return true;
    }

    char samba[256];
    const ssize_t m = fd >= 0
        ? ::fgetxattr(fd, "user.DOSATTRIB", samba, sizeof samba)
        : ::lgetxattr(path.constData(), "user.DOSATTRIB", samba, sizeof samba);
    if (m > 0 && parseDosAttrib(samba, m, bits))
        return true;
    return false;
}

uint32_t realFileAttributes(const QByteArray &path)
{
    if (path.isEmpty() || path.contains('\0'))
        return INVALID_FILE_ATTRIBUTES;

    struct stat own
    {
    };
    if (::lstat(path.constData(), &own) != 0)
        return INVALID_FILE_ATTRIBUTES;
    // A link reports what it points to, as a file manager shows it; a dangling link itself.
    struct stat st = own;
    if (S_ISLNK(own.st_mode)) {
        struct stat target
        {
        };
        if (::stat(path.constData(), &target) == 0)
            st = target;
    }

    // The flag ioctls need a descriptor. Only regular files and folders are opened, never through
    // a link, and without blocking: opening a FIFO or a device could hang or have side effects.
    Fd fd;
    if (S_ISREG(own.st_mode) || S_ISDIR(own.st_mode))
        fd.fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    const bool isDir = S_ISDIR(st.st_mode);
    uint32_t bits = 0;
    uint32_t dos = 0;
    if (readDosAttributes(fd.fd, path, dos)) {
        bits = dos;
    } else {
        int slash = path.lastIndexOf('/');
        const char *base = path.constData() + slash + 1;
        if (base[0] == '.')
            bits |= FILE_ATTRIBUTE_HIDDEN;
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
            bits |= FILE_ATTRIBUTE_READONLY;
        int flags = 0;
        if (fd.fd >= 0 && ::ioctl(fd.fd, FS_IOC_GETFLAGS, &flags) == 0) {
            if (flags & FS_IMMUTABLE_FL)
                bits |= FILE_ATTRIBUTE_READONLY;
            if (flags & FS_COMPR_FL)
                bits |= FILE_ATTRIBUTE_COMPRESSED;
        }
    }
    if (isDir)
        bits |= FILE_ATTRIBUTE_DIRECTORY;
    // A file without any other bit reads as "normal", never as 0: 0 would look like a value
    // that was never read.
    if (bits == 0)
        bits = FILE_ATTRIBUTE_NORMAL;
    return bits;
}

} // namespace

uint32_t fileAttributes(const QByteArray &path)
{
    if (g_reader) {
        // A copy: a test's reader may replace itself while it runs.
        const FileAttributeReader reader = g_reader;
        return reader(path);
    }
    return realFileAttributes(path);
}

void setFileAttributeReader(FileAttributeReader reader)
{
    g_reader = std::move(reader);
}

} // namespace dirvane::watch
