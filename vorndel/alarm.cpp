/*
 * Turns the alarm definitions file into a map of enabled alarms by source key, and keeps each
 * alarm's active flag in step with its record. The constructor and LoadAll both go through Read,
 * which collects problems in a JsonFields. Its caller then decides whether the first failure is
 * thrown or the alarms that did load are used.
 */
#include "vorndel/alarm.h"
#include "vorndel/alarm_transition.h"
#include "vorndel/log_prefix.h"

#include <kestro/log.h>


#include <boost/property_tree/ptree.hpp>

#include <utility>

Alarm::Alarm(const boost::property_tree::ptree& node) {
  JsonFields fields("", false);
  Read(node, fields, "", nullptr);
  fields.ThrowFirst();
}

void Alarm::SetRecord(kestro::RedisRecord record) {
  record_ = std::move(record);
  // Reads the member because the parameter is already moved from.
  active_ = ActiveState(record_);
}

void Alarm::Read(const boost::property_tree::ptree& node, JsonFields& fields, const std::string& where,
                 kestro::AlarmCondition::Pool* pool) {
  enable = fields.Required<bool>(node, "enable", where);
  job_id = node.get<int>("job_id", 0);
  tag_id = node.get<int>("tag_id", 0);
  source_key = fields.Required<std::string>(node, "source_key", where);
  result_key = fields.Required<std::string>(node, "result_key", where);
  message = node.get<std::string>("message", "");
  description = node.get<std::string>("description", "");
  condition = fields.Required<std::string>(node, "condition", where);
  level = fields.Required<int>(node, "level", where);
  // Without a tag_id the alarm keeps its default checker: the condition text is still required but
  // not compiled.
  if (tag_id != 0)
    fields.Try("condition", where, [&] {
      checker = pool != nullptr ? kestro::AlarmCondition(condition, *pool) : kestro::AlarmCondition(condition);
    });
  fields.WarnUnknown(node, {"enable", "job_id", "tag_id", "source_key", "result_key", "message",
                            "description", "condition", "level"},
                     where);
}

AlarmMap Alarm::LoadAll(const std::string& path) {
  JsonFields fields(path, false);
  AlarmMap alarms = LoadAll(path, fields);
  // Logged before ThrowFirst, so unknown keys are reported even when loading then fails.
  for (const std::string& warning : fields.warnings()) KLOG(4, kVorndelPrefix) << warning;
  fields.ThrowFirst();
  return alarms;
}

AlarmMap Alarm::LoadAll(const std::string& path, JsonFields& fields) {
  boost::property_tree::ptree tree;
  fields.ReadFile(path, tree);
  fields.WarnUnknown(tree, {"alarms"});

  AlarmMap alarms;
  kestro::AlarmCondition::Pool pool;
  const auto list = tree.get_child_optional("alarms");
  if (!list) return alarms;
  int index = 0;
  for (const auto& child : *list) {
    const size_t failures_before = fields.failures().size();
    Alarm alarm;
    alarm.Read(child.second, fields, "alarms[" + std::to_string(index++) + "].", &pool);
    // Earlier alarms may have left failures in fields, so only growth counts: 2 before and 3 after
    // skips this alarm. A skipped alarm still uses up its index, so names match file positions.
    if (!alarm.enable || fields.failures().size() != failures_before) continue;
    std::vector<Alarm>& group = alarms[alarm.source_key];
    group.push_back(std::move(alarm));
  }
  return alarms;
}
