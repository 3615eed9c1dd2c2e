/*
 * Turns the facts into a Health, the broker's problem ahead of the subscriber's, which fixes their
 * order in the reason.
 */
#include "quavix/health.h"

namespace quavix {

kestro::status::Health Judge(const HealthFacts& facts) {
  kestro::status::Health health;
  health.Problem(!facts.broker_connected, "broker mqtt://" + facts.broker + " not accepting the connection");
  health.Problem(facts.subscriber_down, "redis subscriber connection down");
  return health;
}

}  // namespace quavix
