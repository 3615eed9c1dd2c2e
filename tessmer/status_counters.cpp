/*
 * Gathers tessmer's numbers into the status fields at the moment of the call: counters from the
 * containers and uploaders, and a fresh measurement of each archive folder. A container or
 * uploader that does not exist is reported as zeros, so the set of field names stays the same.
 */
#include "tessmer/status_counters.h"

#include "tessmer/folder_usage.h"

namespace {

using tessmer::ArchiveFileName;

// Gives 0 both without a container and for a container without a folder bound.
unsigned long long BoundDropped(const Container* container) {
  const tessmer::FolderBound* bound = container ? container->folder_bound() : nullptr;
  return bound ? bound->dropped_files() : 0ULL;
}

// Files dropped: by the uploader (a 4xx answer, an empty file) and by the folder's size bound.
void AddUploads(const char* const names[7], const tessmer::UploadCounts* counts,
                const Container* container, const std::string& folder, ArchiveFileName::Type type,
                kestro::status::Fields& fields) {
  // Relaxed order is enough because each counter is reported by itself; two counters in one report
  // may stem from slightly different moments.
  constexpr auto relaxed = std::memory_order_relaxed;
  // Measured once, so files and bytes belong together, and measured even without an uploader, so
  // waiting archives still show.
  const tessmer::FolderUsage waiting = tessmer::MeasureFolder(folder, type);
  fields.Add(names[0], counts ? counts->accepted.load(relaxed) : 0ULL)
      .Add(names[1], counts ? counts->refused.load(relaxed) : 0ULL)
      .Add(names[2], counts ? counts->failed.load(relaxed) : 0ULL)
      .Add(names[3], (counts ? counts->dropped.load(relaxed) : 0ULL) + BoundDropped(container))
      .Add(names[4], waiting.files)
      .Add(names[5], waiting.bytes)
      .Add(names[6], counts ? counts->last_accepted_ms.load(relaxed) : 0LL);
}

}  // namespace

void AddTessmerStatus(const TessmerWiring& wiring, kestro::status::Fields& fields) {
  const TagContainer* tags = wiring.tag_container();
  const AlarmContainer* alarms = wiring.alarm_container();
  // The archived count grows when a written set comes back to the container, so it lags behind the
  // received count while values are buffered.
  fields.Add("values_received", tags ? tags->counts().received : 0ULL)
      .Add("values_invalid", tags ? tags->counts().invalid : 0ULL)
      .Add("values_archived", tags ? tags->counts().archived : 0ULL)
      .Add("tag_archives", tags ? tags->archives_written : 0ULL)
      .Add("alarm_archives", alarms ? alarms->archives_written : 0ULL);

  // AddUploads picks names by position, so the order here must match its Add calls; index 3 is the
  // dropped files, for example.
  static const char* const kTagNames[7] = {
      "tag_uploads_accepted", "tag_uploads_refused", "tag_uploads_failed", "tag_files_dropped",
      "tag_files_waiting",    "tag_bytes_waiting",   "last_tag_upload"};
  static const char* const kAlarmNames[7] = {
      "alarm_uploads_accepted", "alarm_uploads_refused", "alarm_uploads_failed",
      "alarm_files_dropped",    "alarm_files_waiting",   "alarm_bytes_waiting",
      "last_alarm_upload"};
  const Settings& settings = wiring.settings();
  const auto* tag_uploader = wiring.tag_uploader();
  const auto* alarm_uploader = wiring.alarm_uploader();
  AddUploads(kTagNames, tag_uploader ? &tag_uploader->counts() : nullptr, tags,
             settings.tag_folder, ArchiveFileName::Type::kTagArchive, fields);
  AddUploads(kAlarmNames, alarm_uploader ? &alarm_uploader->counts() : nullptr, alarms,
             settings.alarm_folder, ArchiveFileName::Type::kAlarmArchive, fields);
}
