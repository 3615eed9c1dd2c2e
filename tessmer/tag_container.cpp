/*
 * Buffers samples per tag and turns them into CSV archives that are compressed and moved to the
 * upload folder. TagSubscribeCallback pushes a value and may bring an archive forward. Archive
 * swaps the filled buffers for the empty spare set, Send gives the filled set to WriteSet through
 * Dispatch, and Returned takes it back. That set is in one place at a time: in spare_, in
 * unwritten_ or out with Send. WriteSet counts into a tally, which Returned adds to the members.
 */
#include "tessmer/tag_container.h"

#include "common/value_range.h"
#include "tessmer/archive_names.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>
#include <kestro/log_text.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

const std::string TagContainer::archive_prefix = tessmer::kTagArchivePrefix;

namespace {

// The archives of the tag container in run_dir: CSVs and their compressed forms.
constexpr std::initializer_list<tessmer::ArchiveFileName::Type> kTagKinds = {
    tessmer::ArchiveFileName::Type::kTagCsv, tessmer::ArchiveFileName::Type::kTagArchive};

// Leaves a fifth of headroom above the size at which CheckForBufferOverflow reports: a setting of
// 10 gives room for 12, so two more values fit before the oldest is overwritten. The result is cut
// to a whole number, so a setting of 4 gives 4 and no headroom.
size_t Capacity(int buffer_size) {
  return static_cast<size_t>(static_cast<double>(buffer_size) * 1.2);
}

size_t CountOf(const tessmer::TagBuffers& set) {
  size_t n = 0;
  for (const auto& entry : set) n += entry.second.size();
  return n;
}

}  // namespace

void TagContainer::CheckSettings(int buffer_size, int value_limit) {
  if (buffer_size < 0 || buffer_size > value_range::kMaxBufferedTagValues)
    throw std::invalid_argument("Invalid setting tag_buffer_size: " + std::to_string(buffer_size) +
                                " (must be 0 to " + std::to_string(value_range::kMaxBufferedTagValues) + ")");
  CheckValueLimit(value_limit);
}

// With a limit of 0 the total could never be below it, and every value would count as an overflow.
void TagContainer::CheckValueLimit(int value_limit) {
  if (value_limit < 1)
    throw std::invalid_argument("Invalid setting log_upload_limit: " +
                                std::to_string(value_limit) + " (must be 1 or more)");
}

TagContainer::TagContainer(std::string folder_path, int buffer_size_setting,
                           int value_limit_setting, unsigned long long device_id,
                           tessmer::ArchiveEnvironment environment)
    : Container(folder_path, device_id, std::move(environment)),
      spare_(std::make_shared<Buffers>()),
      buffer_size(buffer_size_setting),
      value_limit(value_limit_setting) {
  CheckSettings(buffer_size, value_limit);
  MoveWaiting(true, true);
}

TagContainer::~TagContainer() {
  // Returned limits how often it logs the overwritten values. What has gathered since its last
  // line is reported here.
  if (dropped_ > dropped_reported_)
    KLOG(4, kTessmerPrefix) << dropped_ - dropped_reported_
                            << " tag values overwritten in full buffers before their archive";
}

void TagContainer::InitTag(int id) {
  buffers.try_emplace(id, Capacity(buffer_size));
  if (spare_) spare_->try_emplace(id, Capacity(buffer_size));
}

void TagContainer::ReserveTags(size_t count) {
  buffers.reserve(count);
  if (spare_) spare_->reserve(count);
}

void TagContainer::Push(int id, const std::string& message) {
  Buffer& buffer = BufferOf(id);
  ++counts_.received;
  tessmer::TagSample sample;
  // A message that cannot be parsed counts as received and as invalid, leaves the buffer untouched
  // and is passed on to the caller as the exception.
  try {
    sample = tessmer::TagSample::FromRecord(kestro::RedisRecord::Parse(message));
  } catch (...) {
    ++counts_.invalid;
    throw;
  }
  // A circular buffer of capacity 0 counts as full, so without this return a buffer size of 0
  // would report each value as overwritten.
  if (buffer.capacity() == 0) return;
  // Pushing into a full buffer replaces its oldest sample, so the number held stays the same and
  // only dropped_ grows.
  if (buffer.full())
    ++dropped_;
  else
    ++value_count_;
  buffer.push_back(sample);
}

