// A daemon's health as its status hash tells it: the fields "health" ("ok" or "degraded") and
// "reason" (one short line: what does not work, empty when ok), judged by the daemon's own
// collect function from what it knows of its work. Health gathers the problems found, most
// important first; RecentIncrease turns a count since start into "in the last interval".
//
// Pure: no I/O; the time comes in. Built on the thread of the daemon's status writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestro {
namespace status {

class Health {
 public:
  // Adds the problem when present; the text is one short line.
  Health& Problem(bool present, const std::string& text);

  bool ok() const { return problems_.empty(); }
  // "ok" or "degraded".
  const char* State() const { return ok() ? "ok" : "degraded"; }
  // The first two problems, then the count of the others: "a; b (+2 more)"; empty when ok.
  // Control characters become blanks, and the line is cut at kMaxReasonBytes.
  std::string Reason() const;

  static constexpr std::size_t kMaxReasonBytes = 200;

 private:
  std::vector<std::string> problems_;
};

// How much a count since start grew lately: Update gives the growth it saw at the last update at
// which the count grew, as long as that update is less than window_ms before now, else 0. With
// the window of the status interval, a growth is reported by the one write that follows it.
class RecentIncrease {
 public:
  explicit RecentIncrease(std::int64_t window_ms) : window_ms_(window_ms) {}
  unsigned long long Update(unsigned long long count, std::int64_t now_ms);

 private:
  std::int64_t window_ms_;
  unsigned long long count_ = 0;
  unsigned long long increase_ = 0;
  std::int64_t increased_at_ms_ = 0;
};

// A duration for people: "850 ms", "12 s", "3 min 5 s", "2 h 10 min", "4 d 3 h".
std::string Duration(std::int64_t ms);

}  // namespace status
}  // namespace kestro
