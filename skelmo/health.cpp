#include "skelmo/health.h"

kestro::status::Health SkelmoHealth(const PingCounts& counts) {
  kestro::status::Health health;
  health.Problem(!counts.last_failure.empty(), "last " + counts.last_failure);
  return health;
}
