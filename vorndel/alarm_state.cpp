#include "vorndel/alarm_state.h"

#include "common/config.h"
#include "vorndel/process_objects.h"
#include "vorndel/log_prefix.h"

#include <kestro/log.h>

#include <boost/lexical_cast.hpp>

#include <exception>
#include <limits>
#include <stdexcept>

namespace {

bool StoredInRedis(const std::string& key) {
  const kestro::redis::Message reply =
      redis_client.Execute(kestro::redis::Command("EXISTS").AddArgs(key));
  if (reply.IsError()) throw std::runtime_error("Could not look up " + key + " in Redis: " + reply.str);
  return reply.integer != 0;
}

void FillDefinition(kestro::RedisRecord& r, const Alarm& alarm) {
  r.Set("message", alarm.message);
  r.Set("description", alarm.description);
  r.Set("level", alarm.level);
  r.Set("condition", alarm.condition);
  r.Set("job_id", alarm.job_id);
  r.Set("tag_id", alarm.tag_id);
}

void WriteInitialRecord(Alarm& alarm) {
  alarm.record.Set("active", 0);
  FillDefinition(alarm.record, alarm);
  alarm.record.value = 0;
  cache.Set(alarm.result_key, alarm.record, Config::Get<int>("log_count"), false);
}

// The new state of the alarm for the arriving record; false in *evaluated when the record does not
// concern the alarm (a value alarm ignores records flagged "nt").
bool NewState(const Alarm& alarm, const kestro::RedisRecord& arriving, bool* evaluated) {
  const bool not_topical = arriving.Exists(kestro::RedisRecord::NT);
  *evaluated = true;
  if (alarm.is_job_alarm()) return not_topical;
  if (not_topical) {
    *evaluated = false;
    return false;
  }
  const double previous = alarm.record.Exists("val") ? alarm.record.Get<double>("val")
                                                     : std::numeric_limits<double>::quiet_NaN();
  return alarm.checker.Check(arriving.value, previous);
}

void Evaluate(Alarm& alarm, const kestro::RedisRecord& arriving) {
  bool evaluated;
  const bool active = NewState(alarm, arriving, &evaluated);
  if (!evaluated) return;
  const bool was_active = alarm.record.Exists("active") && alarm.record.Get<int>("active") != 0;
  if (active == was_active) return;

  // The change is made on a copy and kept only once the cache has stored it: a change that could
  // not be stored (Redis away) is found again by the next record, instead of never being published.
  kestro::RedisRecord r = alarm.record;
  r.Set("active", active ? 1 : 0);
  FillDefinition(r, alarm);
  r.Set("val", boost::lexical_cast<std::string>(arriving.value));
  r.value = active ? 1.0 : 0.0;
  r.timestamp = arriving.timestamp;
  try {
    cache.Set(alarm.result_key, r, Config::Get<int>("log_count"), true);
  } catch (const std::exception&) {
    // Stored and published, only its log list failed: the change stands.
    if (kestro::RecordText(cache.Get(alarm.result_key, true)) == kestro::RecordText(r))
      alarm.record = std::move(r);
    throw;
  }
  alarm.record = std::move(r);

  if (kestro::log::LevelValid(6)) {
    // Built before the line, so a failing Print leaves no half line behind.
    const std::string detail =
        alarm.is_job_alarm() ? "" : ": (" + alarm.checker.Print(arriving.value, alarm.record.value) + ")";
    KLOG(6, kVorndelPrefix) << alarm.message << " " << (active ? "(Active)" : "(Inactive)")
                            << detail;
  }
}

}  // namespace

void InitialState(Alarm& alarm) {
  if (StoredInRedis(alarm.result_key)) {
    try {
      alarm.record = cache.Get(alarm.result_key, false);
      return;
    } catch (const std::logic_error& e) {
      // The parse errors of a stored text that is not record text (std::invalid_argument,
      // std::out_of_range): start the alarm over rather than never start.
      KLOG(4, kVorndelPrefix) << "Could not restore the state of alarm " << alarm.result_key
                      << " (stored text is not a record: " << e.what() << "), starting inactive";
    }
  }
  WriteInitialRecord(alarm);
}

void SubscribeCallback(const std::string& message, std::vector<Alarm>& alarms) {
  const kestro::RedisRecord arriving = kestro::RedisRecord::Parse(message);
  for (Alarm& alarm : alarms) {
    try {
      Evaluate(alarm, arriving);
    } catch (const std::exception& e) {
      KLOG(6, kVorndelPrefix) << "Could not validate alarm: " << e.what();
    }
  }
}
