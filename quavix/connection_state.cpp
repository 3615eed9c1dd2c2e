/*
 * Keeps the accepted flag, the outage and the pending retry in step: an end sets a retry, an
 * acceptance clears it and restarts the back-off.
 */
#include "quavix/connection_state.h"

constexpr std::chrono::milliseconds ConnectionState::kFirstWait;
constexpr std::chrono::seconds ConnectionState::kDefaultLongestWait;
constexpr double ConnectionState::kJitter;

bool ConnectionState::Accepted(Clock::time_point now) {
  if (accepted_) return false;
  accepted_ = true;
  outage_lasted_.clear();
  outage_.Ended(now, &outage_lasted_);
  ++connections_;
  backoff_.Reset();
  retry_at_.reset();
  return true;
}

ConnectionState::Retry ConnectionState::Ended(Clock::time_point now, bool refused) {
  // Chosen before accepted_ is cleared, as that flag tells a lost connection from a failed
  // attempt; a refusal outranks both.
  const Ending ending = refused ? Ending::kRefused : accepted_ ? Ending::kLost : Ending::kFailed;
  accepted_ = false;
  outage_.Began(now);
  const std::chrono::milliseconds wait = backoff_.Next();
  retry_at_ = now + wait;
  return {ending, wait, *retry_at_};
}

ConnectionState::Due ConnectionState::RetryDue(Clock::time_point now) {
  if (!retry_at_ || now < *retry_at_) return Due::kNothing;
  // One wait gives one attempt: a second call finds none pending.
  retry_at_.reset();
  return ever_connected() ? Due::kAttempt : Due::kAttemptNotYetConnected;
}
