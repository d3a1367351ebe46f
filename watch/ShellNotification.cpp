#include "watch/ShellNotification.h"

#include "base/Paths.h"
#include "watch/Errors.h"
#include "watch/SpecialFolders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <sys/stat.h>

namespace dirvane::watch {

namespace {

const QString NotSupportedMessage
    = QStringLiteral("Operation not supported in this version of the shell");

} // namespace

ShellNotifyEvent::ShellNotifyEvent(uint32_t registrationId, std::vector<ChangeNotification> batch)
    : QEvent(NotifyReceiver::ShellNotifyMessage)
    , registrationId(registrationId)
    , batch(std::move(batch))
{
}

NotifyReceiver::NotifyReceiver(TCustomShellNotification *watcher)
    : m_watcher(watcher)
{
    setObjectName(QStringLiteral("NotifyWindow"));
}

void NotifyReceiver::customEvent(QEvent *event)
{
    // Whatever a handler raises is shown by the error display: it must never reach Qt's loop.
    if (event->type() == ShellNotifyMessage) {
        auto *notify = static_cast<ShellNotifyEvent *>(event);
        m_watcher->receiveBatch(notify->registrationId, notify->batch);
    } else if (event->type() == DrainQueueMessage) {
        runGuarded([&] { m_watcher->drainQueue(); });
    } else {
        QObject::customEvent(event);
    }
}

TCustomShellNotification::TCustomShellNotification(QObject *owner, ChangeService *service)
    : QObject(owner)
    , m_service(service ? service : &ChangeService::defaultService())
    , m_notifyWindow(std::make_unique<NotifyReceiver>(this))
{
}

TCustomShellNotification::~TCustomShellNotification()
{
    // What a deregistration still takes in is discarded with the queue: no handler of an owner
    // being destroyed may run for it.
    onWatchNotice = nullptr;
    UnregisterNotification();
    // Deleting the receiver also discards the events still posted to it.
    m_notifyWindow.reset();
    // What an ended registration still had queued is discarded unshown: the service keeps it
    // for the next start, less what was shown meanwhile.
    if (m_endedId != 0 && m_endedShown != 0) {
        const auto waiting
            = std::find_if(m_pendingQueue.begin(), m_pendingQueue.end(),
                           [&](const auto &e) { return e->RegistrationId == m_endedId; });
        m_service->acknowledge(m_endedId,
                               waiting == m_pendingQueue.end()
                                   ? m_endedShown
                                   : std::min(m_endedShown, (*waiting)->Sequence - 1));
    }
    m_pendingQueue.clear();
}

void TCustomShellNotification::beginLoading()
{
    m_loading = true;
}

void TCustomShellNotification::Loaded()
{
    m_loading = false;
    if (m_active && !Registered())
        RegisterNotification();
}

void TCustomShellNotification::setActive(bool value)
{
    m_active = value;
    if (value && !Registered())
        RegisterNotification();
    else if (!value && Registered())
        UnregisterNotification();
}

void TCustomShellNotification::setNotifyEvents(TShellNotifyEventsSet value)
{
    m_notifyEvents = value;
    if (m_active)
        RegisterNotification();
}

void TCustomShellNotification::setWatchSubFolders(bool value)
{
    m_watchSubFolders = value;
    if (m_active)
        RegisterNotification();
}

void TCustomShellNotification::setRegistrationOptions(const RegistrationOptions &options)
{
    m_registrationOptions = options;
    if (m_active)
        RegisterNotification();
}

void TCustomShellNotification::setWatchItemIdList(const IdList &value)
{
    m_watchItemIdList = value;
    if (m_active)
        RegisterNotification();
}

void TCustomShellNotification::setWatchFolder(const QString &value)
{
    m_watchFolder = value;
    if (m_watchFolder.isEmpty())
        return;
    setSpecialWatchFolder(sfNone);

    // Any length the system accepts: stat() itself says when a path is too long.
    const QByteArray path = base::absolutePath(QFile::encodeName(m_watchFolder));
    struct stat st
    {
    };
    if (path.isEmpty() || path.contains('\0') || ::stat(path.constData(), &st) != 0
        || !S_ISDIR(st.st_mode)) {
        // The registration in force stays as it is.
        m_watchItemIdList = std::nullopt;
        throw EInvalidFolder(QStringLiteral("Invalid folder"));
    }
    m_watchItemIdList = path;
    if (m_active)
        RegisterNotification();
}

void TCustomShellNotification::setSpecialWatchFolder(TSpecialRootFolder value)
{
    if (value == m_specialWatchFolder)
        return;
    IdList list;
    if (!specialFolderList(value, list))
        throw EShellError(NotSupportedMessage);
    m_specialWatchFolder = value;
    if (value == sfNone)
        return;
    setWatchFolder(QString());
    setWatchItemIdList(list);
}

int TCustomShellNotification::pendingCount() const
{
    return int(m_pendingQueue.size());
}

void TCustomShellNotification::RegisterNotification()
{
    if (m_loading)
        return;
    if (m_registrationId != 0)
        UnregisterNotification();
    // With catching up, the service is told what has been shown: what is still queued when
    // monitoring stops is then reported at the next start instead of being lost.
    RegistrationOptions options = m_registrationOptions;
    options.acknowledges = options.catchUp;
    m_lastReceived = 0;
    m_registrationId
        = m_service->registerNotification(m_notifyWindow.get(), m_notifyEvents.eventMask(),
                                          m_watchItemIdList, m_watchSubFolders, options);
    m_acknowledging = m_registrationId != 0 && options.acknowledges;
    m_registrationError = m_registrationId == 0 ? m_service->registrationError() : QString();
    m_refusalCause = m_registrationId == 0 ? m_service->refusalCause() : RefusalCause::Other;
}

void TCustomShellNotification::UnregisterNotification()
{
    if (m_registrationId == 0)
        return;
    const uint32_t id = m_registrationId;
    if (m_registrationOptions.catchUp) {
        // The picture the service saves as it stops holds every change it handed over, the
        // batches still on their way here included: those are taken in before the registration
        // ends, or they would be neither reported now nor found changed at the next start.
        // What the service saves then beside the picture, as not shown, is what this watcher
        // had not acknowledged; shown later on, it is acknowledged after the registration.
        m_ending = true;
        m_service->deregisterNotification(id);
        QCoreApplication::sendPostedEvents(m_notifyWindow.get(), NotifyReceiver::ShellNotifyMessage);
        m_registrationId = 0;
        m_acknowledging = false;
        m_ending = false;
        const bool queued = std::any_of(m_pendingQueue.begin(), m_pendingQueue.end(),
                                        [&](const auto &e) { return e->RegistrationId == id; });
        if (queued) {
            if (m_endedId != 0 && m_endedShown != 0)
                m_service->acknowledge(m_endedId, m_endedShown);
            m_endedId = id;
            m_endedShown = 0;
        }
        return;
    }
    m_registrationId = 0;
    m_service->deregisterNotification(id);
}

void TCustomShellNotification::receiveBatch(uint32_t registrationId,
                                            const std::vector<ChangeNotification> &batch)
{
    for (const ChangeNotification &notification : batch) {
        // A batch posted before a deregistration may still be on its way: it belongs to a
        // registration that is over. Checked per notification, as an attribute handler may
        // change the registration half-way through a batch.
        if (registrationId == 0 || registrationId != m_registrationId)
            return;
        if (m_acknowledging)
            m_lastReceived = std::max(m_lastReceived, notification.sequence);
        if (notification.notice) {
            if (!m_pendingQueue.empty()) {
                auto entry = std::make_unique<TNotificationItem>();
                entry->Notice = notification.notice;
                if (m_acknowledging) {
                    entry->RegistrationId = registrationId;
                    entry->Sequence = notification.sequence;
                }
                m_pendingQueue.push_back(std::move(entry));
            } else {
                if (onWatchNotice)
                    runGuarded([&] { onWatchNotice(this, *notification.notice); });
                if (m_acknowledging)
                    acknowledgeDone(registrationId, notification.sequence);
            }
            continue;
        }
        // An attribute handler that raises ends its own notification only.
        runGuarded([&] { receive(notification); });
        // Taken (queued, raised at once or dropped by the queue's limit): for one that is not
        // queued, the service learns that it is done.
        if (m_acknowledging && registrationId == m_registrationId
            && (m_pendingQueue.empty() || m_pendingQueue.back()->Sequence != notification.sequence))
            acknowledgeDone(registrationId, notification.sequence);
    }
}

void TCustomShellNotification::acknowledgeDone(uint32_t registrationId, uint64_t sequence)
{
    if (registrationId == 0 || sequence == 0)
        return;
    // Everything before the first entry of the registration still queued is done.
    const auto waiting
        = std::find_if(m_pendingQueue.begin(), m_pendingQueue.end(),
                       [&](const auto &e) { return e->RegistrationId == registrationId; });
    if (registrationId == m_registrationId) {
        if (!m_acknowledging || m_ending)
            return;
        const uint64_t upTo
            = waiting == m_pendingQueue.end() ? m_lastReceived : (*waiting)->Sequence - 1;
        if (upTo != 0)
            m_service->acknowledge(registrationId, upTo);
        return;
    }
    if (registrationId != m_endedId)
        return;
    m_endedShown = std::max(m_endedShown, sequence);
    if (waiting == m_pendingQueue.end()) {
        // The last of an ended registration is shown: told once, as the service saves the
        // picture again for it.
        m_service->acknowledge(registrationId, m_endedShown);
        m_endedId = 0;
        m_endedShown = 0;
    }
}

void TCustomShellNotification::receive(const ChangeNotification &notification)
{
    if (m_queueLimit != 0 && int64_t(m_queueLimit) < int64_t(m_pendingQueue.size()))
        return;

    if (notification.eventCode & SHCNE_ATTRIBUTES) {
        // Attribute changes skip the queue; an absent list gives an empty item here.
        TShellItem item1(notification.list1);
        TShellItem item2(notification.list2);
        const TShellNotifyEventsSet kindsRaised {neAttributesChange};
        DoAttributeChange(&item1, &item2);
        DoShellChangeNotify(&item1, &item2, kindsRaised);
        return;
    }

    auto entry = std::make_unique<TNotificationItem>();
    entry->ItemIdList1 = notification.list1;
    entry->ItemIdList2 = notification.list2;
    entry->EventCode = notification.eventCode;
    entry->Drive = notification.drive;
    if (m_acknowledging) {
        entry->RegistrationId = m_registrationId;
        entry->Sequence = notification.sequence;
    }
    m_pendingQueue.push_back(std::move(entry));
    if (m_pendingQueue.size() == 1)
        postDrain();
}

void TCustomShellNotification::postDrain()
{
    m_drainPosted = true;
    QCoreApplication::postEvent(m_notifyWindow.get(),
                                new QEvent(NotifyReceiver::DrainQueueMessage));
}

void TCustomShellNotification::drainQueue()
{
    // A drain already running further up the stack (a handler's nested loop) takes every entry
    // appended meanwhile, in order.
    m_drainPosted = false;
    if (m_draining)
        return;
    m_draining = true;
    std::exception_ptr error;
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        if (m_pendingQueue.empty())
            break;
        TNotificationItem *head = m_pendingQueue.front().get();
        if (slice.elapsed() >= DrainSliceMs) {
            // A long queue is reported in slices: between two of them the window takes the
            // user's input and repaints. The order stays, as only this drain takes entries.
            m_draining = false;
            if (!m_drainPosted)
                postDrain();
            return;
        }
        try {
            dispatch(*head);
        } catch (...) {
            error = std::current_exception();
        }
        const uint32_t doneId = head->RegistrationId;
        const uint64_t doneSequence = head->Sequence;
        m_pendingQueue.pop_front();
        acknowledgeDone(doneId, doneSequence);
        if (error)
            break;
    }

