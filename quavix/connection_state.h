// The decisions of the MQTT connection apart from its socket and timers: how the end of an
// attempt or of a connection is reported, when the next attempt is due (a ReconnectBackoff of
// 1 s doubling up to the cap, with ±20 % jitter), whether that attempt is announced as
// "No connection to the MQTT broker yet", how long the broker was away when it accepts again, and
// the counts of the status. Every event comes with the time it happened, so a test steps through
// an outage without waiting for it.
//
// A plain value owned by the MqttConnection and used on its event-loop thread only.
#pragma once

#include <kestro/log_text.h>
#include <kestro/reconnect_backoff.h>

#include <chrono>
#include <optional>
#include <string>

class ConnectionState {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::seconds kDefaultLongestWait{30};
  static constexpr double kJitter = 0.2;

  // Waits of 1 s doubling up to longest_wait, jitter included.
  static kestro::ReconnectBackoff::Policy Backoff(std::chrono::seconds longest_wait) {
    return {kFirstWait, longest_wait, kJitter};
  }

  enum class Ending {
    kRefused,  // the broker answered with a refusal (level 3)
    kLost,     // a connection it had accepted ended (level 4)
    kFailed,   // an attempt ended before the broker answered (level 4)
  };
  struct Retry {
    Ending ending;
    std::chrono::milliseconds wait;  // before the next attempt
    Clock::time_point at;            // when it is due
  };
  // What to do when a retry's wait has ended.
  enum class Due { kNothing, kAttempt, kAttemptNotYetConnected };

  explicit ConnectionState(kestro::ReconnectBackoff backoff) : backoff_(std::move(backoff)) {}

  // The broker accepted the current connection: true the first time it is told, when the
  // connection is to be announced and counted.
  bool Accepted(Clock::time_point now);
  // After an Accepted that was true: how long there was no accepted connection, from the first
  // end of an attempt or connection since the last accepted one; empty when nothing ended before
  // (the first attempt at start was accepted).
  const std::string& outage_lasted() const { return outage_lasted_; }
  // The attempt or the connection at hand ended.
  Retry Ended(Clock::time_point now, bool refused);
  // The retry timer ran out: an attempt once its wait is over (announced while the broker never
  // accepted one), nothing before it or when none is pending.
  Due RetryDue(Clock::time_point now);

  bool accepted() const { return accepted_; }
  bool ever_connected() const { return connections_ != 0; }
  // Connections the broker accepted since start.
  unsigned long long connections() const { return connections_; }

 private:
  kestro::ReconnectBackoff backoff_;
  bool accepted_ = false;  // the current connection was accepted
  std::optional<Clock::time_point> retry_at_;
  unsigned long long connections_ = 0;
  kestro::log::Outage outage_;  // always given the time
  std::string outage_lasted_;
};
