#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace dirvane::ui {

// The desktop alert's sense of time: a monotonic reading and one single-shot wake-up. The real one
// runs on Qt timers; tests use ManualAlertClock and move time by hand.
class AlertClock
{
public:
    virtual ~AlertClock() = default;
    virtual qint64 now() const = 0;
    // Calls the handler once, delayMs from now; replaces any wake-up still pending.
    virtual void wakeAfter(int delayMs) = 0;
    virtual void cancel() = 0;
    void setHandler(std::function<void()> handler) { m_handler = std::move(handler); }

protected:
    void fire()
    {
        if (m_handler)
            m_handler();
    }

private:
    std::function<void()> m_handler;
};

class SystemAlertClock : public AlertClock
{
public:
    SystemAlertClock()
    {
        m_elapsed.start();
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { fire(); });
    }
    qint64 now() const override { return m_elapsed.elapsed(); }
    // A step already overdue (the thread was held up) runs at once: Qt refuses a negative
    // interval and would leave the alert on screen for good.
    void wakeAfter(int delayMs) override { m_timer.start(std::max(0, delayMs)); }
    void cancel() override { m_timer.stop(); }

private:
    QElapsedTimer m_elapsed;
    QTimer m_timer;
};

// As strict as Qt's timers: a negative delay is refused (with Qt's warning) and nothing wakes.
class ManualAlertClock : public AlertClock
{
public:
    qint64 now() const override { return m_now; }
    void wakeAfter(int delayMs) override
    {
        if (delayMs < 0) {
            qWarning("Timers cannot have negative intervals");
            ++m_refused;
            return;
        }
        m_due = m_now + delayMs;
    }
    int refusedWakeUps() const { return m_refused; }
    // Time passing without the owner noticing, as when the thread is held up between reading
    // the clock and asking for a wake-up.
    void slip(qint64 ms) { m_now += ms; }
    void cancel() override { m_due = -1; }
    bool pending() const { return m_due >= 0; }
    // Moves time forward, firing every wake-up that falls due on the way, at its own time.
    void advance(qint64 ms)
    {
        const qint64 target = m_now + ms;
        while (m_due >= 0 && m_due <= target) {
            m_now = m_due;
            m_due = -1;
            fire();
        }
        m_now = target;
    }

private:
    qint64 m_now = 0;
    qint64 m_due = -1;
    int m_refused = 0;
};

} // namespace dirvane::ui
