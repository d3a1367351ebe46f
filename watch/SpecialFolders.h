#pragma once

#include "watch/ShellTypes.h"

#include <QByteArray>

namespace dirvane::watch {

// The user's XDG base folders: $XDG_CONFIG_HOME and $XDG_DATA_HOME when they hold an absolute
// path (normalised), else ~/.config and ~/.local/share.
QByteArray xdgConfigHome();
QByteArray xdgDataHome();

// One of the user's XDG folders ("XDG_DOCUMENTS_DIR", ...) as $XDG_CONFIG_HOME/user-dirs.dirs
// names it, when that names an existing folder; otherwise an empty array.
QByteArray xdgUserDir(const char *key);

// The folder a special folder stands for on Linux. Returns false for members that have no
// equivalent here; sfDesktop and sfNone give "no list" (std::nullopt) and true.
bool specialFolderList(TSpecialRootFolder folder, IdList &list);

} // namespace dirvane::watch
