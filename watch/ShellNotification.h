#pragma once

#include "watch/ChangeService.h"
#include "watch/ShellItem.h"
#include "watch/ShellTypes.h"

#include <QEvent>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>

namespace dirvane::watch {

class TCustomShellNotification;

using TNotifyEvent = std::function<void(TCustomShellNotification *Sender)>;
using TShellNotifyEvent1
    = std::function<void(TCustomShellNotification *Sender, TShellItem *ShellItem)>;
using TShellNotifyEvent2 = std::function<void(TCustomShellNotification *Sender,
                                              TShellItem *OldShellItem, TShellItem *NewShellItem)>;
using TShellNotifyEvent3
    = std::function<void(TCustomShellNotification *Sender, TShellItem *OldShellItem,
                         TShellItem *NewShellItem, TShellNotifyEventsSet Events)>;
using TShellNotifyEvent4 = std::function<void(TCustomShellNotification *Sender, uint32_t Drive)>;
// Something the change service tells about the watching itself, for the user to be told.
using WatchNoticeEvent
    = std::function<void(TCustomShellNotification *sender, const WatchNotice &notice)>;

// One queued notification: the watcher's own copies of the lists and the event code.
struct TNotificationItem
{
    IdList ItemIdList1;
    IdList ItemIdList2;
    uint32_t EventCode = 0;
    uint32_t Drive = 0;
    // A notice about the watching itself that arrived behind queued notifications: told in its
    // place, so that the live log keeps the order in which things happened.
    std::optional<WatchNotice> Notice;
    // For a registration that tells the service what was shown: which one, and the
    // notification's number in it (0: not counted).
    uint32_t RegistrationId = 0;
    uint64_t Sequence = 0;
};

// The shell's notify message: one batch of notifications of one registration.
class ShellNotifyEvent : public QEvent
{
public:
    ShellNotifyEvent(uint32_t registrationId, std::vector<ChangeNotification> batch);
    uint32_t registrationId;
    std::vector<ChangeNotification> batch;
};

// The watcher's hidden receiver (the notify window): the change service posts notifications to
// it, and the watcher posts itself the drain message through it. Both arrive through the
// owning thread's event loop, also inside a modal dialog's nested loop.
class NotifyReceiver : public QObject
{
    Q_OBJECT
public:
    static constexpr QEvent::Type ShellNotifyMessage = QEvent::Type(QEvent::User + 1);
    static constexpr QEvent::Type DrainQueueMessage = QEvent::Type(QEvent::User + 2);

    explicit NotifyReceiver(TCustomShellNotification *watcher);
    TCustomShellNotification *watcher() const { return m_watcher; }

protected:
    void customEvent(QEvent *event) override;

private:
    TCustomShellNotification *m_watcher;
};

class TCustomShellNotification : public QObject
{
    Q_OBJECT
public:
    // The longest stretch of reports one drain message runs before it lets the window's other
    // messages (clicks, repaints) in and goes on with a drain message of its own.
    static constexpr qint64 DrainSliceMs = 20;

    // service: nullptr uses ChangeService::defaultService().
    explicit TCustomShellNotification(QObject *owner = nullptr, ChangeService *service = nullptr);
    ~TCustomShellNotification() override;

    // Runs once the stored properties of the owning form have been applied; until then setting
    // Active only stores it.
    void Loaded();
    // Marks the watcher as being loaded (stored properties still being applied).
    void beginLoading();

    bool Active() const { return m_active; }
    void setActive(bool value);
    TShellNotifyEventsSet NotifyEvents() const { return m_notifyEvents; }
    void setNotifyEvents(TShellNotifyEventsSet value);
    TSpecialRootFolder SpecialWatchFolder() const { return m_specialWatchFolder; }
    void setSpecialWatchFolder(TSpecialRootFolder value); // EShellError
    const QString &WatchFolder() const { return m_watchFolder; }
    void setWatchFolder(const QString &value); // EInvalidFolder
    bool WatchSubFolders() const { return m_watchSubFolders; }
    void setWatchSubFolders(bool value);
    // What the registration carries beyond folder, mask and subfolders (patterns, catching up,
    // the backend); a change while active registers anew.
    const RegistrationOptions &registrationOptions() const { return m_registrationOptions; }
    void setRegistrationOptions(const RegistrationOptions &options);
    const IdList &WatchItemIdList() const { return m_watchItemIdList; }
    void setWatchItemIdList(const IdList &value);
    int32_t QueueLimit() const { return m_queueLimit; }
    void setQueueLimit(int32_t value) { m_queueLimit = value; }

    // Internal state, readable for tests and the window.
    uint32_t RegistrationId() const { return m_registrationId; }
    bool Registered() const { return m_registrationId != 0; }
    // Why the change service refused the last registration; empty after one it accepted.
    const QString &registrationError() const { return m_registrationError; }
    RefusalCause refusalCause() const { return m_refusalCause; }
    // Always 6.0: no special folder is refused for the age of the shell.
    double ShellVersion() const { return 6.0; }
    int pendingCount() const;
    NotifyReceiver *NotifyWindow() const { return m_notifyWindow.get(); }

