#include "testsupport/shifted_clock.h"

#include <cstdlib>

namespace testsupport {

ShiftedClock::ShiftedClock(long long wall) {
  const std::string library = GATEWAY_CLOCK_SHIFT_LIBRARY;
  // The sandbox sets QEMU_LD_PREFIX where it runs the tests under qemu-arm.
  const bool emulated = std::getenv("QEMU_LD_PREFIX") != nullptr;
  variable_ = emulated ? "QEMU_SET_ENV" : "LD_PRELOAD";
  setenv(variable_.c_str(), emulated ? ("LD_PRELOAD=" + library).c_str() : library.c_str(), 1);
  setenv("GATEWAY_CLOCK_SHIFT_SECONDS", std::to_string(wall - std::time(nullptr)).c_str(), 1);
}

ShiftedClock::~ShiftedClock() {
  unsetenv(variable_.c_str());
  unsetenv("GATEWAY_CLOCK_SHIFT_SECONDS");
}

}  // namespace testsupport
