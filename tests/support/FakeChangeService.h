#pragma once

#include "watch/ChangeService.h"
#include "watch/ShellNotification.h"

#include <map>
#include <vector>

namespace dirvane::test {

// A change service for tests: it records every registration and deregistration, can refuse
// registrations, and hands in notifications made by the test, either straight into the receive
// step or through the same posted hand-off the real service uses.
class FakeChangeService : public watch::ChangeService
{
public:
    struct Registration
    {
        uint32_t id = 0; // 0 for a refused attempt
        watch::NotifyReceiver *receiver = nullptr;
        uint32_t eventMask = 0;
        watch::IdList folder;
        bool recursive = false;
        watch::RegistrationOptions options;
    };

    // Every attempt, refused ones included, in order.
    std::vector<Registration> registrations;
    std::vector<uint32_t> deregistrations;
    // While set, registrations are refused (answered with 0), with this reason.
    bool refuse = false;
    QString refusal;
    watch::RefusalCause refusalCauseGiven = watch::RefusalCause::Other;

    uint32_t registerNotification(watch::NotifyReceiver *receiver, uint32_t eventMask,
                                  const watch::IdList &folder, bool recursive) override
    {
        return registerNotification(receiver, eventMask, folder, recursive, {});
    }
    uint32_t registerNotification(watch::NotifyReceiver *receiver, uint32_t eventMask,
                                  const watch::IdList &folder, bool recursive,
                                  const watch::RegistrationOptions &options) override
    {
        Registration r {refuse ? 0 : m_nextId++, receiver, eventMask, folder, recursive, options};
        registrations.push_back(r);
        if (r.id != 0)
            m_live[r.id] = r;
        return r.id;
    }

    void deregisterNotification(uint32_t registrationId) override
    {
        deregistrations.push_back(registrationId);
        m_live.erase(registrationId);
    }

    // What watchers said they have shown: registration and number, in order.
    std::vector<std::pair<uint32_t, uint64_t>> acknowledgements;
    void acknowledge(uint32_t registrationId, uint64_t upTo) override
    {
        acknowledgements.push_back({registrationId, upTo});
    }

    QString registrationError() const override { return refusal; }
    watch::RefusalCause refusalCause() const override { return refusalCauseGiven; }

    int registerCount() const { return int(registrations.size()); }
    int deregisterCount() const { return int(deregistrations.size()); }
    int liveCount() const { return int(m_live.size()); }
    bool isLive(uint32_t id) const { return m_live.count(id) != 0; }

    // The newest registration still in force, or nullptr.
    const Registration *current() const
    {
        return m_live.empty() ? nullptr : &m_live.rbegin()->second;
    }
    const Registration &last() const { return registrations.back(); }

    // Posts a batch for the current registration, as the real service does; it arrives on the
    // next turn of the event loop. Returns false when nothing is registered.
    bool deliver(std::vector<watch::ChangeNotification> batch)
    {
        const Registration *r = current();
        if (!r)
            return false;
        deliverToReceiver(r->receiver, r->id, std::move(batch));
        return true;
    }
    bool deliver(uint32_t eventCode, watch::IdList list1 = std::nullopt,
                 watch::IdList list2 = std::nullopt, uint32_t drive = 0)
    {
        return deliver(
            {watch::ChangeNotification {eventCode, std::move(list1), std::move(list2), drive}});
    }

    // Posts a batch tagged with any registration number and receiver, live or not.
    static void deliverAs(watch::NotifyReceiver *receiver, uint32_t registrationId,
                          std::vector<watch::ChangeNotification> batch)
    {
        deliverToReceiver(receiver, registrationId, std::move(batch));
    }

    // Runs the receive step of the current registration's watcher at once. Returns false when
    // nothing is registered.
    bool receive(uint32_t eventCode, watch::IdList list1 = std::nullopt,
                 watch::IdList list2 = std::nullopt, uint32_t drive = 0)
    {
        const Registration *r = current();
        if (!r)
            return false;
        r->receiver->watcher()->receive(
            watch::ChangeNotification {eventCode, std::move(list1), std::move(list2), drive});
        return true;
    }

private:
    uint32_t m_nextId = 1;
    std::map<uint32_t, Registration> m_live;
};

} // namespace dirvane::test
