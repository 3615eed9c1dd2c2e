/*
 * Fills Settings from a JSON property tree, with JsonFields collecting refused values and unknown
 * keys on the way. Init runs Read, logs the warnings it gathered and only then lets ThrowFirst
 * raise a recorded failure, so the warnings reach the log even when the file is refused.
 * CheckTagBufferSize counts the ids in tags, so it has to follow a Read.
 */
#include "tessmer/settings.h"

#include "common/value_range.h"
#include "tessmer/log_prefix.h"

#include <kestro/log.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>

namespace {

// A value out of range is recorded, not thrown, and still returned, so the later keys are checked
// too. The field then holds the refused value until the caller acts on the failures in fields.
int Bounded(JsonFields& fields, const boost::property_tree::ptree& root, const std::string& key, int min, int max) {
  const int value = fields.Required<int>(root, key);
  const std::string problem = value_range::Problem(value, min, max);
  if (!problem.empty()) fields.Refuse(key, "", problem);
  return value;
}

}  // namespace

void Settings::Read(const std::string& path, JsonFields& fields) {
  using value_range::kMaxSecondsAsMilliseconds;
  boost::property_tree::ptree root;
  fields.ReadFile(path, root);

  duid = fields.Required<int>(root, "duid");
  log_upload_limit = fields.Required<int>(root, "log_upload_limit");
  log_url_timeout_sec = Bounded(fields, root, "log_url_timeout_sec", 0, kMaxSecondsAsMilliseconds);
  log_upload_rate_sec = Bounded(fields, root, "log_upload_rate_sec", 0, INT_MAX);
  log_url = fields.Required<std::string>(root, "log_url");
  alarm_upload_limit = fields.Required<int>(root, "alarm_upload_limit");
  alarm_url_timeout_sec = Bounded(fields, root, "alarm_url_timeout_sec", 0, kMaxSecondsAsMilliseconds);
  alarm_upload_rate_sec = Bounded(fields, root, "alarm_upload_rate_sec", 0, INT_MAX);
  alarm_url = fields.Required<std::string>(root, "alarm_url");
  // The two folders may be left out. Their defaults stand here and in the struct's initialisers,
  // and the two places have to agree.
  alarm_folder = root.get<std::string>("alarm_folder", "/var/cache/tessmer-alarms");
  tag_folder = root.get<std::string>("tag_folder", "/var/cache/tessmers");
  // A key newly read above has to be added to this list as well, or it is reported as unknown.
  fields.WarnUnknown(root, {"duid", "tags", "log_upload_limit", "log_url_timeout_sec", "log_upload_rate_sec",
                            "log_url", "alarm_upload_limit", "alarm_url_timeout_sec",
                            "alarm_upload_rate_sec", "alarm_url", "tag_folder", "alarm_folder"});

  // Cleared before the key is looked up, so reading a file without "tags" into a used object
  // leaves none of the old ones.
  tags.clear();
  auto list = root.get_child_optional("tags");
  if (!list) return;
  tags.reserve(list->size());
  int index = 0;
  for (const auto& entry : *list) {
    const std::string where = "tags[" + std::to_string(index++) + "].";
    Tag tag;
    tag.id = fields.Required<int>(entry.second, "id", where);
    tag.topic = fields.Required<std::string>(entry.second, "topic", where);
    fields.WarnUnknown(entry.second, {"id", "topic"}, where);
    tags.push_back(tag);
  }
}

void Settings::Init(const std::string& path) {
  JsonFields fields(path, true);
  Read(path, fields);
  for (const std::string& warning : fields.warnings()) KLOG(4, kTessmerPrefix) << warning;
  fields.ThrowFirst();
}

void Settings::CheckTagBufferSize(int tag_buffer_size, const std::string& option_file) const {
  constexpr int kMax = value_range::kMaxBufferedTagValues;
  if (tag_buffer_size < 0 || tag_buffer_size > kMax) return;  // refused by the option's own range
  std::set<int> ids;
  for (const Tag& tag : tags) ids.insert(tag.id);  // tags of one id share one buffer
  // Widened before multiplying: 50000 samples for each of 50000 ids make 2,500,000,000, more than
  // an int holds.
  const long long values = static_cast<long long>(tag_buffer_size) * static_cast<long long>(ids.size());
  if (values <= kMax) return;
  throw std::invalid_argument(option_file + ": tag_buffer_size " + std::to_string(tag_buffer_size) +
                              " for " + std::to_string(ids.size()) + " tags buffers up to " +
                              std::to_string(values) + " values, more than the " + std::to_string(kMax) +
                              " all tags may hold together");
}

int Settings::TimeoutMs(int sec) {
  // The largest whole second an int holds in milliseconds, 2147483000. The product is formed in 64
  // bits, so 3000000 s becomes 3000000000 and is then cut to 2147483000.
  constexpr std::int64_t kMax = std::numeric_limits<int>::max() / 1000 * 1000;
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{sec} * 1000, -kMax, kMax));
}
