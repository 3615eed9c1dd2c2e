// FailureEpisode: one failing step of archiving (writing into the run directory, moving into a
// folder) as a stretch of time rather than one event per attempt: the caller logs the first
// failure of a stretch in its own words, later failures are only counted, and the first success
// afterwards logs one line with the attempts, how long the stretch lasted (by the clock given) and
// what was dropped meanwhile.
//
// Owned by a container; used by the container's archive work, which runs one item at a time
// (archive_thread.h). No lock; failures() may be read from any thread (the status reads it on
// the main thread).
#pragma once

#include <kestro/clock.h>
#include <kestro/log_text.h>

#include <atomic>
#include <string>

namespace tessmer {

class FailureEpisode {
 public:
  // what: the step, as the closing line names it ("Writing tag archives"); clock: the steady
  // time of the file work.
  explicit FailureEpisode(std::string what, kestro::SteadyClock clock = kestro::SteadyNow)
      : what_(std::move(what)), outage_(std::move(clock)) {}

  // Notes a failed attempt; true when it starts a stretch (the caller then logs why).
  // dropped_total: the running count of what was dropped so far, however it counts that.
  bool Failed(unsigned long long dropped_total);

  // Notes a successful attempt; ends a stretch with the line (level 4, where its start was seen)
  // "<what> works again after N failed attempts in <time>; M <dropped_unit> dropped meanwhile".
  void Succeeded(unsigned long long dropped_total, const char* dropped_unit);

  bool failing() const { return failing_; }
  // Failed attempts since start.
  unsigned long long failures() const { return failures_.load(std::memory_order_relaxed); }

 private:
  std::string what_;
  kestro::log::Outage outage_;
  bool failing_ = false;
  unsigned long long attempts_ = 0;
  unsigned long long dropped_at_start_ = 0;
  std::atomic<unsigned long long> failures_{0};
};

}  // namespace tessmer
