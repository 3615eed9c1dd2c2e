/*
 * Turns alarm records into JSON documents, queues them and writes each to a file of its own, which
 * is then moved into the alarm folder. Push queues a document and schedules Archive, which hands
 * slices to WriteSlice through Dispatch; Returned then takes the result back on the event loop.
 * The queue and the flags belong to the event loop, so the archive work is given copies of what it
 * needs from them. At most one slice is out at a time, which keeps the events in order and the
 * file indexes unique within a pass.
 */
#include "tessmer/alarm_container.h"

#include "tessmer/archive_names.h"
#include "tessmer/log_prefix.h"

#include <kestro/alarm_state_fields.h>
#include <kestro/log.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>

const std::string AlarmContainer::archive_prefix = tessmer::kAlarmArchivePrefix;

AlarmContainer::AlarmContainer(const std::string& folder_path, int limit_setting,
                               unsigned long long device_id,
                               tessmer::ArchiveEnvironment environment)
    : Container(folder_path, device_id, std::move(environment)), limit(limit_setting) {
  // No event can be queued yet, so every alarm archive found here is from an earlier run.
  RetryLeftovers(true);
}

AlarmContainer::~AlarmContainer() {
  if (queue_full_)
    KLOG(4, kTessmerPrefix) << "Alarm queue still full at stop; " << refused_ - refused_at_full_
                            << " events refused";
}

std::string AlarmContainer::EventDocument(int id, const kestro::RedisRecord& record) {
  using boost::property_tree::ptree;
  namespace fields = kestro::alarm_state_fields;
  // A record without the field counts as active, and so does any value but 0, such as 2.
  const bool active = !record.Exists(fields::kActive) || record.Get<int>(fields::kActive) != 0;
  ptree trigger;
  trigger.push_back(ptree::value_type("aid", ptree(std::to_string(id))));
  // The cast wraps a negative timestamp: -1 is written as 18446744073709551615.
  trigger.push_back(ptree::value_type(
      active ? "starts" : "stops",
      ptree(std::to_string(static_cast<uint64_t>(record.timestamp)))));
  const auto description = record.fields.find(fields::kDescription);
  if (description != record.fields.end())
    trigger.push_back(ptree::value_type("description", ptree(description->second)));
  ptree document;
  document.push_back(ptree::value_type("alarmsTrigger", trigger));
  std::ostringstream text;
  boost::property_tree::write_json(text, document, false);
  return text.str();
}

void AlarmContainer::Push(int id, const std::string& message) {
  // Parsed before the limit is checked, so bad text throws even when the queue is full and is not
  // counted as refused.
  std::string document = EventDocument(id, kestro::RedisRecord::Parse(message));
  if (alarms.size() >= queue_limit_) {
    ++refused_;
    if (!queue_full_) {
      queue_full_ = true;
      // One less than the new total, so that the difference logged later includes this first
      // refusal: with 5 refused before, 6 - 5 gives 1.
      refused_at_full_ = refused_ - 1;
      KLOG(4, kTessmerPrefix) << "Alarm queue full (" << queue_limit_
                              << " events): newer events are refused";
    }
    return;
  }
  if (queue_full_) {
    queue_full_ = false;
    KLOG(4, kTessmerPrefix) << "Alarm queue takes events again; " << refused_ - refused_at_full_
                            << " events refused";
  }
  alarms.push_back(std::move(document));
  // A slice that is out schedules the next pass itself in Returned, and a scheduled pass will take
  // this event too. After a failure, nothing is scheduled here, or each new event would try the
  // failing write again.
  if (ArchiveThreadRunning() && !slice_out_ && !pass_scheduled_ && !failing_) {
    pass_scheduled_ = true;
    archive_thread_->Defer([this] { Archive(); });
  }
}

void AlarmContainer::Archive() {
  // Cleared before the early return; left set, it would keep Push from ever scheduling again.
  pass_scheduled_ = false;
  if (slice_out_) return;
  // With the archive thread running, the slice is still out after SendSlice and the loop ends.
  // Without it, the slice has already returned, and the loop goes on until the queue is empty or a
  // write fails. The failure is tested only after a slice, so a call following a failed pass does
  // try again.
  do {
    if (alarms.empty()) {
      next_index_ = 0;
      // At stop: what a batched move would have taken.
      if (!ArchiveThreadRunning()) Dispatch([this] { MoveWaiting(); }, [] {});
      return;
    }
    SendSlice();
  } while (!slice_out_ && !failing_);
}

