// Stores vorndel's alarm changes through the record cache, in the order they were decided, each
// under its result key and published on the channel of that name.
//
// A change that Redis does not take waits in a ChangeQueue, and every change decided after it
// waits behind it. While changes wait, the store asks Redis (PING) every kProbePeriod; once Redis
// answers it waits kSettle more, longer than the Redis client's longest reconnection back-off, so
// that the gateway's subscribers are back to receive each publication, then stores the waiting
// changes in order.
// Logged: the start of a wait (level 4), changes dropped because the queue was full (4), and the
// end of the wait with the count stored and how long it lasted (4, as its start); each change's
// own line once Redis holds it (6).
//
// The probe and settle times are read from the clock it is given and kept as due(); its timer
// calls OnDue when that time comes, and a test steps time by calling OnDue itself.
//
// Process-wide (process_objects.h), on the event loop `io`; used on the event-loop thread only.
#pragma once

#include "vorndel/change_queue.h"

#include <kestro/clock.h>
#include <kestro/log_text.h>
#include <kestro/record_cache.h>
#include <kestro/redis_client.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class ChangeStore {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::milliseconds kProbePeriod{1000};
  static constexpr std::chrono::milliseconds kSettle =
      kestro::redis::kMaxReconnectDelay + std::chrono::milliseconds(500);

  // client: the record cache's client, which the probes use; now: the clock of the waits.
  ChangeStore(boost::asio::io_service& io, kestro::redis::Client& client, kestro::RecordCacheBase& cache,
              kestro::SteadyClock now = kestro::SteadyNow);

  // Stores the change at once, or queues it behind the changes that wait.
  void Add(PendingChange change);
  // Stores the waiting changes now, in order, up to the first that Redis does not take (main's
  // last try at its stop).
  void Flush();

  size_t waiting() const { return queue_.size(); }
  uint64_t dropped() const { return queue_.dropped(); }

  // While changes wait: when the next probe, or the store of the waiting changes once Redis has
  // answered, is due. Empty while nothing waits.
  std::optional<Clock::time_point> due() const { return due_; }
  // Probes or stores, whichever is due at `now`; before due(), nothing.
  void OnDue(Clock::time_point now);

 private:
  void Store(Clock::time_point now);
  void Wait(const std::string& error, Clock::time_point now);
  void Schedule(Clock::time_point at);
  bool RedisAnswers();

  kestro::redis::Client& client_;
  kestro::RecordCacheBase& cache_;
  kestro::SteadyClock now_;
  boost::asio::steady_timer timer_;
  ChangeQueue queue_;
  bool answered_ = false;  // Redis answered a probe; the settle time runs
  std::optional<Clock::time_point> due_;
  // On while changes wait for Redis (from a failed store until the queue is empty); always given
  // the time.
  kestro::log::Outage wait_;
  uint64_t stored_in_wait_ = 0;
  uint64_t dropped_before_wait_ = 0;
};
