/*
 * Runs the alert's fades on times handed in by the caller. start() sets the first step's time, and
 * each advance() runs what has fallen due, changes phase and opacity, and returns the wait before
 * it should be called again. pointerEntered() can turn a fade-out back into full display between
 * those calls.
 */
#include "ui/AlertTimeline.h"

#include <algorithm>

namespace dirvane::ui {

AlertTimeline::AlertTimeline(AlertTiming timing)
    : m_timing(timing)
{
    m_alpha = m_timing.minAlpha;
}

void AlertTimeline::start(qint64 now)
{
    m_phase = AlertPhase::FadingIn;
    m_alpha = m_timing.minAlpha;
    m_step = 0;
    m_start = now;
    m_displayEnd = 0;
    m_due = now + m_timing.startInterval;
}

void AlertTimeline::close()
{
    m_phase = AlertPhase::Hidden;
    m_alpha = m_timing.minAlpha;
}

void AlertTimeline::pointerEntered(qint64 now)
{
    if (m_phase != AlertPhase::FadingOut)
        return;
    m_phase = AlertPhase::Displayed;
    m_alpha = m_timing.maxAlpha;
    // m_displayEnd stays as it was, already past, so the first test that finds the pointer off the
    // alert starts the fade again.
    m_due = nextPointerTest(now);
}

qint64 AlertTimeline::nextPointerTest(qint64 after) const
{
    // Pointer tests run on a fixed period counted from the start of the alert.
    const qint64 period = std::max(1, m_timing.pointerTestInterval);
    const qint64 since = after - m_start;
    // The result lies strictly after the given time, so advance() moves on: with a period of 200,
    // 250 ms after the start gives 400, and 400 gives 600.
    return m_start + (since / period + 1) * period;
}

int AlertTimeline::advance(qint64 now, bool pointerOver)
{
    const int span = m_timing.maxAlpha - m_timing.minAlpha;
    while (m_phase != AlertPhase::Hidden && m_due <= now) {
        // Later steps are counted from when this one was due, not from now, so a late call catches
        // up without stretching the fades.
        const qint64 at = m_due;
        switch (m_phase) {
        case AlertPhase::Hidden:
            break;
        case AlertPhase::FadingIn:
            ++m_step;
            m_alpha = m_timing.minAlpha + span * m_step / std::max(1, m_timing.startSteps);
            if (m_step >= m_timing.startSteps) {
                m_alpha = m_timing.maxAlpha;
                m_phase = AlertPhase::Displayed;
                m_displayEnd = at + m_timing.displayDuration;
                m_due = nextPointerTest(at);
            } else {
                m_due = at + m_timing.startInterval;
            }
            break;
        case AlertPhase::Displayed:
            if (at >= m_displayEnd && !pointerOver) {
                m_phase = AlertPhase::FadingOut;
                m_step = 0;
                m_due = at + m_timing.endInterval;
            } else {
                m_due = nextPointerTest(at);
            }
            break;
        case AlertPhase::FadingOut:
            if (pointerOver) {
                pointerEntered(at);
                break;
            }
            ++m_step;
            m_alpha = m_timing.maxAlpha - span * m_step / std::max(1, m_timing.endSteps);
            if (m_step >= m_timing.endSteps) {
                close();
            } else {
                m_due = at + m_timing.endInterval;
            }
            break;
        }
    }
    if (m_phase == AlertPhase::Hidden)
        return -1;
    return int(std::max<qint64>(0, m_due - now));
}

} // namespace dirvane::ui
