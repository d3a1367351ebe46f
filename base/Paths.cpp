#include "base/Paths.h"

#include <QList>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace dirvane::base {

QByteArray joinPath(QByteArrayView folder, QByteArrayView name)
{
    // One allocation and two copies: every folder of a large tree gets its path this way.
    const bool slash = !folder.endsWith('/');
    QByteArray path(folder.size() + qsizetype(slash) + name.size(), Qt::Uninitialized);
    char *at = path.data();
    if (!folder.isEmpty())
        std::memcpy(at, folder.data(), size_t(folder.size()));
    at += folder.size();
    if (slash)
        *at++ = '/';
    if (!name.isEmpty())
        std::memcpy(at, name.data(), size_t(name.size()));
    return path;
}

QByteArray parentFolder(QByteArrayView path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || path == "/")
        return {};
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.first(slash).toByteArray();
}

bool isUnderFolder(QByteArrayView path, QByteArrayView folder)
{
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    if (path == folder)
        return true;
    if (folder == "/")
        return path.startsWith('/');
    return path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == '/';
}

bool isDirectory(const QByteArray &path)
{
    struct stat st
    {
    };
    return !path.isEmpty() && !path.contains('\0') && ::stat(path.constData(), &st) == 0
        && S_ISDIR(st.st_mode);
}

QByteArray currentFolder()
{
    // Without a buffer, getcwd allocates what the path needs, however deep it lies.
    char *cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return {};
    QByteArray folder(cwd);
    std::free(cwd);
    return folder;
}

QByteArray absolutePath(const QByteArray &path)
{
    if (path.isEmpty())
        return path;
    QByteArray full = path;
    if (!full.startsWith('/')) {
        const QByteArray cwd = currentFolder();
        if (cwd.isEmpty())
            return {};
        full = joinPath(cwd, full);
    }
    QList<QByteArray> parts;
    for (const QByteArray &part : full.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    QByteArray result;
    for (const QByteArray &part : parts)
        result += '/' + part;
    return result.isEmpty() ? QByteArrayLiteral("/") : result;
}

QByteArray finalLinkTarget(QByteArray path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st
        {
        };
        if (path.contains('\0') || ::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (n < 0 || n >= target.size())
            return path;
        target.truncate(n);
        if (!target.startsWith('/')) {
            const qsizetype slash = path.lastIndexOf('/');
            target = (slash < 0 ? QByteArray() : path.first(slash + 1)) + target;
        }
        path = target;
    }
    return path;
}

QByteArray resolvePath(const QByteArray &path)
{
    namespace fs = std::filesystem;
    if (path.contains('\0'))
        return {};
    // A path made from a std::string keeps its bytes as they are on Linux.
    fs::path absolute(std::string(path.constData(), std::size_t(path.size())));
    if (absolute.is_relative()) {
        // Our own getcwd rather than fs::absolute, which would throw deep inside for a working
        // folder that cannot be named.
        const QByteArray cwd = currentFolder();
        if (cwd.isEmpty())
            return {};
        absolute = fs::path(cwd.toStdString()) / absolute;
    }
    std::error_code error;
    std::string resolved = fs::weakly_canonical(absolute, error).native();
    if (error || resolved.empty())
        return {};
    // "a/.." folds to "a/"'s folder with the slash kept; the folder is meant either way.
    while (resolved.size() > 1 && resolved.back() == '/')
        resolved.pop_back();
    return QByteArray(resolved.data(), qsizetype(resolved.size()));
}

} // namespace dirvane::base
