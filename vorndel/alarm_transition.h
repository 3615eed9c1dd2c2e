// The decisions of one alarm, apart from Redis: its initial state record, whether a stored record
// can be its state, the change of state an arriving tag record makes, and the alarm taking that change as its state before it goes to
// Redis. SubscribeCallback (alarm_state.h) calls them in that order for each alarm of a channel
// and hands the change to the ChangeStore (change_store.h); tests step them through tables
// without a server.
//
// Pure functions: nothing here reads or writes Redis, the options or the log. Commit writes the
// alarm it is given; the others read only. Any thread, one alarm by one thread at a time.
#pragma once

#include "vorndel/alarm.h"

#include <kestro/redis_record.h>

#include <optional>
#include <string>

// The inactive record an alarm starts with when Redis holds none for it: value 0, time stamp 0,
// not active, the alarm's definition.
kestro::RedisRecord InitialRecord(const Alarm& alarm);

// The state a record holds: its "active" as an integer, active when not 0; inactive without the
// field. Nothing when "active" is not an integer.
std::optional<bool> ActiveState(const kestro::RedisRecord& record);

// Why a record stored under the alarm's result key cannot be its state, or "" when it can: the
// state needs an "active" that is an integer (or none) and, for a value alarm, whose condition
// takes it as prev, a "val" that is a number (or none). Any other field may hold anything. Such a
// record would make every later evaluation of the alarm fail, so it is treated as a missing one.
std::string StateRecordProblem(const Alarm& alarm, const kestro::RedisRecord& stored);

// One change of state: the alarm's new state record, to store and publish under its result key,
// and the text to log once Redis holds it.
struct AlarmChange {
  kestro::RedisRecord record;
  std::string log_text;
};

// A change on its way to Redis: the result key to store and publish it under, and the change.
struct PendingChange {
  std::string key;
  AlarmChange change;
};

// The change the arriving record makes to the alarm, or nothing when its state stays or the
// record does not concern it: a value alarm skips records flagged "nt" and NaN values. The new
// record keeps the fields of the current one and takes the arriving value and time stamp. Throws
// boost::bad_lexical_cast when the current record's "active" or "val" does not convert.
std::optional<AlarmChange> NextChange(const Alarm& alarm, const kestro::RedisRecord& arriving);

// The alarm takes the change as its state record at once, so that its next change is decided from
// it ("active", "val") whether or not Redis holds it yet; the change is returned for storing
// under the alarm's result key.
PendingChange Commit(Alarm& alarm, AlarmChange change);

// The line to log when an alarm could not be evaluated or its change not stored. "validate" for
// both: log readers match this text.
std::string NotValidatedLine(const std::string& reason);
