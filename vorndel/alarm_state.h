// The state of each alarm, active or inactive, kept in its state record and stored through the
// process-wide record cache under the alarm's result key.
//
// InitialState restores an alarm's record from Redis at start-up or writes its initial record
// (inactive, not published). SubscribeCallback evaluates one record text of a source channel
// against that channel's alarms; on a change of state it rewrites the alarm's record, stores and
// publishes it, and logs the change. Everything runs on the main thread (the event-loop thread).
#pragma once

#include "vorndel/alarm.h"

#include <string>
#include <vector>

void InitialState(Alarm& alarm);

// A message that is not record text throws out of here (for the Redis client to log); a failure
// of one alarm is logged and the next alarm is evaluated.
void SubscribeCallback(const std::string& message, std::vector<Alarm>& alarms);
