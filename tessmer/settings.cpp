#include "tessmer/settings.h"

#include "common/json_file.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

void Settings::Init(const std::string& path) {
  boost::property_tree::ptree root;
  json_file::Read(path, root);

  duid = root.get<int>("duid");
  log_upload_limit = root.get<int>("log_upload_limit");
  log_url_timeout_sec = root.get<int>("log_url_timeout_sec");
  log_upload_rate_sec = root.get<int>("log_upload_rate_sec");
  log_url = root.get<std::string>("log_url");
  alarm_upload_limit = root.get<int>("alarm_upload_limit");
  alarm_url_timeout_sec = root.get<int>("alarm_url_timeout_sec");
  alarm_upload_rate_sec = root.get<int>("alarm_upload_rate_sec");
  alarm_url = root.get<std::string>("alarm_url");
  alarm_folder = root.get<std::string>("alarm_folder", "/var/cache/tessmer-alarms");
  tag_folder = root.get<std::string>("tag_folder", "/var/cache/tessmers");

  tags.clear();
  auto list = root.get_child_optional("tags");
  if (!list) return;
  for (const auto& entry : *list) {
    Tag tag;
    tag.id = entry.second.get<int>("id");
    tag.topic = entry.second.get<std::string>("topic");
    tags.push_back(tag);
  }
}

int Settings::TimeoutMs(int sec) {
  constexpr std::int64_t kMax = std::numeric_limits<int>::max() / 1000 * 1000;
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{sec} * 1000, -kMax, kMax));
}
