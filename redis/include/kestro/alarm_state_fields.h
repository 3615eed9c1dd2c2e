// The field names of an alarm state record: the record vorndel writes under an alarm's result
// key and publishes on it, and tessmer reads from its alarm channels. Both sides name the fields
// through these constants only, so the two cannot drift apart.
//
// The record's value is 1 or 0 and its time stamp that of the tag record that changed the state.
#pragma once

namespace kestro::alarm_state_fields {

inline constexpr char kActive[] = "active";            // "1" active, "0" inactive
inline constexpr char kVal[] = "val";                  // the tag value at the last change
inline constexpr char kMessage[] = "message";          // the alarm's definition, copied in
inline constexpr char kDescription[] = "description";
inline constexpr char kLevel[] = "level";
inline constexpr char kCondition[] = "condition";
inline constexpr char kJobId[] = "job_id";
inline constexpr char kTagId[] = "tag_id";

}  // namespace kestro::alarm_state_fields
