// libclock-shift.so: preloaded into a program under test, it moves the program's wall clock by
// GATEWAY_CLOCK_SHIFT_SECONDS (clock_gettime of the real-time clocks, gettimeofday and time; the
// monotonic clocks stay), so that a test can run the program in another year, 2040 for instance.
// Built like every unit with a 64-bit time_t, its functions are the 64-bit ones the C library's
// headers name (__clock_gettime64, ... on 32-bit ARM). testsupport::ShiftedClock (shifted_clock.h)
// sets the variables that preload it.
#include <dlfcn.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>

namespace {

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
constexpr const char* kRealClockGettime = "__clock_gettime64";
#else
constexpr const char* kRealClockGettime = "clock_gettime";
#endif

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime Real() {
  static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, kRealClockGettime));
  return real;
}

time_t Shift() {
  static const time_t shift = [] {
    const char* text = std::getenv("GATEWAY_CLOCK_SHIFT_SECONDS");
    return text != nullptr ? static_cast<time_t>(std::strtoll(text, nullptr, 10)) : time_t{0};
  }();
  return shift;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, timespec* now) noexcept {
  const ClockGettime real = Real();
  if (real == nullptr) return -1;
  const int status = real(clock, now);
  if (status == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) now->tv_sec += Shift();
  return status;
}

int gettimeofday(timeval* now, void*) noexcept {
  timespec wall{};
  if (clock_gettime(CLOCK_REALTIME, &wall) != 0) return -1;
  now->tv_sec = wall.tv_sec;
  now->tv_usec = static_cast<suseconds_t>(wall.tv_nsec / 1000);
  return 0;
}

time_t time(time_t* now) noexcept {
  timespec wall{};
  if (clock_gettime(CLOCK_REALTIME, &wall) != 0) return static_cast<time_t>(-1);
  if (now != nullptr) *now = wall.tv_sec;
  return wall.tv_sec;
}

}  // extern "C"
