// The limits the daemons hold their numeric settings to at start-up, and the one message for a
// value outside them. Shared by the option tables (through Config) and the JSON settings readers.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace value_range {

// Seconds whose count in milliseconds still fits a signed 32-bit integer (int, and long on the
// 32-bit target), the type the timeouts travel in.
constexpr int kMaxSecondsAsMilliseconds = std::numeric_limits<std::int32_t>::max() / 1000;
constexpr int kMaxPort = 65535;
constexpr int kMaxQos = 2;

// "<value> is out of range (<min> to <max>)", or empty when the value is within.
inline std::string Problem(long long value, long long min, long long max) {
  if (value >= min && value <= max) return std::string();
  return std::to_string(value) + " is out of range (" + std::to_string(min) + " to " +
         std::to_string(max) + ")";
}

}  // namespace value_range
