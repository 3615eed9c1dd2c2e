// Helpers for log lines: peer text made fit for one line, a throttle for a line that a peer or a
// pass could otherwise repeat at its own rate, and the length of an outage for the line that says
// it ended.
//
// PeerText, HeldBackText and LastedText are pure functions, safe on any thread. A LogThrottle or an
// Outage is owned by the code that logs the line and used on that code's thread only; it reads
// the clock it was given (the real one by default), on that thread.
#pragma once

#include <kestro/clock.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kestro {
namespace log {

// Peer-supplied text (a response body, a channel name) for a log line: at most about max_bytes of
// it, cut at a character boundary and then followed by "... (N bytes)" with the whole size; every
// control character (C0, DEL, C1), a backslash and every byte that is not part of well-formed
// UTF-8 written as \xNN, so a line stays one line and the text can be told from the escapes.
std::string PeerText(std::string_view text, std::size_t max_bytes = 200);

// One line per interval for an event that may come at any rate: Due() counts the event and says
// whether to log it now; when it does, *held_back is the number of events not logged since the
// last line. The first event is logged at once.
class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogThrottle(Clock::duration interval = std::chrono::minutes(1),
                       SteadyClock clock = SteadyNow)
      : interval_(interval), clock_(std::move(clock)) {}

  // At the time of the clock given.
  bool Due(std::uint64_t* held_back) { return Due(clock_(), held_back); }
  // At the time now, for an owner that has the time already.
  bool Due(Clock::time_point now, std::uint64_t* held_back);

  // Every event counted so far, logged or not.
  std::uint64_t total() const { return total_; }
  // The events not logged since the last line (for an owner that says them when it ends: that
  // line stands for one of them, the others are "more").
  std::uint64_t held_back() const { return held_back_; }

 private:
  Clock::duration interval_;
  SteadyClock clock_;
  bool logged_ = false;
  Clock::time_point last_line_{};
  std::uint64_t held_back_ = 0;
  std::uint64_t total_ = 0;
};

// The count a throttled line adds: " (N more <what> since the last line)", or nothing for 0.
std::string HeldBackText(std::uint64_t held_back, std::string_view what);

// How long something lasted, for people: "0.4 s", "3.2 s", "59.9 s", "3 min 5 s", "2 h 10 min".
std::string LastedText(std::chrono::steady_clock::duration lasted);

// One outage (a connection down, a step failing) from its first failure to the first success
// after it: Began notes the time of the first failure and ignores later ones; Ended says whether
// an outage was on and, when it was, how long it lasted (LastedText).
class Outage {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Outage(SteadyClock clock = SteadyNow) : clock_(std::move(clock)) {}

  // True when this failure begins the outage.
  bool Began() { return Began(clock_()); }
  bool Began(Clock::time_point now);
  // True when an outage was on; *lasted is then its length.
  bool Ended(std::string* lasted) { return Ended(clock_(), lasted); }
  bool Ended(Clock::time_point now, std::string* lasted);

  bool on() const { return on_; }

 private:
  SteadyClock clock_;
  bool on_ = false;
  Clock::time_point began_{};
};

}  // namespace log
}  // namespace kestro
