// Runs the programs a test starts with their wall clock moved (libclock-shift.so,
// clock_shift.cpp): preloaded with LD_PRELOAD, or under the sandbox's qemu-arm with
// QEMU_SET_ENV=LD_PRELOAD=..., which reaches the emulated program and not the emulator. Start the
// peers (redis-server, mosquitto) before, so that they keep the real clock.
//
// ShiftedClock sets the variables in this process's environment for the programs started while it
// lives, and removes them when it goes. Used by the one test thread.
#pragma once

#include <ctime>
#include <string>

namespace testsupport {

class ShiftedClock {
 public:
  // The wall clock of the programs started meanwhile reads `wall` (seconds since 1970) now.
  explicit ShiftedClock(long long wall);
  ~ShiftedClock();
  ShiftedClock(const ShiftedClock&) = delete;
  ShiftedClock& operator=(const ShiftedClock&) = delete;

 private:
  std::string variable_;  // LD_PRELOAD or QEMU_SET_ENV
};

}  // namespace testsupport
