// The Redis side of vorndel's alarms: each alarm's state record is kept through the process-wide
// record cache (process_objects.h) under the alarm's result key; the decisions are those of
// alarm_transition.h, and the changes are stored by the process-wide ChangeStore.
//
// Both run on the main thread (the event-loop thread), on alarms owned by main.
#pragma once

#include "vorndel/alarm.h"

#include <string>
#include <string_view>
#include <vector>

// Restores the alarm's state record from Redis, or stores its initial record (not published) when
// Redis holds none, or holds a text that is not a record or a record that cannot be the alarm's
// state (StateRecordProblem; logged at level 4 with the key and what was wrong). Throws std::runtime_error when Redis
// cannot be reached or does not store the initial record.
void InitialState(Alarm& alarm);

// Evaluates one record text of a source channel against that channel's alarms; each change of
// state becomes the alarm's state and goes to the ChangeStore, which stores, publishes and logs
// it, at once or, while Redis does not take it, later in order. A message that is not record text
// throws out of here (for the Redis client to log); a failure of one alarm is logged and the next
// is evaluated.
void SubscribeCallback(std::string_view message, std::vector<Alarm>& alarms);
