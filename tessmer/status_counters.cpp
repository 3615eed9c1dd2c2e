/*
 * Writes the counters into the status fields and judges the health from the same readings. Add
 * writes the containers' counters first, then one block per archive kind through AddUploads, which
 * also returns the folder's facts, and the judge's result last. A container or uploader may be
 * null; its numbers are then written as 0, so the counter fields do not change with the wiring.
 */
#include "tessmer/status_counters.h"

#include "tessmer/folder_usage.h"

namespace {

using tessmer::ArchiveFileName;

// Both a missing container and a container without a bound give 0, which leaves the uploader's own
// count alone in the sum of dropped files.
unsigned long long BoundDropped(const Container* container) {
  const tessmer::FolderBound* bound = container ? container->folder_bound() : nullptr;
  return bound ? bound->dropped_files() : 0ULL;
}

unsigned long long BoundLimit(const Container* container) {
  const tessmer::FolderBound* bound = container ? container->folder_bound() : nullptr;
  return bound ? bound->limit_bytes() : 0ULL;
}

// Files dropped: by the uploader (a 4xx answer, an empty file) and by the folder's size bound.
// Gives what the health needs of the folder.
tessmer::HealthFacts::Folder AddUploads(const char* const names[7],
                                        const tessmer::UploadCounts* counts,
                                        const Container* container, const std::string& folder,
                                        ArchiveFileName::Type type, kestro::status::Fields& fields) {
  // Relaxed loads suffice because each counter is read for itself. Two of them may come from
  // slightly different moments, so their sums need not match exactly.
  constexpr auto relaxed = std::memory_order_relaxed;
  // Measured once, so the bytes shown in the status and the bytes the health is judged by are the
  // same number.
  const tessmer::FolderUsage waiting = tessmer::MeasureFolder(folder, type);
  fields.Add(names[0], counts ? counts->accepted.load(relaxed) : 0ULL)
      .Add(names[1], counts ? counts->refused.load(relaxed) : 0ULL)
      .Add(names[2], counts ? counts->failed.load(relaxed) : 0ULL)
      .Add(names[3], (counts ? counts->dropped.load(relaxed) : 0ULL) + BoundDropped(container))
      .Add(names[4], waiting.files)
      .Add(names[5], waiting.bytes)
      .Add(names[6], counts ? counts->last_accepted_ms.load(relaxed) : 0LL);
  return {waiting.bytes, BoundLimit(container)};
}

// Without an uploader the result is 0, the same as for an uploader whose failing_since_ms holds 0.
std::int64_t FailingSince(const tessmer::UploadCounts* counts) {
  return counts ? counts->failing_since_ms.load(std::memory_order_relaxed) : 0;
}

}  // namespace

void TessmerStatus::Add(kestro::status::Fields& fields) {
  const TagContainer* tags = wiring_.tag_container();
  const AlarmContainer* alarms = wiring_.alarm_container();
  fields.Add("values_received", tags ? tags->counts().received : 0ULL)
      .Add("values_invalid", tags ? tags->counts().invalid : 0ULL)
      .Add("values_archived", tags ? tags->counts().archived : 0ULL)
      .Add("tag_archives", tags ? tags->archives_written : 0ULL)
      .Add("alarm_archives", alarms ? alarms->archives_written : 0ULL);

  // AddUploads picks the names by position, so both arrays must keep the order accepted, refused,
  // failed, dropped, files, bytes, last upload. A name out of place would label another counter.
  static const char* const kTagNames[7] = {
      "tag_uploads_accepted", "tag_uploads_refused", "tag_uploads_failed", "tag_files_dropped",
      "tag_files_waiting",    "tag_bytes_waiting",   "last_tag_upload"};
  static const char* const kAlarmNames[7] = {
      "alarm_uploads_accepted", "alarm_uploads_refused", "alarm_uploads_failed",
      "alarm_files_dropped",    "alarm_files_waiting",   "alarm_bytes_waiting",
      "last_alarm_upload"};
  const Settings& settings = wiring_.settings();
  // Null without an uploader, which AddUploads and FailingSince both turn into zeros.
  const auto* tag_counts = wiring_.tag_uploader() ? &wiring_.tag_uploader()->counts() : nullptr;
  const auto* alarm_counts =
      wiring_.alarm_uploader() ? &wiring_.alarm_uploader()->counts() : nullptr;

  tessmer::HealthFacts facts;
  facts.subscriber_down = subscriber_.SubscriberDown();
  facts.tag_failing_since_ms = FailingSince(tag_counts);
  facts.alarm_failing_since_ms = FailingSince(alarm_counts);
  // Each call does two things: it appends its seven fields and returns the folder's bytes and
  // limit. Leaving one out would take away the health's input along with the fields.
  facts.tag_folder = AddUploads(kTagNames, tag_counts, tags, settings.tag_folder,
                                ArchiveFileName::Type::kTagArchive, fields);
  facts.alarm_folder = AddUploads(kAlarmNames, alarm_counts, alarms, settings.alarm_folder,
                                  ArchiveFileName::Type::kAlarmArchive, fields);
  facts.values_overwritten = tags ? tags->DroppedCount() : 0;
  facts.alarms_refused = alarms ? alarms->RefusedCount() : 0;
  facts.archive_failures =
      (tags ? tags->ArchiveFailures() : 0) + (alarms ? alarms->ArchiveFailures() : 0);
  // Comes last because every fact has to be filled in first. The judge is a member and lives on
  // from one Add to the next, and it takes the time from fields.
  fields.Add(judge_.Judge(facts, fields.now_ms()));
}
