#pragma once

#include <QtGlobal>

namespace dirvane::ui {

// Timing of the fade style of the desktop alert, in milliseconds and blend steps.
struct AlertTiming
{
    int displayDuration = 2200;
    int startInterval = 25;
    int startSteps = 10;
    int endInterval = 50;
    int endSteps = 10;
    int minAlpha = 0;
    int maxAlpha = 255;
    int pointerTestInterval = 200;
};

enum class AlertPhase { Hidden, FadingIn, Displayed, FadingOut };

// The alert's life as a state machine over plain times, apart from any window or timer, so the
// rules can be checked step by step: fade in, stay for the display time, fade out only when the
// pointer is off the alert (looked at on a fixed period from the start), and go back to opaque
// when the pointer comes onto a fading alert.
class AlertTimeline
{
public:
    explicit AlertTimeline(AlertTiming timing = {});

    // Starts over from fully transparent, whatever the current phase.
    void start(qint64 now);
    // Hidden at once (the close button).
    void close();
    // Runs every step that is due at `now`; pointerOver tells whether the pointer is on the alert.
    // Returns the milliseconds until the next step, or -1 once hidden.
    int advance(qint64 now, bool pointerOver);
    // The pointer came onto the alert: a fade-out stops and the alert is opaque again.
    void pointerEntered(qint64 now);

    AlertPhase phase() const { return m_phase; }
    int alpha() const { return m_alpha; }
    const AlertTiming &timing() const { return m_timing; }
    // Time of the next step, meaningful unless hidden.
    qint64 due() const { return m_due; }

private:
    qint64 nextPointerTest(qint64 after) const;

    AlertTiming m_timing;
    AlertPhase m_phase = AlertPhase::Hidden;
    int m_alpha = 0;
    int m_step = 0;
    qint64 m_start = 0;
    qint64 m_displayEnd = 0;
    qint64 m_due = 0;
};

} // namespace dirvane::ui
