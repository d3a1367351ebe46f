#pragma once

#include "core/EventKinds.h"
#include "core/ProgramLauncher.h"

#include <QString>
#include <optional>

namespace dirvane::watch {
class TShellItem;
}

namespace dirvane::core {

class Monitor;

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

// What the report of one event says: its line, and the argument for the program when the chosen
// argument entry is one of the kind's own.
struct EventReport
{
    QString line;
    std::optional<ProgramArgument> argument;
};

// An item's path and display name as report lines and start lines show them: from the exact
// bytes, escaped by base::escapeName, so that a name cannot forge lines and each line reads back
// to one name. Empty for nullptr.
QString shownPath(const watch::TShellItem *item);
QString shownName(const watch::TShellItem *item);

// Builds the report of one event from its kind's row of the event-kind table: timeStamp, the
// wording, the subject (paths and names escaped as shownPath does) and its suffix; the
// file-change suffix reads the file's attributes now. selectedFolder is the subject of the kinds
// that carry no item. The argument carries the real names' exact bytes, unescaped.
EventReport buildEventReport(EventKind kind, const EventItems &items,
                             const watch::TShellItem *selectedFolder, int argumentChoice,
                             const QString &timeStamp);

// Reports one event on a monitor, in the report order: the line and the argument built, then the
// red live-log line, the program, the log file, the popup and the desktop alert, each action
// testing its own flag. An action's error ends the report there and goes up to the caller.
void reportEvent(Monitor &monitor, EventKind kind, const EventItems &items);

} // namespace dirvane::core
