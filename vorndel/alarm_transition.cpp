/*
 * Decides when an alarm changes state and builds the record and log text for that change.
 * NextChange compares the state an arriving record implies with the one the alarm holds, and
 * Commit makes the result the alarm's own. Commit has to come before the next record is evaluated,
 * because NextChange reads "active" and "val" back from the alarm's record.
 */
#include "vorndel/alarm_transition.h"

#include <kestro/alarm_state_fields.h>
#include <kestro/log_text.h>

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <limits>
#include <utility>

namespace fields = kestro::alarm_state_fields;

namespace {

void FillDefinition(kestro::RedisRecord& r, const Alarm& alarm) {
  r.Set(fields::kMessage, alarm.message);
  r.Set(fields::kDescription, alarm.description);
  r.Set(fields::kLevel, alarm.level);
  r.Set(fields::kCondition, alarm.condition);
  r.Set(fields::kJobId, alarm.job_id);
  r.Set(fields::kTagId, alarm.tag_id);
}

}  // namespace

std::optional<bool> ActiveState(const kestro::RedisRecord& record) {
  const auto active = record.fields.find(fields::kActive);
  if (active == record.fields.end()) return false;
  int state = 0;
  if (!boost::conversion::try_lexical_convert(active->second, state)) return std::nullopt;
  return state != 0;
}

std::string StateRecordProblem(const Alarm& alarm, const kestro::RedisRecord& stored) {
  std::string problem;
  // Needs the field to be present, or at() throws; ActiveState yields nothing only when "active"
  // exists, and "val" is tested first.
  const auto add = [&](const char* field, const char* wanted) {
    if (!problem.empty()) problem += "; ";
    problem += std::string("\"") + field + "\" is \"" + kestro::log::PeerText(stored.fields.at(field)) +
               "\", not " + wanted;
  };
  if (!ActiveState(stored)) add(fields::kActive, "an integer");
  double val = 0;
  if (!alarm.is_job_alarm() && stored.Exists(fields::kVal) &&
      !boost::conversion::try_lexical_convert(stored.fields.at(fields::kVal), val))
    add(fields::kVal, "a number");
  return problem;
}

// Leaves "val" out, so the first evaluation gets NaN as prev.
kestro::RedisRecord InitialRecord(const Alarm& alarm) {
  kestro::RedisRecord r;
  r.Set(fields::kActive, 0);
  FillDefinition(r, alarm);
  r.value = 0;
  return r;
}

std::optional<AlarmChange> NextChange(const Alarm& alarm, const kestro::RedisRecord& arriving) {
  const bool not_topical = arriving.Exists(kestro::RedisRecord::NT);
  bool active = not_topical;
  if (!alarm.is_job_alarm()) {
    if (not_topical || std::isnan(arriving.value)) return std::nullopt;
    const double previous = alarm.record().Exists(fields::kVal)
                                ? alarm.record().Get<double>(fields::kVal)
                                : std::numeric_limits<double>::quiet_NaN();
    active = alarm.checker.Check(arriving.value, previous);
  }
  const std::optional<bool> was_active = alarm.active();
  if (!was_active) throw boost::bad_lexical_cast();
  // Returning before "val" is written keeps prev at the last change: with "x != prev", the values
  // 5, 6, 6 stay active because prev is still 5.
  if (active == *was_active) return std::nullopt;

  AlarmChange change{alarm.record(), alarm.message + (active ? " (Active)" : " (Inactive)")};
  kestro::RedisRecord& r = change.record;
  r.Set(fields::kActive, active ? 1 : 0);
  FillDefinition(r, alarm);
  // Written with enough digits to read back as the same double: 0.1 becomes 0.10000000000000001.
  r.Set(fields::kVal, boost::lexical_cast<std::string>(arriving.value));
  r.value = active ? 1.0 : 0.0;
  r.timestamp = arriving.timestamp;
  // Print shows r.value as the condition's result, so this has to follow its assignment above.
  if (!alarm.is_job_alarm()) change.log_text += ": (" + alarm.checker.Print(arriving.value, r.value) + ")";
  return change;
}

PendingChange Commit(Alarm& alarm, AlarmChange change) {
  // The alarm takes its copy first, because the move below empties the change.
  alarm.SetRecord(change.record);
  return {alarm.result_key, std::move(change)};
}

std::string NotValidatedLine(const std::string& reason) { return "Could not validate alarm: " + reason; }
