// vorndel's health for its status hash: degraded while alarm changes wait for Redis, for one
// status interval after changes were dropped from a full queue, while the Redis subscriber is
// down and while the last synchronous command found no server.
//
// Pure: the facts and the time come in. Owned by the status collect function; used on the
// event-loop thread.
#pragma once

#include <kestro/status_health.h>

#include <cstdint>

namespace vorndel {

struct HealthFacts {
  bool subscriber_down = false;
  bool commands_failing = false;
  unsigned long long changes_waiting = 0;
  unsigned long long changes_dropped = 0;  // since start
};

class HealthJudge {
 public:
  // interval_ms: the status interval, the window of the dropped changes' growth.
  explicit HealthJudge(std::int64_t interval_ms) : dropped_(interval_ms) {}
  kestro::status::Health Judge(const HealthFacts& facts, std::int64_t now_ms);

 private:
  kestro::status::RecentIncrease dropped_;
};

}  // namespace vorndel
