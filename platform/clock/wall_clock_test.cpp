/*
 * Checks that the clock reading agrees with std::chrono, and that time-of-day text is right before
 * 1970, on both sides of the 32-bit second limit and in a zone other than UTC.
 */
#include <kestro/wall_clock.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

class ZoneGuard {
 public:
  // tzset makes the C library take up the new TZ, because localtime_r need not read it again by
  // itself.
  explicit ZoneGuard(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    ::unsetenv("TZ");
    ::tzset();
  }
};

TEST(WallClock, AgreesWithTheSystemClock) {
  const auto reference = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const std::optional<std::int64_t> now = kestro::WallClockUs();
  ASSERT_TRUE(now.has_value());
  // The reference is read first, so the later reading must not be below it; a gap under one second
  // is tolerated.
  EXPECT_GE(*now, reference);
  EXPECT_LT(*now - reference, 1000000);
}

TEST(WallClock, TimeOfDayPastTheYear2038) {
  const struct {
    const char* zone;
    std::int64_t us;
    const char* text;
  } cases[] = {
      {"UTC0", 0, "00:00:00.000"},
      {"UTC0", -1, "23:59:59.999"},
      {"UTC0", 2147483647LL * 1000000 + 999999, "03:14:07.999"},
      {"UTC0", 2147483648LL * 1000000 + 5000, "03:14:08.005"},   // 2038-01-19, past 32 bits
      {"UTC0", 4107542400LL * 1000000 + 789000, "00:00:00.789"},  // 2100-03-01
      {"XYZ-2", 4107542400LL * 1000000, "02:00:00.000"},          // two hours east
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(kestro::LocalTimeOfDay(c.us), c.text) << c.zone << " " << c.us;
  }
}

}  // namespace