    if (error) {
        // The failed entry is finished; the error display may run a modal loop, during which
        // new arrivals only append: a drain started inside it would fail the same way and stack
        // one error box on another. Whatever waits afterwards gets a drain of its own.
        HandleException(error);
        m_draining = false;
        if (pendingCount() > 0 && !m_drainPosted)
            postDrain();
        return;
    }
    m_draining = false;
}

void TCustomShellNotification::dispatch(const TNotificationItem &entry)
{
    if (entry.Notice) {
        if (onWatchNotice)
            onWatchNotice(this, *entry.Notice);
        return;
    }
    TShellNotifyEventsSet kindsRaised;
    std::unique_ptr<TShellItem> item1;
    std::unique_ptr<TShellItem> item2;
    if (entry.ItemIdList1)
        item1 = std::make_unique<TShellItem>(entry.ItemIdList1, TShellItem::Lookup::WhenAsked);
    if (entry.ItemIdList2)
        item2 = std::make_unique<TShellItem>(entry.ItemIdList2, TShellItem::Lookup::WhenAsked);
    TShellItem *one = item1.get();
    TShellItem *two = item2.get();

    using Watcher = TCustomShellNotification;
    struct Row
    {
        TShellNotifyEvents kind;
        void (*raise)(Watcher &w, TShellItem *one, TShellItem *two, uint32_t drive);
    };
    // The kinds of one notification are raised in the order of these rows; the attribute kind
    // never comes here, as it skips the queue.
    static constexpr Row rows[] = {
        {neAssociationChange,
         [](Watcher &w, TShellItem *, TShellItem *, uint32_t) { w.DoAssociationChange(); }},
        {neFileChange,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) { w.DoFileChange(one); }},
        {neFileCreate,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) { w.DoFileCreate(one); }},
        {neFileDelete,
         [](Watcher &w, TShellItem *one, TShellItem *two, uint32_t) { w.DoFileDelete(one, two); }},
        {neFileRename,
         [](Watcher &w, TShellItem *one, TShellItem *two, uint32_t) { w.DoFileRename(one, two); }},
        {neDriveAdd,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) { w.DoDriveAdd(one); }},
        {neDriveRemove,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) { w.DoDriveRemove(one); }},
        {neShellDriveAdd,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) { w.DoShellDriveAdd(one); }},
        {neMediaInsert,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) {
             w.refreshMedia(one);
             w.DoMediaInsert(one);
         }},
        {neMediaRemove,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) {
             w.refreshMedia(one);
             w.DoMediaRemove(one);
         }},
        {neFolderCreate,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) { w.DoFolderCreate(one); }},
        {neFolderDelete,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) { w.DoFolderDelete(one); }},
        {neFolderRename,
         [](Watcher &w, TShellItem *one, TShellItem *two, uint32_t) {
             w.DoFolderRename(one, two);
         }},
        {neFolderUpdate,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) { w.DoFolderChange(one); }},
        {neNetShare,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) { w.DoNetShare(one); }},
        {neNetUnShare,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) { w.DoNetUnShare(one); }},
        {neServerDisconnect,
         [](Watcher &w, TShellItem *one, TShellItem *, uint32_t) { w.DoServerDisconnect(one); }},
        {neImageListChange,
         [](Watcher &w, TShellItem *, TShellItem *, uint32_t) { w.DoImageListChange(); }},
        {neDriveSpaceChange,
         [](Watcher &w, TShellItem *, TShellItem *, uint32_t drive) {
             w.DoDriveSpaceChange(drive);
         }},
    };
    for (const Row &row : rows) {
        if (!(entry.EventCode & ShellEventFlag[row.kind]))
            continue;
        kindsRaised.insert(row.kind);
        row.raise(*this, one, two, entry.Drive);
    }
    DoShellChangeNotify(one, two, kindsRaised);
}

