/*
 * Registers watches on folders, giving each registration a reader of its own, and keeps the
 * running readers in a map by id under one mutex. A registration copies the service's current
 * settings into the reader's options, settles the kernel interface, starts the reader and enters
 * it in the map once its first listing is done or the wait is over. Deregistering takes the reader
 * out, stops it and keeps what its saved picture still holds unshown, which a later
 * acknowledgement uses to trim that picture. Work on a single reader runs without the mutex, on a
 * shared pointer copied or taken out under it.
 */
#include "watch/linux/InotifyService.h"

#include "base/StandardError.h"
#include "watch/PictureStore.h"
#include "watch/ShellItem.h"
#include "watch/linux/FanotifyTree.h"
#include "watch/linux/PathText.h"
#include "watch/linux/Printable.h"
#include "watch/linux/Reader.h"

#include <atomic>
#include <unistd.h>

namespace dirvane::watch {

namespace {
// Shared by all services in the process, so ids stay distinct across instances too; the first one
// handed out is 1.
std::atomic<uint32_t> g_nextId {0};

// How long a registration waits for the first listing of its scope.
constexpr int InitialListingWaitMs = 5000;

uint32_t nextRegistrationId()
{
    // Zero is what a refused registration returns, so it must not be an id: after 4294967295 the
    // counter wraps to 0 and the loop goes on to 1.
    uint32_t id;
    do
        id = ++g_nextId;
    while (id == 0);
    return id;
}

// Which kernel interface watches the tree, opened for fanotify; the line that says so and why.
// False with the reason when fanotify was asked for and cannot be had.
bool chooseBackend(inotify::ReaderOptions &options, Backend backend, QByteArray *why,
                   RefusalCause *cause)
{
    const auto noticeOf = [&](NoticeCause said, const QByteArray &reason = {}) {
        WatchNotice notice {said, 0, options.root};
        notice.detail = reason;
        return notice;
    };
    if (backend == Backend::Inotify) {
        options.backendNotice = noticeOf(NoticeCause::InotifyAsAsked);
        return true;
    }
    QByteArray unusable;
    bool denied = false;
    // On success the descriptor travels in the options to the reader; the two outcomes below have
    // none to pass on.
    const int fd = inotify::openFanotify(options.root, &unusable, &denied);
    if (fd >= 0) {
        options.fanotifyFd = fd;
        options.backendNotice = noticeOf(backend == Backend::Fanotify ? NoticeCause::FanotifyAsAsked
                                                                      : NoticeCause::FanotifyByChoice);
        return true;
    }
    // Only an explicit request for fanotify is refused here. With the automatic choice the same
    // failure falls through to inotify, and the reason goes into the notice instead of an error.
    if (backend == Backend::Fanotify) {
        *why = "Cannot monitor folder " + inotify::printable(options.root)
            + ": the set-up asks for fanotify (backend=fanotify), but " + unusable + ".";
        // A missing privilege does not come by itself: the unit should not try again.
        *cause = denied ? RefusalCause::Denied : RefusalCause::Other;
        return false;
    }
    options.backendNotice = noticeOf(NoticeCause::InotifyInstead, unusable);
    return true;
}

} // namespace

InotifyService::InotifyService()
    : m_delivery([](NotifyReceiver *receiver, uint32_t id, std::vector<ChangeNotification> batch) {
        deliverToReceiver(receiver, id, std::move(batch));
    })
{
}

InotifyService::~InotifyService()
{
    // The readers are swapped out under the lock and stopped after its release, so a stop that
    // takes time does not block other users of the mutex.
    std::map<uint32_t, std::shared_ptr<inotify::Reader>> readers;
    {
        std::lock_guard lock(m_lock);
        readers.swap(m_readers);
    }
    for (auto &[id, reader] : readers)
        reader->stop();
}

uint32_t InotifyService::registerNotification(NotifyReceiver *receiver, uint32_t eventMask,
                                              const IdList &folder, bool recursive)
{
    return registerNotification(receiver, eventMask, folder, recursive, RegistrationOptions {});
}

// Each refusal returns 0 after storing its text and cause for registrationError() and
// refusalCause(); a success clears the text.
uint32_t InotifyService::registerNotification(NotifyReceiver *receiver, uint32_t eventMask,
                                              const IdList &folder, bool recursive,
                                              const RegistrationOptions &registration)
{
    inotify::ReaderOptions options;
    // An empty filter set counts as none: the option keeps its default.
    if (registration.filters && !registration.filters->isEmpty())
        options.filters = registration.filters;
    options.id = nextRegistrationId();
    options.receiver = receiver;
    options.eventMask = eventMask;
    options.root = inotify::withoutTrailingSlashes(folder ? *folder : desktopFolderPath());
    options.recursive = recursive;
    options.catchUp = registration.catchUp;
    options.filtersKey = registration.filtersKey;
    options.acknowledged = registration.acknowledges;
    // The picture's path is derived from the root, the recursion flag and the filters key, so
    // changing one of them can lead to a different saved picture.
    if (options.catchUp)
        options.picturePath = picturePath(options.root, recursive, registration.filtersKey);
    {
        // Copied once under the lock: a setter called later leaves this registration as it is. A
        // forced backend wins over the registration's own.
        std::lock_guard lock(m_lock);
        options.delivery = m_delivery;
        options.mountTablePath = m_mountTablePath;
        options.pictureSaveEveryMs = m_pictureSaveEveryMs;
        options.backend = m_forcedBackend.value_or(registration.backend);
    }
    // Rejects an empty root as well as a relative one, before any descriptor is opened.
    if (!options.root.startsWith('/')) {
        std::lock_guard lock(m_lock);
        m_refusal = "Cannot monitor folder " + options.root + ": it is not a folder path.";
        m_refusalCause = RefusalCause::Other;
        return 0;
    }
    QByteArray refused;
    RefusalCause refusedFor = RefusalCause::Other;
    // The backend matters only when the event mask needs the tree watched; for other masks no
    // fanotify descriptor is opened and no notice is set.
    if (inotify::watchesTree(eventMask)
        && !chooseBackend(options, options.backend, &refused, &refusedFor)) {
        base::writeErrorLine("dirvane: " + refused, base::Priority::Warning);
        std::lock_guard lock(m_lock);
        m_refusal = refused;
        m_refusalCause = refusedFor;
        return 0;
    }
    // Read before the options are moved into the reader, since the id is needed again for the map.
    const uint32_t id = options.id;
    auto reader = std::make_shared<inotify::Reader>(std::move(options));
    QByteArray why;
    RefusalCause cause = RefusalCause::Other;
    if (!reader->start(&why, &cause)) {
        std::lock_guard lock(m_lock);
        m_refusal = why;
        m_refusalCause = cause;
        return 0;
    }
    // Like the shell's, a registration is in force when it returns: the first listing places the
    // watches folder by folder, and a change in a folder it has not reached yet would leave no
    // record. Only a huge tree is waited for no longer than this; its rest follows moments later.
    reader->waitUntilWatching(InitialListingWaitMs);
    // Until this insertion the id is unknown to the other methods. The wait's result is not
    // checked, so a registration that timed out is kept as well.
    std::lock_guard lock(m_lock);
    m_refusal.clear();
    m_readers[id] = std::move(reader);
    return id;
}

QString InotifyService::registrationError() const
{
    std::lock_guard lock(m_lock);
    return QString::fromLocal8Bit(m_refusal);
}

RefusalCause InotifyService::refusalCause() const
{
    std::lock_guard lock(m_lock);
    return m_refusalCause;
}

void InotifyService::deregisterNotification(uint32_t registrationId)
{
    std::optional<std::shared_ptr<inotify::Reader>> taken = takeLocked(m_readers, registrationId);
    if (!taken)
        return;
    const std::shared_ptr<inotify::Reader> reader = std::move(*taken);
    // The order matters: the reader leaves the map first, so new calls no longer find it, and its
    // journal is asked for only after the stop.
    reader->stop();
    if (std::optional<inotify::UnshownJournal> unshown = reader->unshownJournal()) {
        std::lock_guard lock(m_lock);
        m_unshown[registrationId] = std::move(*unshown);
    }
}

void InotifyService::acknowledge(uint32_t registrationId, uint64_t upTo)
{
    // A running reader handles the acknowledgement itself; the saved file is touched only for a
    // stopped registration.
    if (const std::shared_ptr<inotify::Reader> live = reader(registrationId)) {
        live->acknowledge(upTo);
        return;
    }
    std::optional<inotify::UnshownJournal> found = takeLocked(m_unshown, registrationId);
    if (!found)
        return;
    const inotify::UnshownJournal unshown = std::move(*found);
    // Once per stopped registration: the watcher tells it when it has shown all it still held,
    // or as it is destroyed. A picture saved since by another registration is left alone.
    TreePicture picture;
    QByteArray why;
    if (loadPicture(unshown.picturePath, &picture, &why) != PictureLoad::Whole
        || picture.journalRun != unshown.run)
        return;
    const size_t before = picture.journal.size();
    // Acknowledging is cumulative: with sequences 5, 6 and 7 in the journal and upTo 6, only 7
    // stays. If nothing was removed, the file is not written again.
    std::erase_if(picture.journal, [&](const ChangeNotification &n) { return n.sequence <= upTo; });
    if (picture.journal.size() == before)
        return;
    // A failure leaves the picture as it was: at worst reported twice, never lost.
    if (!savePicture(unshown.picturePath, picture, &why))
        base::writeErrorLine("dirvane: the picture for catching up cannot be saved again: "
                                 + inotify::printable(why),
                             base::Priority::Warning);
}

// Returns a shared copy, so the reader stays alive for the caller even if another thread
// deregisters it meanwhile; null for an unknown id.
std::shared_ptr<inotify::Reader> InotifyService::reader(uint32_t registrationId)
{
    std::lock_guard lock(m_lock);
    const auto it = m_readers.find(registrationId);
    return it == m_readers.end() ? nullptr : it->second;
}

void InotifyService::setDelivery(Delivery delivery)
{
    std::lock_guard lock(m_lock);
    m_delivery = std::move(delivery);
}

void InotifyService::setPictureSaveInterval(int64_t ms)
{
    std::lock_guard lock(m_lock);
    m_pictureSaveEveryMs = ms;
}

// An empty value lifts the force, and later registrations use their own backend again.
void InotifyService::forceBackend(std::optional<Backend> backend)
{
    std::lock_guard lock(m_lock);
    m_forcedBackend = backend;
}

void InotifyService::setMountTablePath(const QByteArray &path)
{
    std::lock_guard lock(m_lock);
    m_mountTablePath = path;
}

void InotifyService::rereadMountTable()
{
    // The lock is held throughout because the loop walks the map itself, which a registration or
    // deregistration could otherwise change underneath it.
    std::lock_guard lock(m_lock);
    for (auto &[id, reader] : m_readers)
        reader->rereadMountTable();
}

void InotifyService::setReaderPaused(uint32_t registrationId, bool paused)
{
    if (const auto r = reader(registrationId))
        r->setPaused(paused);
}

bool InotifyService::waitUntilWatching(uint32_t registrationId, int timeoutMs)
{
    const auto r = reader(registrationId);
    return r && r->waitUntilWatching(timeoutMs);
}

InotifyService::Figures InotifyService::figures(uint32_t registrationId)
{
    // An unknown id yields zeros, the same as a reader that has counted nothing yet.
    Figures f;
    if (const auto r = reader(registrationId)) {
        const inotify::ReaderFigures rf = r->figures();
        f.entries = rf.entries;
        f.snapshotBytes = rf.snapshotBytes;
        f.watches = rf.watches;
    }
    return f;
}

std::unique_ptr<ChangeService> createInotifyService()
{
    return std::make_unique<InotifyService>();
}

std::unique_ptr<InotifyService> createFanotifyService()
{
    auto service = std::make_unique<InotifyService>();
    // Forced before the service is handed out, so even its first registration is bound to
    // fanotify, with no fallback to inotify.
    service->forceBackend(Backend::Fanotify);
    return service;
}

} // namespace dirvane::watch
