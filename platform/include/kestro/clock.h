// The time sources that a part which waits, throttles or stamps takes as a parameter, so that its
// table test steps time instead of waiting for it. The daemons pass nothing and get the real
// clocks; a test passes a lambda that returns its own time.
//
// Each source is called on the thread of the part that holds it.
#pragma once

#include <kestro/wall_clock.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace kestro {

// Monotonic time, for intervals and throttles.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point SteadyNow() { return std::chrono::steady_clock::now(); }

// Unix milliseconds (UTC), for the times a part writes down; 0 when the clock cannot be read.
using WallClockMs = std::function<std::int64_t()>;
inline std::int64_t WallNowMs() { return WallClockUs().value_or(0) / 1000; }

}  // namespace kestro
