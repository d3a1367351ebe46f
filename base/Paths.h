#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Paths as the system's bytes: a file name need not be valid in any character set, so paths stay
// QByteArray until they are shown.
namespace dirvane::base {

// folder/name with one slash between them, also when folder ends with one ("/" + "a" is "/a").
QByteArray joinPath(QByteArrayView folder, QByteArrayView name);

// The folder holding path: "/a/b" -> "/a", "/a" -> "/"; empty for "/" and for a bare name.
QByteArray parentFolder(QByteArrayView path);

// Whether path is folder itself or lies anywhere below it, by name alone ("/a/bc" is not under
// "/a/b"; everything absolute is under "/").
bool isUnderFolder(QByteArrayView path, QByteArrayView folder);

// Whether path names a folder, links followed. A path with a NUL names nothing: the system would
// read only the part before it.
bool isDirectory(const QByteArray &path);

// The working folder; empty when it cannot be named (removed, or a folder above it unreadable).
QByteArray currentFolder();

// Absolute (a relative path is taken from the working folder) and cleaned of ".", ".." and
// repeated or trailing slashes, by text alone: symbolic links stay as they are spelled, so a link
// to a folder is watched and shown under its own name. Empty stays empty; empty too when the
// working folder cannot be named.
QByteArray absolutePath(const QByteArray &path);

// Where a chain of symbolic links that path is ends: path itself when it is not a link (or cannot
// be looked at), a relative target taken from the link's folder. The folders above are not
// resolved. After 40 links (a loop) the last name reached.
QByteArray finalLinkTarget(QByteArray path);

// Absolute, with links followed as far as the path exists and the rest folded by name ("..",
// "."), without a trailing slash. A relative path is taken from the working folder. Empty when
// that folder cannot be named, the path holds a NUL, or a part of it cannot be looked at.
QByteArray resolvePath(const QByteArray &path);

} // namespace dirvane::base
