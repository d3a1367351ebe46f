#pragma once

#include "watch/Errors.h"
#include "watch/RegistrationOptions.h"
#include "watch/ShellTypes.h"

#include <QObject>
#include <vector>

namespace dirvane::watch {

class NotifyReceiver;

// What the watcher needs of the platform's change-notification service. A registration names one
// folder (or none), a recursive flag and an event mask; the service then delivers notifications
// to the receiver on the receiver's thread with deliverToReceiver(), never blocking on it.
class ChangeService
{
public:
    virtual ~ChangeService() = default;

    // Returns a non-zero registration number, or 0 when the registration is refused.
    virtual uint32_t registerNotification(NotifyReceiver *receiver, uint32_t eventMask,
                                          const IdList &folder, bool recursive)
        = 0;
    // The same with what a registration may carry beyond them. A service that knows none of the
    // options registers as without them.
    virtual uint32_t registerNotification(NotifyReceiver *receiver, uint32_t eventMask,
                                          const IdList &folder, bool recursive,
                                          const RegistrationOptions &options)
    {
        (void)options;
        return registerNotification(receiver, eventMask, folder, recursive);
    }
    // After this returns, no further notification of that registration reaches its receiver.
    virtual void deregisterNotification(uint32_t registrationId) = 0;
    // The receiver has shown (or dropped on purpose) every notification of the registration
    // numbered up to upTo (ChangeNotification::sequence), for a registration that asked for it
    // (RegistrationOptions::acknowledges). Also after the deregistration: what was still
    // waiting then may have been shown since. Called on the thread that deregisters.
    virtual void acknowledge(uint32_t registrationId, uint64_t upTo)
    {
        (void)registrationId;
        (void)upTo;
    }
    // Why the last registration of the calling thread was refused, in words for the user; empty
    // when the service cannot say.
    virtual QString registrationError() const { return {}; }
    // The cause of that refusal.
    virtual RefusalCause refusalCause() const { return RefusalCause::Other; }

    // The service the watchers use unless one is handed to them: the Linux service.
    static ChangeService &defaultService();

protected:
    // Thread-safe hand-off of a batch of notifications to the receiver's thread; returns at once.
    static void deliverToReceiver(NotifyReceiver *receiver, uint32_t registrationId,
                                  std::vector<ChangeNotification> batch);
};

} // namespace dirvane::watch
