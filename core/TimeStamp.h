#pragma once

#include <QString>
#include <chrono>
#include <ctime>
#include <functional>

namespace dirvane::core {

// The clock behind every time stamp; tests install their own.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// Installs a clock; an empty function restores the system clock. Also forgets the cached text, so
// tests that switch LC_TIME call this afterwards.
void setClock(Clock clock);
std::chrono::system_clock::time_point now();

// The time stamp of the report lines: the local date as the LC_TIME locale's %x, then a blank and
// the time as %X, the time left out at exactly 00:00:00. Reads the clock once; the text is
// formatted at most once per second of clock time.
QString TimeStamp();

// The same text for a given moment (local time), without the cache.
QString formatTimeStamp(std::time_t t);

} // namespace dirvane::core
