/*
 * Hands out the stored wait and doubles it for the next call, capped: 32000 is followed by 60000,
 * not 64000.
 */
#include "quavix/reconnect_backoff.h"

#include <algorithm>

constexpr std::chrono::milliseconds ReconnectBackoff::kFirstWait;
constexpr std::chrono::milliseconds ReconnectBackoff::kLongestWait;

std::chrono::milliseconds ReconnectBackoff::Next() {
  const std::chrono::milliseconds wait = wait_;
  wait_ = std::min(wait_ * 2, kLongestWait);
  return wait;
}