// Tests the tag's own buffer first, then the total over all tags. With a buffer size of 10 and a
// value limit of 1000, the tenth sample of one tag or the thousandth of all gives true. The result
// does not depend on whether the log line is held back.
bool TagContainer::CheckForBufferOverflow(int id) {
  const size_t in_buffer = BufferOf(id).size();
  std::uint64_t held_back = 0;
  // CheckSettings refuses a negative buffer_size, which this cast would turn into a huge
  // threshold.
  if (in_buffer >= static_cast<unsigned>(buffer_size)) {
    if (single_overflow_log_.Due(&held_back))
      KLOG(4, kTessmerPrefix) << "Single buffer overflow (" << id << "): " << in_buffer
                              << kestro::log::HeldBackText(held_back, "overflows");
    return true;
  }
  const int total = GetValueCountAllTags();
  if (total < value_limit) return false;
  if (total_overflow_log_.Due(&held_back))
    KLOG(4, kTessmerPrefix) << "Tag archive overflow: " << total << " tag values;"
                            << kestro::log::HeldBackText(held_back, "overflows");
  return true;
}

void TagContainer::LogEarlyArchive() {
  std::uint64_t held_back = 0;
  // The spelling is kept: log readers on the gateway match this text.
  if (early_archive_log_.Due(&held_back))
    KLOG(4, kTessmerPrefix) << "Manually triggering archyvation of tags"
                            << kestro::log::HeldBackText(held_back, "early archives");
}

void TagContainer::Archive() {
  // A set that could not be written completely goes out again before the newer values. If it is
  // already back as spare_ when Send returns, this call goes on to archive the current buffers
  // too.
  if (unwritten_) {
    Send(std::move(unwritten_));
    if (!spare_ || LogCount() == 0) return;  // being written again, failed again, or done
  }
  if (!spare_) {
    KLOG(7, kTessmerPrefix) << "Tag archive still being written; values stay buffered";
    return;
  }
  // An empty set is sent all the same: WriteSet then writes no CSV but still deals with the files
  // waiting in the run directory.
  if (LogCount() == 0) KLOG(7, kTessmerPrefix) << "No tags to archive";
  // The buffers stay in place; their contents change sets. Both sets hold the same tags
  // (Returned adds those initialised while the set was out), in one order.
  auto spare = spare_->begin();
  // The two sets are walked in step without comparing ids, so a difference in their tags would put
  // samples under the wrong tag. The spare buffers are empty, since Returned keeps a set as spare_
  // only once no sample is left in it.
  for (auto& entry : buffers) (spare++)->second.swap(entry.second);
  value_count_ = 0;
  Send(std::move(spare_));
}

void TagContainer::Send(std::shared_ptr<Buffers> set) {
  // Both members are cleared before Dispatch, because Returned sets one of them again. Clearing
  // them afterwards could throw away a set that is already back.
  spare_.reset();
  unwritten_.reset();
  // Copied here and passed by value, so that WriteSet does not read a member that Push goes on
  // changing.
  const unsigned long long dropped = dropped_;
  const bool may_batch = ArchiveThreadRunning();
  // Both callbacks hold the set and the tally, which therefore live until the later of the two is
  // finished.
  auto tally = std::make_shared<Tally>();
  Dispatch([this, set, dropped, may_batch, tally] { WriteSet(*set, dropped, may_batch, *tally); },
           [this, set, tally] { Returned(set, *tally); });
}

void TagContainer::Returned(const std::shared_ptr<Buffers>& set, const Tally& tally) {
  counts_.archived += tally.archived;
  counts_.invalid += tally.invalid;
  archives_written += tally.files;
  if (tally.moves_left)
    ArmBatchedMove([this] {
      MoveWaiting(false, true);
      PruneRunDir(kTagKinds);
    });
  // Samples left in the set mean that a CSV could not be written. The set then waits in unwritten_
  // and spare_ stays null, so new values gather in buffers until the retry succeeds.
  unwritten_count_ = CountOf(*set);
  if (unwritten_count_ > 0) {
    unwritten_ = set;
    return;
  }
  // Comparing sizes is enough: TagBuffers offers no call that removes a tag, so the set can only
  // lack tags, not hold others.
  if (set->size() != buffers.size())  // tags initialised while the set was out
    for (const auto& entry : buffers) set->try_emplace(entry.first, Capacity(buffer_size));
  spare_ = set;
  // Once a minute at most, with every value overwritten since the last line.
  std::uint64_t held_back = 0;
  // The count is tested first, so that Due is asked only when there is something to report.
  if (dropped_ > dropped_reported_ && overwritten_log_.Due(&held_back)) {
    KLOG(4, kTessmerPrefix) << dropped_ - dropped_reported_
                            << " tag values overwritten in full buffers before their archive"
                            << kestro::log::HeldBackText(held_back, "archives that lost values");
    dropped_reported_ = dropped_;
  }
}

