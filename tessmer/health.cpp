/*
 * Turns a snapshot of facts and the current time into a list of problems. Connection, upload and
 * folder checks use the snapshot alone; the three counts pass through members that remember
 * earlier calls, so one judge must live across rounds. Reasons appear in the order of the checks.
 */
#include "tessmer/health.h"

#include <string>

namespace tessmer {

namespace {

using kestro::status::Health;

void Uploads(Health& health, const char* kind, std::int64_t failing_since_ms, std::int64_t now_ms) {
  if (failing_since_ms == 0) return;
  // A stamp later than now_ms counts as 0 ms, not as a negative time.
  const std::int64_t failing_ms = now_ms > failing_since_ms ? now_ms - failing_since_ms : 0;
  health.Problem(true, std::string(kind) + " uploads failing for " +
                           kestro::status::Duration(failing_ms));
}

void Folder(Health& health, const char* kind, const HealthFacts::Folder& folder) {
  // Strictly above the share: of 1000 bytes, 900 gives 90000 <= 90000 and passes, while 901 is
  // reported, as 90 % because the division truncates.
  if (folder.limit_bytes == 0 || folder.bytes * 100 <= folder.limit_bytes * HealthJudge::kFolderPercent)
    return;
  health.Problem(true, std::string(kind) + " folder at " +
                           std::to_string(folder.bytes * 100 / folder.limit_bytes) + " % of its limit");
}

}  // namespace

Health HealthJudge::Judge(const HealthFacts& facts, std::int64_t now_ms) {
  Health health;
  health.Problem(facts.subscriber_down, "redis subscriber connection down");
  Uploads(health, "tag", facts.tag_failing_since_ms, now_ms);
  Uploads(health, "alarm", facts.alarm_failing_since_ms, now_ms);
  // Update runs in every round, also without growth, to keep its window current.
  const unsigned long long archive_failures = archive_failures_.Update(facts.archive_failures, now_ms);
  health.Problem(archive_failures > 0, std::to_string(archive_failures) + " archive writes failed");
  const unsigned long long overwritten = overwritten_.Update(facts.values_overwritten, now_ms);
  health.Problem(overwritten > 0, std::to_string(overwritten) + " values overwritten in full buffers");
  const unsigned long long refused = refused_.Update(facts.alarms_refused, now_ms);
  health.Problem(refused > 0, std::to_string(refused) + " alarm events refused (queue full)");
  Folder(health, "tag", facts.tag_folder);
  Folder(health, "alarm", facts.alarm_folder);
  return health;
}

}  // namespace tessmer