    // Events; a handler left empty is not called.
    TNotifyEvent OnAssociationChange;
    TShellNotifyEvent2 OnAttributeChange;
    TShellNotifyEvent1 OnDriveAdd;
    TShellNotifyEvent1 OnDriveRemove;
    TShellNotifyEvent4 OnDriveSpaceChange;
    TShellNotifyEvent1 OnFileChange;
    TShellNotifyEvent1 OnFileCreate;
    TShellNotifyEvent2 OnFileDelete;
    TShellNotifyEvent2 OnFileRename;
    TShellNotifyEvent1 OnFolderChange;
    TShellNotifyEvent1 OnFolderCreate;
    TShellNotifyEvent1 OnFolderDelete;
    TShellNotifyEvent2 OnFolderRename;
    TNotifyEvent OnImageListChange;
    TShellNotifyEvent1 OnMediaInsert;
    TShellNotifyEvent1 OnMediaRemove;
    TShellNotifyEvent1 OnNetShare;
    TShellNotifyEvent1 OnNetUnShare;
    TShellNotifyEvent1 OnServerDisconnect;
    TShellNotifyEvent3 OnShellChangeNotify;
    TShellNotifyEvent1 OnShellDriveAdd;
    // Not a change: what the service could not watch, and why. Raised as it arrives.
    WatchNoticeEvent onWatchNotice;

    // The receive step for one notification (the shell's notify message); the change service's
    // deliveries end up here, and tests may call it directly.
    void receive(const ChangeNotification &notification);

protected:
    virtual void DoAssociationChange();
    virtual void DoAttributeChange(TShellItem *OldShellItem, TShellItem *NewShellItem);
    virtual void DoDriveAdd(TShellItem *ShellItem);
    virtual void DoDriveRemove(TShellItem *ShellItem);
    virtual void DoDriveSpaceChange(uint32_t Drive);
    virtual void DoFileChange(TShellItem *ShellItem);
    virtual void DoFileCreate(TShellItem *ShellItem);
    virtual void DoFileDelete(TShellItem *OldShellItem, TShellItem *NewShellItem);
    virtual void DoFileRename(TShellItem *OldShellItem, TShellItem *NewShellItem);
    virtual void DoFolderChange(TShellItem *ShellItem);
    virtual void DoFolderCreate(TShellItem *ShellItem);
    virtual void DoFolderDelete(TShellItem *ShellItem);
    virtual void DoFolderRename(TShellItem *OldShellItem, TShellItem *NewShellItem);
    virtual void DoImageListChange();
    virtual void DoMediaInsert(TShellItem *ShellItem);
    virtual void DoMediaRemove(TShellItem *ShellItem);
    virtual void DoNetShare(TShellItem *ShellItem);
    virtual void DoNetUnShare(TShellItem *ShellItem);
    virtual void DoServerDisconnect(TShellItem *ShellItem);
    virtual void DoShellDriveAdd(TShellItem *ShellItem);
    virtual void DoShellChangeNotify(TShellItem *OldShellItem, TShellItem *NewShellItem,
                                     TShellNotifyEventsSet Events);

private:
    friend class NotifyReceiver;
    void RegisterNotification();
    void UnregisterNotification();
    void receiveBatch(uint32_t registrationId, const std::vector<ChangeNotification> &batch);
    void drainQueue();
    void postDrain();
    void dispatch(const TNotificationItem &entry);
    // The entry (or, with no entry, the notification numbered sequence) of registrationId is
    // done: the service is told how far its notifications have all been shown.
    void acknowledgeDone(uint32_t registrationId, uint64_t sequence);
    void refreshMedia(TShellItem *item);

    ChangeService *m_service;
    std::unique_ptr<NotifyReceiver> m_notifyWindow;
    bool m_loading = false;
    bool m_active = false;
    TShellNotifyEventsSet m_notifyEvents = TShellNotifyEventsSet::all();
    TSpecialRootFolder m_specialWatchFolder = sfNone;
    QString m_watchFolder;
    bool m_watchSubFolders = false;
    RegistrationOptions m_registrationOptions;
    IdList m_watchItemIdList;
    int32_t m_queueLimit = 0;
    uint32_t m_registrationId = 0;
    QString m_registrationError;
    RefusalCause m_refusalCause = RefusalCause::Other;
    // Touched only on the watcher's own thread: the change service's reader threads hand their
    // batches over with a posted event, never by calling in, so the queue needs no lock.
    std::deque<std::unique_ptr<TNotificationItem>> m_pendingQueue;
    bool m_draining = false;
    bool m_drainPosted = false;
    // While the registration tells the service what was shown (with catching up): the number
    // of the last notification received.
    bool m_acknowledging = false;
    // The registration is ending: what it still delivers is taken in, not acknowledged.
    bool m_ending = false;
    uint64_t m_lastReceived = 0;
    // A registration that ended with entries still queued, and the last of them shown since.
    uint32_t m_endedId = 0;
    uint64_t m_endedShown = 0;
};

// Publishes the properties and events; adds nothing.
class TShellNotification : public TCustomShellNotification
{
    Q_OBJECT
public:
    using TCustomShellNotification::TCustomShellNotification;
};

} // namespace dirvane::watch
