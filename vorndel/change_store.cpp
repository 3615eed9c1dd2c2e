/*
 * Hands each new change to the record cache through one loop, Store, which Add, Flush and the
 * timer path all end in. When the cache refuses the front change, Wait records the start of the
 * outage and Schedule arms the timer. OnDue then alternates between two phases held in answered_:
 * probing, and storing after the settle time. An emptied queue ends the wait and clears due_ and
 * the timer. Callbacks capture this, so the store must outlive the handlers that run on its event
 * loop.
 */
#include "vorndel/change_store.h"

#include "common/config.h"
#include "vorndel/log_prefix.h"

#include <kestro/log.h>

#include <exception>
#include <optional>
#include <utility>

constexpr std::chrono::milliseconds ChangeStore::kProbePeriod;
constexpr std::chrono::milliseconds ChangeStore::kSettle;

ChangeStore::ChangeStore(boost::asio::io_service& io, kestro::redis::Client& client,
                         kestro::RecordCacheBase& cache, kestro::SteadyClock now)
    : client_(client), cache_(cache), now_(std::move(now)), timer_(io) {}

void ChangeStore::Add(PendingChange change) {
  const uint64_t dropped = queue_.dropped();
  queue_.Push(std::move(change));
  // Warns at the first drop of a wait only: once dropped() has moved past dropped_before_wait_,
  // later overflows stay quiet and appear in the closing line's total.
  if (dropped == dropped_before_wait_ && queue_.dropped() != dropped)
    KLOG(4, kVorndelPrefix) << "More than " << ChangeQueue::kDefaultLimit
                            << " alarm changes wait for Redis: dropping the oldest";
  // During a wait the change is only queued; storing it now would skip the probe and the settle
  // time.
  if (!wait_.on()) Flush();
}

void ChangeStore::Flush() { Store(now_()); }

void ChangeStore::Store(Clock::time_point now) {
  while (!queue_.empty()) {
    kestro::SetResult stored;
    try {
      // A reference into the queue, valid until Settle or DropFront removes the front.
      const PendingChange& next = queue_.front();
      stored = cache_.Set(next.key, next.change.record, Config::Get<int>("log_count"), true);
    } catch (const std::exception& e) {  // a record the record text cannot carry: never stored
      KLOG(6, kVorndelPrefix) << NotValidatedLine(e.what());
      queue_.DropFront();
      continue;
    }
    const std::optional<std::string> line = queue_.Settle(stored);
    if (!line) return Wait(stored.error, now);
    if (wait_.on()) ++stored_in_wait_;
    KLOG(6, kVorndelPrefix) << *line;
  }
  if (!wait_.on()) return;
  answered_ = false;
  // Cancelling cannot recall a handler already queued with success, so the empty due_ is what
  // makes that one return.
  due_.reset();
  timer_.cancel();
  const uint64_t dropped = queue_.dropped() - dropped_before_wait_;
  std::string lasted;
  wait_.Ended(now, &lasted);
  KLOG(4, kVorndelPrefix) << "Stored " << stored_in_wait_ << " alarm changes that waited for Redis for "
                          << lasted
                          << (dropped == 0 ? "" : ", " + std::to_string(dropped) + " older ones dropped");
}

void ChangeStore::Wait(const std::string& error, Clock::time_point now) {
  if (wait_.Began(now)) {
    // Both counts start afresh only with a new wait; a store that fails again within the same wait
    // keeps them.
    stored_in_wait_ = 0;
    dropped_before_wait_ = queue_.dropped();
    KLOG(4, kVorndelPrefix) << "Alarm changes wait for Redis (at most " << ChangeQueue::kDefaultLimit
                            << "): " << error;
  }
  answered_ = false;
  Schedule(now + kProbePeriod);
}

void ChangeStore::Schedule(Clock::time_point at) {
  due_ = at;
  timer_.expires_from_now(at - now_());
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec || !due_) return;
    const Clock::time_point now = now_();
    if (now < *due_) return Schedule(*due_);  // a clock other than the timer's
    OnDue(now);
  });
}

void ChangeStore::OnDue(Clock::time_point now) {
  if (!due_ || now < *due_) return;
  // An answered PING at time t puts the store at t + kSettle; an unanswered one puts the next
  // probe at t + kProbePeriod.
  if (!answered_) {
    answered_ = RedisAnswers();
    Schedule(now + (answered_ ? kSettle : kProbePeriod));
    return;
  }
  answered_ = false;
  Store(now);
}

// The wait was logged when it began and is logged when it ends; a failed probe each second of a
// long outage would only flood the log.
bool ChangeStore::RedisAnswers() {
  client_.LogCommandFailures(false);
  const kestro::redis::Message reply = client_.Execute(kestro::redis::Command("PING"));
  client_.LogCommandFailures(true);
  return reply.type == kestro::redis::Message::Type::kStatus;
}
