#include "core/TimeStamp.h"

namespace dirvane::core {

namespace {

struct State
{
    Clock clock;
    bool cached = false;
    std::time_t cachedSecond = 0;
    QString cachedText;
};

State &state()
{
    static State s;
    return s;
}

QString formatPart(const char *format, const std::tm &tm)
{
    char buffer[256];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return QString::fromLocal8Bit(buffer, qsizetype(n));
}

} // namespace

void setClock(Clock clock)
{
    State &s = state();
    s.clock = std::move(clock);
    s.cached = false;
}

std::chrono::system_clock::time_point now()
{
    const State &s = state();
    return s.clock ? s.clock() : std::chrono::system_clock::now();
}

QString formatTimeStamp(std::time_t t)
{
    std::tm tm {};
    localtime_r(&t, &tm);
    QString text = formatPart("%x", tm);
    // Midnight exactly shows the date alone: a stamp of a whole day needs no time of day.
    if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0) {
        text += QLatin1Char(' ');
        text += formatPart("%X", tm);
    }
    return text;
}

QString TimeStamp()
{
    State &s = state();
    const std::time_t t = std::chrono::system_clock::to_time_t(now());
    // Reports come in bursts: formatting through the locale once per second keeps them cheap.
    if (!s.cached || t != s.cachedSecond) {
        s.cachedText = formatTimeStamp(t);
        s.cachedSecond = t;
        s.cached = true;
    }
    return s.cachedText;
}

} // namespace dirvane::core
