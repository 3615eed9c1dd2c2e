/*
 * Keeps a stretch of failures as one flag and a baseline, so that Failed returns true only at its
 * start and Succeeded logs only at its end.
 */
#include "tessmer/failure_episode.h"

#include "tessmer/log_prefix.h"

#include <kestro/log.h>

namespace tessmer {

bool FailureEpisode::Failed(unsigned long long dropped_total) {
  ++attempts_;
  failures_.fetch_add(1, std::memory_order_relaxed);
  if (failing_) return false;
  failing_ = true;
  outage_.Began();
  // Only the difference to this is logged: 40 here and 55 at the success give 15 dropped.
  dropped_at_start_ = dropped_total;
  return true;
}

void FailureEpisode::Succeeded(unsigned long long dropped_total, const char* dropped_unit) {
  if (!failing_) return;
  std::string lasted;
  outage_.Ended(&lasted);
  KLOG(4, kTessmerPrefix) << what_ << " works again after " << attempts_ << " failed attempts in "
                          << lasted << "; "
                          << dropped_total - dropped_at_start_ << " " << dropped_unit
                          << " dropped meanwhile";
  failing_ = false;
  attempts_ = 0;
}

}  // namespace tessmer
