#include "watch/ChangeService.h"

#include "watch/InotifyService.h"
#include "watch/ShellNotification.h"

#include <QCoreApplication>
#include <atomic>

namespace dirvane::watch {

namespace {
std::atomic<ChangeService *> g_default{nullptr};
}

ChangeService &ChangeService::defaultService()
{
    if (ChangeService *service = g_default.load())
        return *service;
    // Lives until the program ends: watchers may be destroyed late, during static teardown.
    static ChangeService *linux = createInotifyService().release();
    return *linux;
}

void ChangeService::setDefault(ChangeService *service)
{
    g_default.store(service);
}

void ChangeService::deliverToReceiver(NotifyReceiver *receiver, uint32_t registrationId,
                                      std::vector<ChangeNotification> batch)
{
    // postEvent is thread-safe and never waits for the receiving thread.
    QCoreApplication::postEvent(receiver, new ShellNotifyEvent(registrationId, std::move(batch)));
}

} // namespace dirvane::watch
