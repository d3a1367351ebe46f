#pragma once

#include <chrono>
#include <cstdint>

// The benchmarks' clock: a monotonic reading in nanoseconds, shown in milliseconds.
inline int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double ms(int64_t ns)
{
    return double(ns) / 1e6;
}