void TCustomShellNotification::refreshMedia(TShellItem *item)
{
    // Without a first list there is nothing to refresh.
    if (!item)
        return;
    // A medium's label can change between the notification and its dispatch. There is no
    // system image list to index, so the icon index stays as it is.
    item->setDisplayName(item->freshDisplayName());
}

void TCustomShellNotification::DoAssociationChange()
{
    if (OnAssociationChange)
        OnAssociationChange(this);
}

void TCustomShellNotification::DoAttributeChange(TShellItem *OldShellItem, TShellItem *NewShellItem)
{
    if (OnAttributeChange)
        OnAttributeChange(this, OldShellItem, NewShellItem);
}

void TCustomShellNotification::DoDriveAdd(TShellItem *ShellItem)
{
    if (OnDriveAdd)
        OnDriveAdd(this, ShellItem);
}

void TCustomShellNotification::DoDriveRemove(TShellItem *ShellItem)
{
    if (OnDriveRemove)
        OnDriveRemove(this, ShellItem);
}

void TCustomShellNotification::DoDriveSpaceChange(uint32_t Drive)
{
    if (OnDriveSpaceChange)
        OnDriveSpaceChange(this, Drive);
}

void TCustomShellNotification::DoFileChange(TShellItem *ShellItem)
{
    if (OnFileChange)
        OnFileChange(this, ShellItem);
}

