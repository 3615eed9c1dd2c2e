#include "tessmer/tag_container.h"

#include "tessmer/archive_names.h"
#include "tessmer/durable_file.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

const std::string TagContainer::archive_prefix = tessmer::kTagArchivePrefix;

namespace {

size_t Capacity(int buffer_size) {
  return static_cast<size_t>(static_cast<double>(buffer_size) * 1.2);
}

}  // namespace

void TagContainer::CheckSettings(int buffer_size, int value_limit) {
  if (buffer_size < 0)
    throw std::invalid_argument("Invalid setting tag_buffer_size: " + std::to_string(buffer_size) +
                                " (must be 0 or more)");
  if (value_limit < 1)
    throw std::invalid_argument("Invalid setting log_upload_limit: " +
                                std::to_string(value_limit) + " (must be 1 or more)");
}

TagContainer::TagContainer(std::string folder_path, int buffer_size_setting,
                           int value_limit_setting, unsigned long long device_id)
    : Container(folder_path, device_id),
      buffer_size(buffer_size_setting),
      value_limit(value_limit_setting) {
  CheckSettings(buffer_size, value_limit);
  RetryLeftovers();
}

void TagContainer::InitTag(int id) { buffers.try_emplace(id, Capacity(buffer_size)); }

void TagContainer::Push(int id, const std::string& message) {
  Buffer& buffer = buffers.at(id);
  ++counts_.received;
  kestro::RedisRecord record;
  try {
    record = kestro::RedisRecord::Parse(message);
  } catch (...) {
    ++counts_.invalid;
    throw;
  }
  if (buffer.capacity() == 0) return;
  if (!buffer.full()) ++value_count_;
  buffer.push_back(std::move(record));
}

bool TagContainer::CheckForBufferOverflow(int id) {
  const size_t in_buffer = buffers.at(id).size();
  if (in_buffer >= static_cast<unsigned>(buffer_size)) {
    KLOG(4, kTessmerPrefix) << "Single buffer overflow (" << id << "): " << in_buffer;
    return true;
  }
  const int total = GetValueCountAllTags();
  if (total < value_limit) return false;
  KLOG(4, kTessmerPrefix) << "Tag archive overflow: " << total << " tag values;";
  return true;
}

void TagContainer::Archive() {
  RetryLeftovers();
  if (LogCount() == 0) {
    KLOG(7, kTessmerPrefix) << "No tags to archive";
    return;
  }
  while (LogCount() > 0)
    if (!ArchiveOneFile()) return;
}

bool TagContainer::ArchiveOneFile() {
  KLOG(6, kTessmerPrefix) << "Archiving " << LogCount() << " tags";
  const std::string name = tessmer::TagCsvName(UsTime(), duid);
  const std::string path = run_dir + "/" + name;
  const tessmer::TagCsv csv = tessmer::BuildTagCsv(buffers, value_limit);

  const durable::Result result = durable::WriteFile(path, csv.text.data(), csv.text.size());
  if (!result) {
    if (std::strcmp(result.step, "open") == 0) {
      KLOG(3, kTessmerPrefix) << "Error opening temporary csv file: " << path;
    } else {
      KLOG(3, kTessmerPrefix) << "Error writing temporary csv file: " << path << " ("
                              << result.Describe() << ")";
    }
    return false;
  }
  for (const auto& [id, n] : csv.taken) {
    buffers.at(id).erase_begin(n);
    value_count_ -= n;
    counts_.archived += n;
  }
  counts_.archived -= csv.invalid;
  counts_.invalid += csv.invalid;
  ++archives_written;
  if (csv.invalid > 0) {
    KLOG(7, kTessmerPrefix) << csv.invalid << " invalid values found during archyving;";
  }

  if (Compress(path)) MoveIntoFolder(tessmer::CompressedName(path), tessmer::CompressedName(name));
  return true;
}

void TagContainer::RetryLeftovers() {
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
    KLOG(4, kTessmerPrefix) << "Retrying archive left in " << run_dir << ": " << file.name;
    if (file.type == Type::kTagArchive)
      compressed.push_back(file.name);
    else if (Compress(run_dir + "/" + file.name))
      compressed.push_back(tessmer::CompressedName(file.name));
  }
  for (const std::string& name : compressed) MoveIntoFolder(run_dir + "/" + name, name);
}

void TagSubscribeCallback(const std::string& message, int id, TagContainer* container,
                          ArchiveTimer* timer, boost::chrono::nanoseconds period) {
  container->Push(id, message);
  if (container->archiving) return;
  if (!container->CheckForBufferOverflow(id)) return;
  container->archiving = true;
  KLOG(4, kTessmerPrefix) << "Manually triggering archyvation of tags";
  ArmArchiveTimer(timer, container, boost::chrono::nanoseconds(0), period);
}
