// quavix's health for its status hash: degraded while the broker does not accept its connection
// (values are then not forwarded) and while the Redis subscriber is down.
//
// Pure. Called by the status collect function on the event-loop thread.
#pragma once

#include <kestro/status_health.h>

#include <string>

namespace quavix {

struct HealthFacts {
  bool broker_connected = false;
  std::string broker;  // host:port
  bool subscriber_down = false;
};

kestro::status::Health Judge(const HealthFacts& facts);

}  // namespace quavix
