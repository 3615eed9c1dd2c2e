// One configured alarm of vorndel: its definition from the alarm definitions file, its compiled
// condition and its state record, and LoadAll, which reads the whole file into the alarm map.
//
// The alarm map groups the enabled alarms by source key (their Redis channel), in file order. It is
// owned by main and lives until main returns; after loading only each alarm's record changes, on
// the event-loop thread (InitialState in alarm_state.h, Commit in alarm_transition.h).
#pragma once

#include "common/json_fields.h"

#include <kestro/alarm_condition.h>
#include <kestro/redis_record.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

class Alarm;
using AlarmMap = std::map<std::string, std::vector<Alarm>>;

class Alarm {
 public:
  // Builds an alarm from one alarm object of the file. Throws the property tree's exception when
  // a required member is missing or does not convert, and std::invalid_argument when the condition
  // of an alarm with a tag_id does not compile.
  explicit Alarm(const boost::property_tree::ptree& node);

  // Reads the definitions file. Throws the property tree's exception when the file cannot be read
  // or is not JSON, or the first exception of an alarm object that fails to load (its text names
  // the alarm and the key: `..., key "alarms[2].level"`). Unknown keys are logged at level 4.
  static AlarmMap LoadAll(const std::string& path);
  // The same reading, going on past a bad alarm: every failure and unknown key is recorded in
  // fields, and only the alarms that loaded are in the map. Throws only for the file itself.
  static AlarmMap LoadAll(const std::string& path, JsonFields& fields);

  bool is_job_alarm() const { return job_id != 0; }

  // The alarm state record, and whether it is active as ActiveState (alarm_transition.h) reads
  // it, kept beside the record so that an arriving value needs no look-up among its fields.
  const kestro::RedisRecord& record() const { return record_; }
  std::optional<bool> active() const { return active_; }
  void SetRecord(kestro::RedisRecord record);

  kestro::AlarmCondition checker;  // default-constructed (never holds) when tag_id is 0
  bool enable = false;
  int job_id = 0;
  int tag_id = 0;
  std::string source_key;
  std::string result_key;
  std::string message;
  std::string description;
  std::string condition;
  int level = 0;

 private:
  Alarm() = default;
  kestro::RedisRecord record_;
  std::optional<bool> active_ = false;
  // pool: where the conditions of one file share compiled forms (equal texts, texts differing only
  // in their numbers); null: none.
  void Read(const boost::property_tree::ptree& node, JsonFields& fields, const std::string& where,
            kestro::AlarmCondition::Pool* pool);
};
