// The alarm changes that Redis has not stored yet, oldest first, so that they are stored and
// published in the order they were decided, each with its own record and time stamp. Bounded:
// when the queue is full, the oldest change goes to make room, and is counted.
//
// Pure: no Redis, no log, no clock. Owned by the ChangeStore (change_store.h), which stores the
// front change and hands the record cache's answer back to Settle. One thread at a time.
#pragma once

#include "vorndel/alarm_transition.h"

#include <kestro/record_cache.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

class ChangeQueue {
 public:
  static constexpr size_t kDefaultLimit = 1000;

  // limit: at least 1.
  explicit ChangeQueue(size_t limit = kDefaultLimit) : limit_(limit) {}

  // Appends the change behind those waiting; when limit changes wait already, the oldest goes.
  void Push(PendingChange change);

  bool empty() const { return changes_.empty(); }
  size_t size() const { return changes_.size(); }
  const PendingChange& front() const { return changes_.front(); }

  // What the store of front() did. The change leaves the queue once Redis holds it, also when only
  // its log list failed (so it is not published twice), and the line to log is returned: its
  // change line, or the failure of its log list. A change Redis did not store stays at the front
  // and nothing is returned.
  std::optional<std::string> Settle(const kestro::SetResult& stored);

  // Takes front() out unstored, counted as dropped: its record can never be written.
  void DropFront();

  // Changes dropped since construction (the oldest when full, and DropFront).
  uint64_t dropped() const { return dropped_; }

 private:
  size_t limit_;
  std::deque<PendingChange> changes_;
  uint64_t dropped_ = 0;
};
