/*
 * Reads the system's real-time clock as microseconds since the Unix epoch, and turns such a count
 * into local time of day with milliseconds.
 */
#include <kestro/wall_clock.h>

#include <time.h>

#include <cstdio>

static_assert(sizeof(time_t) == 8, "the wall clock unit must be built with a 64-bit time_t");

namespace kestro {

std::optional<std::int64_t> WallClockUs() {
  timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

std::string LocalTimeOfDay(std::int64_t us) {
  std::int64_t seconds = us / 1000000;
  std::int64_t rest = us % 1000000;
  // Division truncates toward zero, so -1 us gives second 0, rest -1; this turns it into second
  // -1, rest 999999, printed as .999.
  if (rest < 0) {
    rest += 1000000;
    --seconds;
  }
  const time_t t = seconds;
  struct tm local;
  if (::localtime_r(&t, &local) == nullptr) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(rest / 1000));
  return text;
}

}  // namespace kestro
