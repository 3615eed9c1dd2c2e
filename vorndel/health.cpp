/*
 * Turns the facts into problems in a fixed order, which is also the order of the reason text.
 */
#include "vorndel/health.h"

#include <string>

namespace vorndel {

kestro::status::Health HealthJudge::Judge(const HealthFacts& facts, std::int64_t now_ms) {
  kestro::status::Health health;
  health.Problem(facts.changes_waiting > 0,
                 std::to_string(facts.changes_waiting) + " alarm changes waiting for redis");
  // The total counts from the start of the process, so testing it directly would keep the daemon
  // degraded for good after one drop.
  const unsigned long long dropped = dropped_.Update(facts.changes_dropped, now_ms);
  health.Problem(dropped > 0, std::to_string(dropped) + " alarm changes dropped (queue full)");
  health.Problem(facts.subscriber_down, "redis subscriber connection down");
  health.Problem(facts.commands_failing, "redis command connection down");
  return health;
}

}  // namespace vorndel
