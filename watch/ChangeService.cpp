#include "watch/ChangeService.h"

#include "watch/ShellNotification.h"
#include "watch/linux/InotifyService.h"

#include <QCoreApplication>

namespace dirvane::watch {

ChangeService &ChangeService::defaultService()
{
    // Lives until the program ends: watchers may be destroyed late, during static teardown.
    static ChangeService *linux = createInotifyService().release();
    return *linux;
}

void ChangeService::deliverToReceiver(NotifyReceiver *receiver, uint32_t registrationId,
                                      std::vector<ChangeNotification> batch)
{
    // postEvent is thread-safe and never waits for the receiving thread.
    QCoreApplication::postEvent(receiver, new ShellNotifyEvent(registrationId, std::move(batch)));
}

} // namespace dirvane::watch
