#pragma once

#include "core/EventKinds.h"
#include "core/MonitorView.h"
#include "core/ProgramLauncher.h"

#include <QString>
#include <optional>

namespace dirvane::watch {
class TShellItem;
}

namespace dirvane::core {

// The items of one event as the watcher hands them over: `item` for the kinds about one object
// (for a file delete, the old item), `oldItem` and `newItem` for a rename, none for the
// association and free-space changes, whose subject is the selected folder.
struct EventItems
{
    // Not const: an item reads its attributes from the file system on first use.
    watch::TShellItem *item = nullptr;
    watch::TShellItem *oldItem = nullptr;
    watch::TShellItem *newItem = nullptr;
};

// What the report of one event says, as data the monitor acts on: the event as the view and the
// journal are told of it (its kind, line and paths), and the argument for the program when the
// chosen argument entry is one of the kind's own.
struct EventReport : ReportedEvent
{
    std::optional<ProgramArgument> argument;
};

// The exact bytes of an item's path: its identifier list, else its path in the locale's encoding;
// empty for nullptr. A name that is not valid in the locale's charset survives only this way.
QByteArray itemPathBytes(const watch::TShellItem *item);

// An item's path and display name as report lines and start lines show them: from the exact
// bytes, escaped by base::escapeName, so that a name cannot forge lines and each line reads back
// to one name. Empty for nullptr.
QString shownPath(const watch::TShellItem *item);
QString shownName(const watch::TShellItem *item);

// Builds the report of one event from its kind's row of the event-kind table: timeStamp, the
// wording, the subject (paths and names escaped as shownPath does) and its suffix; the
// file-change suffix reads the file's attributes now. selectedFolder is the subject of the kinds
// that carry no item. The argument carries the real names' exact bytes, unescaped. The monitor
// acts on it (Monitor::reportEvent); nothing here calls back.
EventReport buildEventReport(EventKind kind, const EventItems &items,
                             const watch::TShellItem *selectedFolder, int argumentChoice,
                             const QString &timeStamp);

} // namespace dirvane::core
