/*
 * Two constant tables describe the kinds of change: one holds a row per kind with its switch,
 * wordings and report rules, the other a row per entry of the argument list. The functions look
 * rows up by kind, switch number or list index, or build a short text from one. Position carries
 * meaning in both tables: a kind's row is found by its enumerator value, and its firstArgument and
 * argumentCount select a run of rows in the argument table, so a row moved in one place has to be
 * matched in the other.
 */
#include "core/EventKinds.h"

namespace dirvane::core {

namespace {

// The texts are the program's own, typos included: users, scripts and tests match them as written.
const std::array<EventKindInfo, EventKindCount> Kinds = {{
    {EventKind::FileCreate, 5, watch::neFileCreate, "File Create", "fcreate", "File Create",
     "Create an event on new file", ": File create event, file name: ", ReportSubject::ItemPath,
     ReportSuffix::None, 0, 1, "file-create"},
    {EventKind::FileDelete, 6, watch::neFileDelete, "File Delete", "fdelete", "File Delete",
     "Create an event on file delete", ": File delete event, file name: ", ReportSubject::ItemPath,
     ReportSuffix::None, 1, 1, "file-delete"},
    {EventKind::FileChange, 7, watch::neFileChange, "File Change", "fchange", "File Change",
     "Create an event on existing file change (size, attributes, etc.)",
     ": File change event, file name: ", ReportSubject::ItemPath, ReportSuffix::AttributeWords, 2,
     1, "file-change"},
    {EventKind::FileRename, 8, watch::neFileRename, "File Rename", "frename", "File Rename",
     "Create an event on file rename", ": File rename event, file name: ",
     ReportSubject::RenamedPaths, ReportSuffix::NewItemAttributes, 3, 3, "file-rename"},
    {EventKind::AssociationChange, 9, watch::neAssociationChange, "Association Change", "asso",
     "Association Change", "Create an event on file association change",
     ": Association change event at folde: ", ReportSubject::SelectedFolderPath, ReportSuffix::None,
     6, 1, "association-change"},
    {EventKind::FreeSpaceChange, 10, watch::neDriveSpaceChange, "Free Space Change", "space",
     "Free Space Change",
     "Create an event on free space size change under monitored folder or drive",
     ": Folder Space change event, folder name: ", ReportSubject::SelectedFolderPath,
     ReportSuffix::None, 0, 0, "free-space-change"},
    {EventKind::FolderCreate, 11, watch::neFolderCreate, "Folder Create", "dcreate",
     "Folder Create", "Create an event on folder create",
     ": Folder create event, folder name: ", ReportSubject::ItemPath, ReportSuffix::None, 7, 1, "folder-create"},
    {EventKind::FolderDelete, 12, watch::neFolderDelete, "Folder Delete", "ddelete",
     "Folder Delete", "create an event on folder delete",
     ": Folder delete event, folder name: ", ReportSubject::ItemPath, ReportSuffix::None, 8, 1, "folder-delete"},
    {EventKind::FolderRename, 13, watch::neFolderRename, "Folder Rename", "drename",
     "Folder Rename", "Create an event on folder rename",
     ": Folder rename event, folder: ", ReportSubject::RenamedPaths, ReportSuffix::None, 9, 3, "folder-rename"},
    {EventKind::FolderChange, 14, watch::neFolderUpdate, "Folder Update", "dchange",
     "Folder Change", "Create an event on folder change",
     ": Folder change event, folder name: ", ReportSubject::ItemPath, ReportSuffix::None, 12, 1, "folder-change"},
    {EventKind::MediaInsert, 15, watch::neMediaInsert, "Media Insert", "minsert", "Media Insert",
     "Create an event on meida (CD/DVD) insert",
     ": Media Insert event, media name: ", ReportSubject::ItemName, ReportSuffix::None, 13, 1, "media-insert"},
    {EventKind::MediaRemove, 16, watch::neMediaRemove, "Media Removed", "mremove", "Media Remove",
     "Create an event on media (DC/DVD) remove",
     ": Media Remove event, media name: ", ReportSubject::ItemName, ReportSuffix::None, 14, 1, "media-remove"},
}};

// Entries of one kind must stay next to each other, because the kind's row names them only by
// first index and count: File Rename has 3 and 3, which covers rows 3, 4 and 5. A row inserted in
// the middle shifts the firstArgument of the kinds whose entries follow it, and changes what an
// index already stored in a configuration file means.
const std::array<ArgumentEntry, ArgumentEntryCount> Arguments = {{
    {"File Create - FileName", EventKind::FileCreate, ArgumentSource::ItemPath},
    {"File Delete - FileName", EventKind::FileDelete, ArgumentSource::ItemPath},
    {"File Change - FileName", EventKind::FileChange, ArgumentSource::ItemPath},
    {"File Rename - NewFile OldFile", EventKind::FileRename, ArgumentSource::NewAndOldPaths},
    {"File Rename - NewFile", EventKind::FileRename, ArgumentSource::NewPath},
    {"File Rename - OldFile", EventKind::FileRename, ArgumentSource::OldPath},
    {"Association - FolderName", EventKind::AssociationChange, ArgumentSource::SelectedFolderPath},
    {"Folder Create - FolderName", EventKind::FolderCreate, ArgumentSource::ItemPath},
    {"Folder Delete - FolderName", EventKind::FolderDelete, ArgumentSource::ItemPath},
    {"Folder Rename - NewName OldName", EventKind::FolderRename, ArgumentSource::NewAndOldPaths},
    {"Folder Rename - NewName", EventKind::FolderRename, ArgumentSource::NewPath},
    {"Folder Rename - OldName", EventKind::FolderRename, ArgumentSource::OldPath},
    {"Folder Changed - FileName", EventKind::FolderChange, ArgumentSource::ItemPath},
    {"Media Insert - MediaName", EventKind::MediaInsert, ArgumentSource::ItemName},
    {"Media Remove - MediaName", EventKind::MediaRemove, ArgumentSource::ItemName},
}};

} // namespace

const std::array<EventKindInfo, EventKindCount> &eventKinds()
{
    return Kinds;
}

const EventKindInfo &eventKindInfo(EventKind kind)
{
    // The enumerator's value is the row number, used without a search or a range check, so the
    // rows must keep the order of EventKind. FolderCreate, for example, has the value 6 and reads
    // the seventh row.
    return Kinds[std::size_t(kind)];
}

// The result points into the constant table, so it stays valid while the program runs and the
// caller does not own it.
const EventKindInfo *eventKindOfSwitch(int chkNumber)
{
    // The switch numbers run without a gap from the first row's 5, so a subtraction finds the row:
    // 9 gives 4, the association change, while 4 gives -1 and 17 gives 12, both outside the table.
    const int i = chkNumber - Kinds.front().switchNumber;
    return i >= 0 && i < EventKindCount ? &Kinds[std::size_t(i)] : nullptr;
}

const std::array<ArgumentEntry, ArgumentEntryCount> &argumentEntries()
{
    return Arguments;
}

QString argumentEntryText(int index)
{
    // The range is tested while the index is still signed; the cast below would turn -1 into a
    // huge number. Both -1 and 15 end here.
    if (index < 0 || index >= ArgumentEntryCount)
        return {};
    return QLatin1String(Arguments[std::size_t(index)].text);
}

// Starts from switchLineName and not from the caption: turning the folder-change switch on gives
// "Folder Update Monitor Added", and turning the media-remove switch off gives "Media Removed
// Monitor Removed".
QString switchLine(const EventKindInfo &info, bool on)
{
    return QLatin1String(info.switchLineName)
        + QLatin1String(on ? SwitchAddedWords : SwitchRemovedWords);
}

} // namespace dirvane::core
