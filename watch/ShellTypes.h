#pragma once

#include "watch/WatchNotice.h"

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace dirvane::watch {

// IdList holds an item identifier list: an absolute, normalised path held as bytes exactly as the
// file system spells it. std::nullopt stands for "no list".
using IdList = std::optional<QByteArray>;

// Shell event flags carried in a notification's event code.
enum : uint32_t {
    SHCNE_RENAMEITEM = 0x00000001,
    SHCNE_CREATE = 0x00000002,
    SHCNE_DELETE = 0x00000004,
    SHCNE_MKDIR = 0x00000008,
    SHCNE_RMDIR = 0x00000010,
    SHCNE_MEDIAINSERTED = 0x00000020,
    SHCNE_MEDIAREMOVED = 0x00000040,
    SHCNE_DRIVEREMOVED = 0x00000080,
    SHCNE_DRIVEADD = 0x00000100,
    SHCNE_NETSHARE = 0x00000200,
    SHCNE_NETUNSHARE = 0x00000400,
    SHCNE_ATTRIBUTES = 0x00000800,
    SHCNE_UPDATEDIR = 0x00001000,
    SHCNE_UPDATEITEM = 0x00002000,
    SHCNE_SERVERDISCONNECT = 0x00004000,
    SHCNE_UPDATEIMAGE = 0x00008000,
    SHCNE_DRIVEADDGUI = 0x00010000,
    SHCNE_RENAMEFOLDER = 0x00020000,
    SHCNE_FREESPACE = 0x00040000,
    SHCNE_EXTENDED_EVENT = 0x04000000,
    SHCNE_ASSOCCHANGED = 0x08000000,
    SHCNE_INTERRUPT = 0x80000000,
};

// The code of an item that appeared, went or was renamed, by whether it is a folder.
inline uint32_t createCode(bool isFolder)
{
    return isFolder ? SHCNE_MKDIR : SHCNE_CREATE;
}
inline uint32_t deleteCode(bool isFolder)
{
    return isFolder ? SHCNE_RMDIR : SHCNE_DELETE;
}
inline uint32_t renameCode(bool isFolder)
{
    return isFolder ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM;
}

// The twenty event kinds of the watcher; the ordinal is the bit in TShellNotifyEventsSet.
enum TShellNotifyEvents : int {
    neAssociationChange = 0,
    neAttributesChange,
    neFileChange,
    neFileCreate,
    neFileDelete,
    neFileRename,
    neDriveAdd,
    neDriveRemove,
    neShellDriveAdd,
    neDriveSpaceChange,
    neMediaInsert,
    neMediaRemove,
    neFolderCreate,
    neFolderDelete,
    neFolderRename,
    neFolderUpdate,
    neNetShare,
    neNetUnShare,
    neServerDisconnect,
    neImageListChange,
};
inline constexpr int ShellNotifyEventCount = 20;

// The shell event flag that stands for each member, indexed by ordinal.
inline constexpr uint32_t ShellEventFlag[ShellNotifyEventCount] = {
    SHCNE_ASSOCCHANGED, SHCNE_ATTRIBUTES, SHCNE_UPDATEITEM,       SHCNE_CREATE,
    SHCNE_DELETE,       SHCNE_RENAMEITEM, SHCNE_DRIVEADD,         SHCNE_DRIVEREMOVED,
    SHCNE_DRIVEADDGUI,  SHCNE_FREESPACE,  SHCNE_MEDIAINSERTED,    SHCNE_MEDIAREMOVED,
    SHCNE_MKDIR,        SHCNE_RMDIR,      SHCNE_RENAMEFOLDER,     SHCNE_UPDATEDIR,
    SHCNE_NETSHARE,     SHCNE_NETUNSHARE, SHCNE_SERVERDISCONNECT, SHCNE_UPDATEIMAGE,
};

// A set of TShellNotifyEvents, stored as 20 bits.
class TShellNotifyEventsSet
{
public:
    constexpr TShellNotifyEventsSet() = default;
    constexpr TShellNotifyEventsSet(std::initializer_list<TShellNotifyEvents> members)
    {
        for (auto m : members)
            insert(m);
    }
    static constexpr TShellNotifyEventsSet fromBits(uint32_t bits)
    {
        TShellNotifyEventsSet s;
        s.m_bits = bits & AllBits;
        return s;
    }
    static constexpr TShellNotifyEventsSet all() { return fromBits(AllBits); }

    constexpr bool contains(TShellNotifyEvents e) const { return m_bits & (1u << e); }
    constexpr void insert(TShellNotifyEvents e) { m_bits |= 1u << e; }
    constexpr void remove(TShellNotifyEvents e) { m_bits &= ~(1u << e); }
    constexpr bool empty() const { return m_bits == 0; }
    constexpr uint32_t bits() const { return m_bits; }
    // The OR of the shell event flags of the members: the mask registered with the service.
    constexpr uint32_t eventMask() const
    {
        uint32_t mask = 0;
        for (int i = 0; i < ShellNotifyEventCount; ++i)
            if (m_bits & (1u << i))
                mask |= ShellEventFlag[i];
        return mask;
    }
    friend constexpr bool operator==(TShellNotifyEventsSet, TShellNotifyEventsSet) = default;

private:
    static constexpr uint32_t AllBits = (1u << ShellNotifyEventCount) - 1;
    uint32_t m_bits = 0;
};

// Special folders, in the order of their ordinals; each stands for a CSIDL of the shell.
enum TSpecialRootFolder : int {
    sfAltStartup = 0,
    sfAppData,
    sfBitBucket,
    sfCommonAltStartup,
    sfCommonDesktopDir,
    sfCommonFavorites,
    sfCommonPrograms,
    sfCommonStartMenu,
    sfCommonStartup,
    sfConnections,
    sfControls,
    sfCookies,
    sfDesktop,
    sfDesktopDir,
    sfDrives,
    sfFavorites,
    sfFonts,
    sfHistory,
    sfInternet,
    sfInternetCache,
    sfNetHood,
    sfNetwork,
    sfNone,
    sfPersonal,
    sfPrinters,
    sfPrintHood,
    sfPrograms,
    sfRecentFiles,
    sfSendTo,
    sfStartMenu,
    sfStartup,
    sfTemplates,
};

// One notification as the change service delivers it: the event code and up to two lists.
// drive is the Drive value of a free-space notification (the file system's device number); the
// Linux service carries it beside the lists instead of inside an opaque first list.
struct ChangeNotification
{
    ChangeNotification(uint32_t eventCode = 0, IdList list1 = std::nullopt,
                       IdList list2 = std::nullopt, uint32_t drive = 0,
                       std::optional<WatchNotice> notice = std::nullopt)
        : eventCode(eventCode)
        , list1(std::move(list1))
        , list2(std::move(list2))
        , drive(drive)
        , notice(std::move(notice))
    {
    }

    uint32_t eventCode = 0;
    IdList list1;
    IdList list2;
    uint32_t drive = 0;
    // Not a change but something the user must be told about the watching itself (folders
    // that cannot be watched, the watched folder gone or back); it carries no event code.
    std::optional<WatchNotice> notice;
    // Where a registration asks to be told what was shown: its place in the order the service
    // handed the registration's notifications over, from 1; 0 where it is not counted.
    uint64_t sequence = 0;
};

} // namespace dirvane::watch
