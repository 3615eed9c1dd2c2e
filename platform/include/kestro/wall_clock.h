// The wall clock, 2038-safe on every target: the unit is built with a 64-bit time_t whatever the
// rest of the program uses, and nothing in this interface carries a time_t.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestro {

// Microseconds since 1970-01-01 00:00:00 UTC (CLOCK_REALTIME); empty when the clock cannot be
// read.
std::optional<std::int64_t> WallClockUs();

// "HH:MM:SS.mmm" of a WallClockUs value in the local time zone; empty when it cannot be converted.
std::string LocalTimeOfDay(std::int64_t us);

}  // namespace kestro