void TagContainer::WriteSet(Buffers& set, unsigned long long dropped_total, bool may_batch,
                            Tally& tally) {
  // The CSV files first, in order; then their compression, the costly part, on several cores;
  // then the moves, oldest first.
  std::vector<std::string> paths;
  bool written = true;
  // Ends because WriteCsvFile erases from the set what it has written. After a failure the
  // remaining samples stay in the set for Returned to find, while the files already written are
  // still compressed and moved.
  while (CountOf(set) > 0) {
    std::string name;
    if (!WriteCsvFile(set, dropped_total, tally, &name)) {
      written = false;
      break;
    }
    paths.push_back(RunDir() + "/" + name);
  }
  const std::vector<bool> compressed = CompressAll(paths);
  if (written) write_failure_.Succeeded(dropped_total, "tag values");
  unsigned long long space = 0;  // of the last file
  for (size_t i = 0; i < paths.size(); ++i) {
    // Entry i of compressed belongs to entry i of paths. A file that was not compressed is counted
    // at the size of its CSV.
    space = tessmer::FolderBound::SpaceTaken(compressed[i] ? tessmer::CompressedName(paths[i]) : paths[i]);
    Wrote(space);
  }
  // When the move is left for later, only the tally says so; Returned then arms the batched move,
  // which also does the pruning skipped here.
  if (!MoveNow(true, may_batch, space)) {
    tally.moves_left = true;
    return;
  }
  // A CSV not compressed stays for a later move to try again.
  MoveWaiting(false, std::find(compressed.begin(), compressed.end(), false) == compressed.end());
  PruneRunDir(kTagKinds);
}

bool TagContainer::WriteCsvFile(Buffers& set, unsigned long long dropped_total, Tally& tally,
                                std::string* written) {
  KLOG(6, kTessmerPrefix) << "Archiving " << CountOf(set) << " tags";
  const tessmer::TagCsv csv = tessmer::BuildTagCsv(set, value_limit);

  if (!WriteRunDirFile([this](long long time) { return tessmer::TagCsvName(time, duid); },
                       csv.text, true, write_failure_, dropped_total, "csv ",
                       "Tag archives wait for the next archive period; values are dropped once "
                       "the buffers are full",
                       written))
    return false;
  // Samples leave the buffers only after the file is written, so a failed write loses none. The
  // oldest n go from each tag, as the buffer's front holds the oldest.
  for (const auto& [id, n] : csv.taken) {
    set.at(id).erase_begin(n);
    tally.archived += n;
  }
  // The samples taken include the invalid ones: with 100 taken and 3 invalid, archived grows by 97
  // and invalid by 3.
  tally.archived -= static_cast<unsigned long long>(csv.invalid);
  tally.invalid += static_cast<unsigned long long>(csv.invalid);
  ++tally.files;
  if (csv.invalid > 0) {
    // The spelling is kept: log readers on the gateway match this text.
    KLOG(7, kTessmerPrefix) << csv.invalid << " invalid values found during archyving;";
  }
  return true;
}

// Compresses the CSVs left in the run directory and moves them on together with the archives
// already compressed. Once a compression fails, or if may_compress is false, the CSVs stay where
// they are and the compressed files are still moved.
void TagContainer::MoveWaiting(bool log_each, bool may_compress) {
  using Type = tessmer::ArchiveFileName::Type;
  const std::vector<RunDirFile> files = RunDirFiles({Type::kTagCsv, Type::kTagArchive});
  if (files.empty()) return;

  // A compressed file whose CSV is also there was cut short while compressing; the CSV is whole,
  // so it is compressed again.
  std::set<std::string> compressed_again;
  for (const RunDirFile& file : files)
    if (file.type == Type::kTagCsv) compressed_again.insert(tessmer::CompressedName(file.name));
  std::vector<std::string> compressed;
  for (const RunDirFile& file : files) {
    if (file.type == Type::kTagArchive && compressed_again.count(file.name) > 0) continue;
    if (log_each)
      KLOG(4, kTessmerPrefix) << "Retrying archive left in " << RunDir() << ": " << file.name;
    if (file.type == Type::kTagArchive)
      compressed.push_back(file.name);
    else if (may_compress && Compress(RunDir() + "/" + file.name))
      compressed.push_back(tessmer::CompressedName(file.name));
    else
      may_compress = false;  // no room to compress in: the other CSVs wait too
  }
  // Built in the order of compressed, so that a path and a name at the same index mean the same
  // file.
  std::vector<std::string> paths;
  for (const std::string& name : compressed) paths.push_back(RunDir() + "/" + name);
  MoveIntoFolder(paths, compressed);
  MoveMade();
}

void TagSubscribeCallback(const std::string& message, int id, TagContainer* container,
                          ArchiveTimer* timer, boost::chrono::nanoseconds period) {
  // Comes before the checks, so the value that reaches a limit is already buffered when the early
  // archive is armed. If Push throws, the checks are skipped.
  container->Push(id, message);
  if (container->archiving || !container->ReadyToArchive()) return;
  if (!container->CheckForBufferOverflow(id)) return;
  // While this flag is set, further values are buffered without arming the timer again; otherwise
  // each value above the limit would ask for another archive.
  container->archiving = true;
  container->LogEarlyArchive();
  ArmArchiveTimer(timer, container, boost::chrono::nanoseconds(0), period);
}
