/*
 * Doubles the wait between first-connection retries up to a cap: 32 s gives 60 s, not 64 s.
 */
#include "quavix/first_connection_retry.h"

#include <algorithm>

FirstConnectionRetry::Action FirstConnectionRetry::OnWaitEnded(bool ever_connected) {
  if (ever_connected) return {false, std::chrono::milliseconds::zero()};
  wait_ = std::min(wait_ * 2, kLongestWait);
  return {true, wait_};
}