// With 450 events waiting, the slices hold 200, 200 and 50 and start at index 0, 200 and 400; only
// the first logs the line.
void AlarmContainer::SendSlice() {
  if (next_index_ == 0) KLOG(6, kTessmerPrefix) << "Archiving " << alarms.size() << " alarms";
  // Shared by both callbacks: the work records its progress in the slice and the completion reads
  // it.
  auto slice = std::make_shared<Slice>();
  const size_t n = std::min(kSlice, alarms.size());
  slice->documents.assign(std::make_move_iterator(alarms.begin()),
                          std::make_move_iterator(alarms.begin() + static_cast<long>(n)));
  alarms.erase(alarms.begin(), alarms.begin() + static_cast<long>(n));
  slice->first_index = next_index_;
  slice_out_ = true;
  // Read here on the event loop, because Push may change the count while the work runs.
  const unsigned long long refused = refused_;
  const bool may_batch = ArchiveThreadRunning();
  Dispatch([this, slice, refused, may_batch] { WriteSlice(*slice, refused, may_batch); },
           [this, slice] { Returned(*slice); });
}

void AlarmContainer::Returned(const Slice& slice) {
  slice_out_ = false;
  archives_written += slice.written;
  if (slice.moves_left) ArmBatchedMove([this] { MoveWaiting(); });
  next_index_ = slice.first_index + static_cast<int>(slice.written);
  // Of 200 documents with 150 written, the last 50 return ahead of events that arrived meanwhile.
  // No limit is checked for them, so the queue may exceed queue_limit_ for a while.
  failing_ = slice.written < slice.documents.size();
  // What was not written goes back to the front, in its order.
  alarms.insert(alarms.begin(), slice.documents.begin() + static_cast<long>(slice.written),
                slice.documents.end());
  if (failing_ || alarms.empty()) {
    next_index_ = 0;
    return;
  }
  // The next slice after the handlers that are ready now (the tag values among them).
  if (ArchiveThreadRunning()) archive_thread_->Defer([this] { Archive(); });
}

void AlarmContainer::WriteSlice(Slice& slice, unsigned long long refused_total, bool may_batch) {
  unsigned long long space = 0;  // of the last file written
  // The count grows only after a file is written, so after a break it points at the document that
  // failed.
  for (; slice.written < slice.documents.size(); ++slice.written) {
    const int index = slice.first_index + static_cast<int>(slice.written);
    // The document already ends in a line feed, so the file ends in two.
    const std::string content = slice.documents[slice.written] + "\n";
    std::string name;
    if (!WriteRunDirFile(
            [&](long long time) { return tessmer::AlarmArchiveName(time, index, duid); }, content,
            false, write_failure_, refused_total, "", "Alarm events wait for the next archive period",
            &name))
      break;
    space = tessmer::FolderBound::SpaceTaken(RunDir() + "/" + name);
    Wrote(space);
    // The size of the file just written serves as the estimate for the next one. After the last
    // document, the check below decides instead.
    if (slice.written + 1 < slice.documents.size() && MoveNow(false, may_batch, space))
      MoveWaiting();
  }
  if (slice.written == slice.documents.size()) write_failure_.Succeeded(refused_total, "events");
  // Also reached after a failed write, so the files finished before it are still moved or left for
  // a batched move.
  if (!MoveNow(true, may_batch, space)) {
    slice.moves_left = true;
    return;
  }
  MoveWaiting();
}

void AlarmContainer::MoveWaiting() {
  RetryLeftovers(false);
  MoveMade();
  PruneRunDir({tessmer::ArchiveFileName::Type::kAlarmArchive});
}

void AlarmContainer::RetryLeftovers(bool log_each) {
  std::vector<std::string> paths, names;
  for (const RunDirFile& file : RunDirFiles({tessmer::ArchiveFileName::Type::kAlarmArchive})) {
    if (log_each)
      KLOG(4, kTessmerPrefix) << "Retrying archive left in " << RunDir() << ": " << file.name;
    paths.push_back(RunDir() + "/" + file.name);
    names.push_back(file.name);
  }
  // The two lists run in parallel: the same position means the same file.
  MoveIntoFolder(paths, names);
}

namespace {

// The alarm id of a channel's last part: optional leading blanks, an optional sign, then only
// decimal digits, within int.
int AlarmId(const std::string& channel, size_t begin) {
  size_t pos = begin;
  while (pos < channel.size() && std::isspace(static_cast<unsigned char>(channel[pos]))) ++pos;
  if (pos < channel.size() && (channel[pos] == '-' || channel[pos] == '+')) ++pos;
  // The test for a character left is needed because all_of is true for an empty range, which would
  // let "" and "-" through.
  const bool digits = pos < channel.size() &&
                      std::all_of(channel.begin() + static_cast<long>(pos), channel.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) throw std::invalid_argument("Invalid alarm channel: " + channel);
  try {
    // stoi alone would read "5abc" as 5; the digit check above rules that out.
    return std::stoi(channel.substr(begin));
  } catch (const std::out_of_range&) {
    // Callers thus see one exception type for every bad id, too large ones included.
    throw std::invalid_argument("Invalid alarm channel: " + channel);
  }
}

}  // namespace

void AlarmSubscribeCallback(const std::string& channel, const std::string& message,
                            Container* container) {
  // For "alarm/17/5" the slash is at 8 and the id starts at 9. The parts before it are not checked
  // here.
  const size_t slash = channel.rfind('/');
  if (slash == std::string::npos) return;
  container->Push(AlarmId(channel, slash + 1), message);
}
