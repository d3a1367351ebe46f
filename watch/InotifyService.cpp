#include "watch/InotifyService.h"

namespace dirvane::watch {

namespace {
// Placeholder until the inotify service lands: accepts registrations, delivers nothing.
class NullService : public ChangeService
{
public:
    uint32_t registerNotification(NotifyReceiver *, uint32_t, const IdList &, bool) override
    {
        return ++m_next;
    }
    void deregisterNotification(uint32_t) override {}

private:
    uint32_t m_next = 0;
};
} // namespace

std::unique_ptr<ChangeService> createInotifyService()
{
    return std::make_unique<NullService>();
}

} // namespace dirvane::watch