void TCustomShellNotification::DoFileCreate(TShellItem *ShellItem)
{
    if (OnFileCreate)
        OnFileCreate(this, ShellItem);
}

void TCustomShellNotification::DoFileDelete(TShellItem *OldShellItem, TShellItem *NewShellItem)
{
    if (OnFileDelete)
        OnFileDelete(this, OldShellItem, NewShellItem);
}

void TCustomShellNotification::DoFileRename(TShellItem *OldShellItem, TShellItem *NewShellItem)
{
    if (OnFileRename)
        OnFileRename(this, OldShellItem, NewShellItem);
}

void TCustomShellNotification::DoFolderChange(TShellItem *ShellItem)
{
    if (OnFolderChange)
        OnFolderChange(this, ShellItem);
}

void TCustomShellNotification::DoFolderCreate(TShellItem *ShellItem)
{
    if (OnFolderCreate)
        OnFolderCreate(this, ShellItem);
}

void TCustomShellNotification::DoFolderDelete(TShellItem *ShellItem)
{
    if (OnFolderDelete)
        OnFolderDelete(this, ShellItem);
}

void TCustomShellNotification::DoFolderRename(TShellItem *OldShellItem, TShellItem *NewShellItem)
{
    if (OnFolderRename)
        OnFolderRename(this, OldShellItem, NewShellItem);
}

