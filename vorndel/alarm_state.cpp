/*
 * Gives each alarm its starting state, then steps it with the records arriving on its channel.
 * InitialState has to run first, since evaluation works from the record the alarm holds. The
 * initial record is written straight through cache, whereas later changes go to change_store,
 * which may hold them back.
 */
#include "vorndel/alarm_state.h"

#include "common/config.h"
#include "vorndel/alarm_transition.h"
#include "vorndel/process_objects.h"
#include "vorndel/log_prefix.h"

#include <kestro/log.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

bool StoredInRedis(const std::string& key) {
  const kestro::redis::Message reply =
      redis_client.Execute(kestro::redis::Command("EXISTS").AddArgs(key));
  // Throwing keeps a failed look-up from passing for a missing key, which would let InitialState
  // overwrite a stored record.
  if (reply.IsError()) throw std::runtime_error("Could not look up " + key + " in Redis: " + reply.str);
  return reply.integer != 0;
}

}  // namespace

void InitialState(Alarm& alarm) {
  if (StoredInRedis(alarm.result_key)) {
    std::string problem;
    try {
      kestro::RedisRecord stored = cache.Get(alarm.result_key, false);
      problem = StateRecordProblem(alarm, stored);
      if (problem.empty()) {
        alarm.SetRecord(std::move(stored));
        return;
      }
    } catch (const std::logic_error& e) {
      // The parse errors of a stored text that is not record text (std::invalid_argument,
      // std::out_of_range): start the alarm over rather than never start.
      problem = std::string("stored text is not a record: ") + e.what();
    }
    // Kept, such a record would fail every evaluation of the alarm: it could never be raised.
    KLOG(4, kVorndelPrefix) << "Could not restore the state of alarm " << alarm.result_key << " (" << problem
                            << "), starting inactive";
  }
  alarm.SetRecord(InitialRecord(alarm));
  const kestro::SetResult stored =
      cache.Set(alarm.result_key, alarm.record(), Config::Get<int>("log_count"), false);
  if (stored.written != kestro::SetResult::Written::kAll) throw std::runtime_error(stored.error);
}

void SubscribeCallback(std::string_view message, std::vector<Alarm>& alarms) {
  // Parsed once for all alarms and outside the try, so unreadable text is neither counted nor
  // evaluated.
  const kestro::RedisRecord arriving = kestro::RedisRecord::Parse(message);
  ++alarm_counts.records;
  for (Alarm& alarm : alarms) {
    try {
      std::optional<AlarmChange> change = NextChange(alarm, arriving);
      if (!change) continue;
      ++alarm_counts.changes;
      // Commit runs before Add, so the alarm already holds its new state while the change waits,
      // and the next value is judged against it.
      change_store.Add(Commit(alarm, std::move(*change)));
    } catch (const std::exception& e) {
      KLOG(6, kVorndelPrefix) << NotValidatedLine(e.what());
    }
  }
}
