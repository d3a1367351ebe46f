#pragma once

#include "watch/ChangeService.h"
#include "watch/linux/PictureKeeper.h"
#include "watch/linux/Reader.h"

#include <QByteArray>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace dirvane::watch {

namespace inotify {
class Reader;
}

// The Linux change service: per registration one reader thread on an inotify descriptor (the
// watched folder, with its subfolders when asked) or, where the registration's backend says so
// and the process may, a fanotify descriptor with marks on whole file systems; and, only when
// those kinds are registered, the XDG association files, the mount table and the free space of
// the folder's file system. Both feed the same translator.
class InotifyService : public ChangeService
{
public:
    InotifyService();
    ~InotifyService() override;

    uint32_t registerNotification(NotifyReceiver *receiver, uint32_t eventMask,
                                  const IdList &folder, bool recursive) override;
    // options.backend chooses inotify or fanotify (auto: fanotify where the process may mark
    // the folder's file system).
    uint32_t registerNotification(NotifyReceiver *receiver, uint32_t eventMask,
                                  const IdList &folder, bool recursive,
                                  const RegistrationOptions &registration) override;
    void deregisterNotification(uint32_t registrationId) override;
    // After the deregistration, the picture saved as it stopped is saved again without the
    // notifications shown since.
    void acknowledge(uint32_t registrationId, uint64_t upTo) override;
    QString registrationError() const override;
    RefusalCause refusalCause() const override;

    // For tests and benchmarks. Settings apply to registrations made afterwards.
    using Delivery = std::function<void(NotifyReceiver *receiver, uint32_t registrationId,
                                        std::vector<ChangeNotification> batch)>;
    // Replaces the hand-off to the receiver's thread.
    void setDelivery(Delivery delivery);
    // Every registration made afterwards asks for this backend, whatever its own options say
    // (the fanotify service is this one with fanotify forced).
    void forceBackend(std::optional<Backend> backend);
    // Reads this file instead of /proc/self/mountinfo.
    void setMountTablePath(const QByteArray &path);
    // Makes every reader read its mount table again (a plain file signals no change by itself).
    void rereadMountTable();
    // How often a picture kept for catching up is saved while changes come in.
    void setPictureSaveInterval(int64_t ms);
    // A paused reader leaves the kernel's queue alone, so that it can overflow for real.
    void setReaderPaused(uint32_t registrationId, bool paused);
    // True once the registration's scope is listed and watched.
    bool waitUntilWatching(uint32_t registrationId, int timeoutMs);
    struct Figures
    {
        size_t entries = 0;
        size_t snapshotBytes = 0;
        size_t watches = 0;
    };
    Figures figures(uint32_t registrationId);

private:
    std::shared_ptr<inotify::Reader> reader(uint32_t registrationId);
    // Takes a registration's entry out of one of the maps below, under the lock, so that what
    // is done with it afterwards (stopping a reader, saving a picture) runs without the lock.
    template<class Map>
    std::optional<typename Map::mapped_type> takeLocked(Map &map, uint32_t registrationId)
    {
        std::lock_guard lock(m_lock);
        auto node = map.extract(registrationId);
        if (node.empty())
            return std::nullopt;
        return std::move(node.mapped());
    }

    mutable std::mutex m_lock;
    std::map<uint32_t, std::shared_ptr<inotify::Reader>> m_readers;
    // Stopped registrations whose last picture holds notifications not shown yet.
    std::map<uint32_t, inotify::UnshownJournal> m_unshown;
    Delivery m_delivery;
    QByteArray m_refusal;
    RefusalCause m_refusalCause = RefusalCause::Other;
    QByteArray m_mountTablePath = "/proc/self/mountinfo";
    int64_t m_pictureSaveEveryMs = inotify::PictureKeeper::SaveEveryMs;
    std::optional<Backend> m_forcedBackend;
};

// The Linux change service on inotify, /proc/self/mountinfo and statvfs.
std::unique_ptr<ChangeService> createInotifyService();
// The same service watching trees with fanotify file-system marks: every registration needs
// CAP_SYS_ADMIN and a file system that names its folders by handle, or it is refused.
std::unique_ptr<InotifyService> createFanotifyService();

} // namespace dirvane::watch
