/*
 * Settle pops a stored front change uncounted, while DropFront pops and counts, which Push uses to
 * make room.
 */
#include "vorndel/change_queue.h"

#include <utility>

void ChangeQueue::Push(PendingChange change) {
  if (changes_.size() >= limit_) DropFront();
  changes_.push_back(std::move(change));
}

std::optional<std::string> ChangeQueue::Settle(const kestro::SetResult& stored) {
  if (!stored.record_stored()) return std::nullopt;
  // The text is taken out before pop_front destroys the change.
  std::string line = stored.written == kestro::SetResult::Written::kAll
                         ? std::move(changes_.front().change.log_text)
                         : NotValidatedLine(stored.error);
  changes_.pop_front();
  return line;
}

void ChangeQueue::DropFront() {
  changes_.pop_front();
  ++dropped_;
}
