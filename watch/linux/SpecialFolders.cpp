/*
 * Finds the user's standard folders from environment variables, the user-dirs.dirs file and the
 * password database. Requests come in through specialFolderList(), which takes a configured user
 * folder or builds a path below an XDG base folder, and the fallbacks lead back to
 * homeFolderPath(). Folders named in user-dirs.dirs must exist to be used, while paths built below
 * a base folder are returned without a look at the disk.
 */
#include "watch/SpecialFolders.h"

#include "base/Paths.h"
#include "watch/ShellItem.h"

#include <QFile>
#include <QList>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dirvane::watch {

namespace {

// An XDG base folder from its variable, which only counts when it holds an absolute path.
QByteArray xdgBase(const char *variable, const char *fallbackBelowHome)
{
    const char *value = std::getenv(variable);
    if (value && value[0] == '/')
        return base::absolutePath(QByteArray(value));
    return homeFolderPath() + '/' + fallbackBelowHome;
}

QByteArray cacheHome()
{
    return xdgBase("XDG_CACHE_HOME", ".cache");
}

} // namespace

QByteArray xdgConfigHome()
{
    return xdgBase("XDG_CONFIG_HOME", ".config");
}

QByteArray xdgDataHome()
{
    return xdgBase("XDG_DATA_HOME", ".local/share");
}

QByteArray homeFolderPath()
{
    const char *home = std::getenv("HOME");
    // An unset, empty or relative HOME is passed over for the password entry, and "/" is the last
    // resort, so callers need no check for a missing home.
    if (home && home[0] == '/')
        return base::absolutePath(QByteArray(home));
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return base::absolutePath(QByteArray(pw->pw_dir));
    return QByteArray("/");
}

// Returns an empty array when the file cannot be opened, the key is missing, or its value is not
// the absolute path of an existing folder; callers choose their own fallback.
QByteArray xdgUserDir(const char *key)
{
    QFile file(QFile::decodeName(xdgConfigHome() + "/user-dirs.dirs"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // The file is shell syntax written by xdg-user-dirs-update: KEY="$HOME/Name" or KEY="/abs".
    const QByteArray wanted = QByteArray(key) + '=';
    QByteArray value;
    // The search goes on after a match, so the last assignment wins, as it would in a shell.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine(64 * 1024).trimmed();
        if (line.startsWith(wanted))
            value = line.mid(wanted.size());
    }
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    value.replace("\\\"", "\"");
    // With a home of /home/u, "$HOME/Docs" loses its first 5 characters and becomes /home/u/Docs.
    if (value.startsWith("$HOME"))
        value = homeFolderPath() + value.mid(5);
    if (!value.startsWith('/'))
        return QByteArray();
    value = base::absolutePath(value);
    return base::isDirectory(value) ? value : QByteArray();
}

QByteArray desktopFolderPath()
{
    QByteArray desktop = xdgUserDir("XDG_DESKTOP_DIR");
    if (!desktop.isEmpty())
        return desktop;
    const QByteArray home = homeFolderPath();
    desktop = base::absolutePath(home + "/Desktop");
    // Without a Desktop folder the home folder itself serves as the desktop.
    return base::isDirectory(desktop) ? desktop : home;
}

bool specialFolderList(TSpecialRootFolder folder, IdList &list)
{
    switch (folder) {
    case sfNone:
    case sfDesktop:
        // True with no path: the folder is known but has no place on the disk. An unknown one
        // returns false and leaves the list as it was.
        list = std::nullopt;
        return true;
    case sfDesktopDir:
        list = desktopFolderPath();
        return true;
    case sfPersonal: {
        QByteArray documents = xdgUserDir("XDG_DOCUMENTS_DIR");
        list = documents.isEmpty() ? homeFolderPath() : documents;
        return true;
    }
    case sfTemplates: {
        QByteArray templates = xdgUserDir("XDG_TEMPLATES_DIR");
        list = templates.isEmpty() ? homeFolderPath() + "/Templates" : templates;
        return true;
    }
    case sfAppData:
        list = xdgConfigHome();
        return true;
    case sfStartup:
        list = xdgConfigHome() + "/autostart";
        return true;
    case sfPrograms:
    case sfStartMenu:
        list = xdgDataHome() + "/applications";
        return true;
    case sfFonts:
        list = xdgDataHome() + "/fonts";
        return true;
    case sfBitBucket:
        list = xdgDataHome() + "/Trash/files";
        return true;
    case sfInternetCache:
        list = cacheHome();
        return true;
    case sfDrives:
        // Linux has one tree with every file system mounted in it, so its root stands for the
        // drives.
        list = QByteArray("/");
        return true;
    default:
        return false;
    }
}

} // namespace dirvane::watch
