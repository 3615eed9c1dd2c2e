#include "tessmer/alarm_container.h"

#include "tessmer/archive_names.h"
#include "tessmer/durable_file.h"
#include "tessmer/log_prefix.h"

#include <kestro/alarm_state_fields.h>
#include <kestro/log.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

const std::string AlarmContainer::archive_prefix = tessmer::kAlarmArchivePrefix;

AlarmContainer::AlarmContainer(const std::string& folder_path, int limit_setting,
                               unsigned long long device_id)
    : Container(folder_path, device_id), limit(limit_setting) {
  RetryLeftovers();
}

std::string AlarmContainer::EventDocument(int id, const kestro::RedisRecord& record) {
  using boost::property_tree::ptree;
  namespace fields = kestro::alarm_state_fields;
  const bool active = !record.Exists(fields::kActive) || record.Get<int>(fields::kActive) != 0;
  ptree trigger;
  trigger.push_back(ptree::value_type("aid", ptree(std::to_string(id))));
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
  alarms.push_back(EventDocument(id, kestro::RedisRecord::Parse(message)));
}

void AlarmContainer::Archive() {
  RetryLeftovers();
  if (alarms.empty()) return;
  KLOG(6, kTessmerPrefix) << "Archiving " << alarms.size() << " alarms";
  for (int index = 0; !alarms.empty(); ++index) {
    const std::string name = tessmer::AlarmArchiveName(UsTime(), index, duid);
    const std::string path = run_dir + "/" + name;
    const std::string content = alarms.front() + "\n";
    const durable::Result result = durable::WriteFile(path, content.data(), content.size());
    if (!result) {
      if (std::strcmp(result.step, "open") == 0) {
        KLOG(3, kTessmerPrefix) << "Error opening temporary csv file: " << path;
      } else {
        KLOG(3, kTessmerPrefix) << "Error writing temporary file: " << path << " ("
                                << result.Describe() << ")";
      }
      return;
    }
    alarms.pop_front();
    ++archives_written;
    MoveIntoFolder(path, name);
  }
}

void AlarmContainer::RetryLeftovers() {
  for (const RunDirFile& file : RunDirFiles({tessmer::ArchiveFileName::Type::kAlarmArchive})) {
    KLOG(4, kTessmerPrefix) << "Retrying archive left in " << run_dir << ": " << file.name;
    MoveIntoFolder(run_dir + "/" + file.name, file.name);
  }
}

void AlarmSubscribeCallback(const std::string& channel, const std::string& message,
                            Container* container) {
  const size_t slash = channel.rfind('/');
  if (slash == std::string::npos) return;
  container->Push(std::stoi(channel.substr(slash + 1)), message);
}
