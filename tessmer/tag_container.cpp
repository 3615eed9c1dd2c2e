#include "tessmer/tag_container.h"

#include "tessmer/durable_file.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

const std::string TagContainer::archive_prefix = "tag-log-";

namespace {

size_t Capacity(int buffer_size) {
  return static_cast<size_t>(static_cast<double>(buffer_size) * 1.2);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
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
  kestro::RedisRecord record = kestro::RedisRecord::Parse(message);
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

void TagContainer::AppendLine(std::string& out, int id, const kestro::RedisRecord& record) {
  char line[96];
  char* const end = line + sizeof line;
  char* p = std::to_chars(line, end, id).ptr;
  *p++ = ',';
  p = std::to_chars(p, end, record.value, std::chars_format::general, 6).ptr;
  *p++ = ',';
  const bool good = record.fields.empty() ||
                    !(record.Exists(kestro::RedisRecord::NT) || record.Exists(kestro::RedisRecord::IV));
  *p++ = good ? '1' : '0';
  *p++ = ',';
  p = std::to_chars(p, end, static_cast<uint64_t>(record.timestamp)).ptr;
  *p++ = '\n';
  out.append(line, p);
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
  const int count = LogCount();
  KLOG(6, kTessmerPrefix) << "Archiving " << count << " tags";
  const std::string name =
      archive_prefix + std::to_string(UsTime()) + "-" + std::to_string(duid) + ".csv";
  const std::string path = run_dir + "/" + name;

  std::string csv;
  csv.reserve(static_cast<size_t>(std::min(count, value_limit)) * 32);
  int written = 0, invalid = 0;
  std::vector<std::pair<Buffer*, size_t>> taken;
  for (auto& [id, buffer] : buffers) {
    if (written >= value_limit) break;
    size_t n = 0;
    for (; n < buffer.size() && written < value_limit; ++n) {
      const kestro::RedisRecord& record = buffer[n];
      if (std::isfinite(record.value)) {
        AppendLine(csv, id, record);
        ++written;
      } else {
        ++invalid;
      }
    }
    if (n > 0) taken.emplace_back(&buffer, n);
  }

  const durable::Result result = durable::WriteFile(path, csv.data(), csv.size());
  if (!result) {
    if (std::strcmp(result.step, "open") == 0) {
      KLOG(3, kTessmerPrefix) << "Error opening temporary csv file: " << path;
    } else {
      KLOG(3, kTessmerPrefix) << "Error writing temporary csv file: " << path << " ("
                         << result.Describe() << ")";
    }
    return false;
  }
  for (const auto& [buffer, n] : taken) {
    buffer->erase_begin(n);
    value_count_ -= n;
  }
  if (invalid > 0) {
    KLOG(7, kTessmerPrefix) << invalid << " invalid values found during archyving;";
  }

  if (Compress(path)) MoveIntoFolder(path + ".gz", name + ".gz");
  return true;
}

void TagContainer::RetryLeftovers() {
  const std::vector<std::string> names = RunDirFiles(archive_prefix + "[0-9]+-[0-9]+\\.csv(\\.gz)?");
  if (names.empty()) return;

  // A CSV whose compressed form also exists was interrupted while or after compressing; the CSV
  // is whole, so it is compressed again.
  std::vector<std::string> compressed;
  for (const std::string& name : names) {
    if (EndsWith(name, ".gz")) {
      const std::string csv_name = name.substr(0, name.size() - 3);
      if (std::binary_search(names.begin(), names.end(), csv_name)) continue;
      KLOG(4, kTessmerPrefix) << "Retrying archive left in " << run_dir << ": " << name;
      compressed.push_back(name);
    } else {
      KLOG(4, kTessmerPrefix) << "Retrying archive left in " << run_dir << ": " << name;
      if (Compress(run_dir + "/" + name)) compressed.push_back(name + ".gz");
    }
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