void TCustomShellNotification::DoImageListChange()
{
    if (OnImageListChange)
        OnImageListChange(this);
}

void TCustomShellNotification::DoMediaInsert(TShellItem *ShellItem)
{
    if (OnMediaInsert)
        OnMediaInsert(this, ShellItem);
}

void TCustomShellNotification::DoMediaRemove(TShellItem *ShellItem)
{
    if (OnMediaRemove)
        OnMediaRemove(this, ShellItem);
}

void TCustomShellNotification::DoNetShare(TShellItem *ShellItem)
{
    if (OnNetShare)
        OnNetShare(this, ShellItem);
}

void TCustomShellNotification::DoNetUnShare(TShellItem *ShellItem)
{
    if (OnNetUnShare)
        OnNetUnShare(this, ShellItem);
}

void TCustomShellNotification::DoServerDisconnect(TShellItem *ShellItem)
{
    if (OnServerDisconnect)
        OnServerDisconnect(this, ShellItem);
}

void TCustomShellNotification::DoShellDriveAdd(TShellItem *ShellItem)
{
    if (OnShellDriveAdd)
        OnShellDriveAdd(this, ShellItem);
}

void TCustomShellNotification::DoShellChangeNotify(TShellItem *OldShellItem,
                                                   TShellItem *NewShellItem,
                                                   TShellNotifyEventsSet Events)
{
    if (OnShellChangeNotify)
        OnShellChangeNotify(this, OldShellItem, NewShellItem, Events);
}

} // namespace dirvane::watch
