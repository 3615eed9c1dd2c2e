// tessmer's health for its status hash: degraded while the Redis subscriber is down, while the
// uploads of either kind have failed since their last success, while a cache folder holds more
// than 90 % of its limit, and for one status interval after values were overwritten in a full
// buffer, alarm events were refused by a full queue or archives could not be written.
//
// Pure: the facts and the time come in. Owned by the status collect function; used on the main
// thread.
#pragma once

#include <kestro/status_health.h>

#include <cstdint>

namespace tessmer {

struct HealthFacts {
  bool subscriber_down = false;
  // Unix ms of the first upload refused or failed since the last accepted one; 0: none.
  std::int64_t tag_failing_since_ms = 0;
  std::int64_t alarm_failing_since_ms = 0;
  struct Folder {
    unsigned long long bytes = 0;
    unsigned long long limit_bytes = 0;  // 0: unbounded
  };
  Folder tag_folder, alarm_folder;
  // Counts since start.
  unsigned long long values_overwritten = 0;
  unsigned long long alarms_refused = 0;
  unsigned long long archive_failures = 0;
};

class HealthJudge {
 public:
  // interval_ms: the status interval, the window of the counts' growth.
  explicit HealthJudge(std::int64_t interval_ms)
      : overwritten_(interval_ms), refused_(interval_ms), archive_failures_(interval_ms) {}

  kestro::status::Health Judge(const HealthFacts& facts, std::int64_t now_ms);

  // A folder above this share of its limit is near it.
  static constexpr unsigned kFolderPercent = 90;

 private:
  kestro::status::RecentIncrease overwritten_, refused_, archive_failures_;
};

}  // namespace tessmer
