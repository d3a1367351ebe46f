#pragma once

#include "watch/TreePicture.h"

#include <QByteArray>

namespace dirvane::watch {

// Where the pictures of watched trees are kept: $XDG_STATE_HOME/dirvane, else
// ~/.local/state/dirvane. Empty when neither can be named.
QByteArray pictureFolder();

// The file of the picture for one watched folder, subfolder switch and set of filters, in
// folder (pictureFolder() when empty): the three are hashed into its name, so that another
// set-up of the same folder keeps a picture of its own.
QByteArray picturePath(const QByteArray &root, bool recursive, const QByteArray &filters,
                       const QByteArray &folder = {});

// Writes the picture whole: a temporary file beside it, flushed to the disk and renamed over the
// old one, so that whatever ends the program meanwhile leaves the old picture or the new one.
// The folder is made if needed (only the user may read it: a picture lists the names of the
// user's files). False with the reason in *why.
bool savePicture(const QByteArray &path, const TreePicture &picture, QByteArray *why);

// Removes the temporary files of saves into path that a killed program left behind (its
// process is gone); one of a program still saving stays.
void removeStaleTemporaries(const QByteArray &path);

enum class PictureLoad { Absent, Whole, NotWhole };
// Reads the picture at path; NotWhole (with the reason in *why) for anything that does not read
// back whole, and then *picture is empty.
PictureLoad loadPicture(const QByteArray &path, TreePicture *picture, QByteArray *why);

} // namespace dirvane::watch
