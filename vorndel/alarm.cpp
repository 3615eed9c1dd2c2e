#include "vorndel/alarm.h"

#include "common/json_file.h"

#include <boost/property_tree/ptree.hpp>

Alarm::Alarm(const boost::property_tree::ptree& node) {
  enable = node.get<bool>("enable");
  job_id = node.get<int>("job_id", 0);
  tag_id = node.get<int>("tag_id", 0);
  source_key = node.get<std::string>("source_key");
  result_key = node.get<std::string>("result_key");
  message = node.get<std::string>("message", "");
  description = node.get<std::string>("description", "");
  condition = node.get<std::string>("condition");
  level = node.get<int>("level");
  if (tag_id != 0) checker = kestro::AlarmCondition(condition);
}

AlarmMap Alarm::LoadAll(const std::string& path) {
  boost::property_tree::ptree tree;
  json_file::Read(path, tree);

  AlarmMap alarms;
  const auto list = tree.get_child_optional("alarms");
  if (!list) return alarms;
  for (const auto& child : *list) {
    Alarm alarm(child.second);
    if (!alarm.enable) continue;
    std::vector<Alarm>& group = alarms[alarm.source_key];
    group.push_back(std::move(alarm));
  }
  return alarms;
}
