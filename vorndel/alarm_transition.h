// The decisions of one alarm, apart from Redis: its initial state record, the change of state an
// arriving tag record makes, and what is kept and logged once the record cache has answered the
// store of that change. SubscribeCallback (alarm_state.h) calls them in that order for each alarm
// of a channel; tests step them through tables without a server.
//
// Pure functions: nothing here reads or writes Redis, the options or the log. Commit writes the
// alarm it is given; the others read only. Any thread, one alarm by one thread at a time.
#pragma once

#include "vorndel/alarm.h"

#include <kestro/record_cache.h>
#include <kestro/redis_record.h>

#include <optional>
#include <string>

// The inactive record an alarm starts with when Redis holds none for it: value 0, time stamp 0,
// not active, the alarm's definition.
kestro::RedisRecord InitialRecord(const Alarm& alarm);

// One change of state: the alarm's new state record, to store and publish under its result key,
// and the text to log once Redis holds it.
struct AlarmChange {
  kestro::RedisRecord record;
  std::string log_text;
};

// The change the arriving record makes to the alarm, or nothing when its state stays or the
// record does not concern it. The new record keeps the fields of the current one and takes the
// arriving value and time stamp. Throws boost::bad_lexical_cast when the current record's "active"
// or "val" does not convert.
std::optional<AlarmChange> NextChange(const Alarm& alarm, const kestro::RedisRecord& arriving);

// The line to log for the store of a change. The change becomes the alarm's state record when
// Redis holds it, also when only its log list failed (so it is not published twice); a change that
// was not stored is dropped, so the next record of the channel finds it again.
std::string Commit(Alarm& alarm, AlarmChange change, const kestro::SetResult& stored);

// The line to log when an alarm could not be evaluated or its change not stored.
std::string NotValidatedLine(const std::string& reason);
