#pragma once

#include "watch/ShellTypes.h"

#include <QString>
#include <array>

namespace dirvane::core {

// The twelve kinds of change a user can ask to be told about, in the order of their switches
// (chk5..chk16), of the configuration file's events section and of the event reports.
enum class EventKind {
    FileCreate,
    FileDelete,
    FileChange,
    FileRename,
    AssociationChange,
    FreeSpaceChange,
    FolderCreate,
    FolderDelete,
    FolderRename,
    FolderChange,
    MediaInsert,
    MediaRemove,
};
inline constexpr int EventKindCount = 12;

// What an event line names after its wording.
enum class ReportSubject {
    // The Path of the one item the report is about (ShellItem; OldShellItem for a delete).
    ItemPath,
    // The Path of the old item, RenamedTo, the Path of the new item.
    RenamedPaths,
    // The Path of the selected folder: these events carry no item.
    SelectedFolderPath,
    // The DisplayName of the item.
    ItemName,
};

// What follows the subject of an event line.
enum class ReportSuffix {
    None,
    // AttributesWord, then the attribute words read from the file system at the time of the report.
    AttributeWords,
    // The new item's AttributesText, with nothing in between.
    NewItemAttributes,
};

// What an argument entry puts into EventArgument, each path or name quoted.
enum class ArgumentSource {
    ItemPath,
    // The new path, one blank, the old path.
    NewAndOldPaths,
    NewPath,
    OldPath,
    SelectedFolderPath,
    ItemName,
};

// One entry of the argument list (cbb1); its index is the one the list and the configuration
// file use.
struct ArgumentEntry
{
    const char *text;
    EventKind kind;
    ArgumentSource source;
};
inline constexpr int ArgumentEntryCount = 15;

// Everything the layers know of one kind of change.
struct EventKindInfo
{
    EventKind kind;
    // The number of its switch: chk5..chk16.
    int switchNumber;
    // The watcher's event kind its switch asks for.
    watch::TShellNotifyEvents member;
    // The name its switch's live-log lines start with, before SwitchAddedWords or
    // SwitchRemovedWords; not always the caption ("Folder Update", "Media Removed").
    const char *switchLineName;
    // Its key in the configuration file's events section.
    const char *iniKey;
    // The caption and the hint of its switch.
    const char *caption;
    const char *hint;
    // The event line's wording, which follows the time stamp: starts with ": ".
    const char *reportWording;
    ReportSubject subject;
    ReportSuffix suffix;
    // Its entries in the argument list: argumentCount entries from firstArgument on, tried in
    // that order. None for the free-space change.
    int firstArgument;
    int argumentCount;
    // Its name where events are told apart by machines (the journal's DIRVANE_EVENT field).
    const char *eventName;
};

inline constexpr const char *SwitchAddedWords = " Monitor Added";
inline constexpr const char *SwitchRemovedWords = " Monitor Removed";
inline constexpr const char *RenamedTo = " changed to: ";
inline constexpr const char *AttributesWord = " Attributes:";

// The twelve kinds in the order of EventKind.
const std::array<EventKindInfo, EventKindCount> &eventKinds();
const EventKindInfo &eventKindInfo(EventKind kind);
// The kind whose switch is chkNumber; nullptr for the other switches.
const EventKindInfo *eventKindOfSwitch(int chkNumber);

// The fifteen entries of the argument list, in index order.
const std::array<ArgumentEntry, ArgumentEntryCount> &argumentEntries();
// The entry's text; empty outside 0..14.
QString argumentEntryText(int index);

// The blue live-log line of a kind's switch turned on or off.
QString switchLine(const EventKindInfo &info, bool on);

} // namespace dirvane::core
