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
// The most tag values tessmer's buffers hold, all tags together: tag_buffer_size times the number
// of tags. Each value of tag_buffer_size takes 1.2 slots of 24 bytes in each of the two sets of
// buffers, 57.6 bytes, so this is 58 MB, about a quarter of a small 32-bit gateway's RAM; one
// tag's buffer alone, a single allocation, is at most 29 MB.
constexpr int kMaxBufferedTagValues = 1000000;

// "<value> is out of range (<min> to <max>)", or empty when the value is within.
inline std::string Problem(long long value, long long min, long long max) {
  if (value >= min && value <= max) return std::string();
  return std::to_string(value) + " is out of range (" + std::to_string(min) + " to " +
         std::to_string(max) + ")";
}

}  // namespace value_range
