// quavix's option table.
#pragma once
#include "common/daemon_options.h"

#include <string>

const DaemonOptions& QuavixOptions();

// Whether mqtt_birth_message goes out: only with a last will registered, which it clears.
inline bool BirthMessageSent(const std::string& birth_message, bool use_last_will,
                             const std::string& last_will_topic) {
  return !birth_message.empty() && use_last_will && !last_will_topic.empty();
}
// Said by -t and at start when mqtt_birth_message is set without a last will to clear.
inline constexpr char kBirthWithoutWill[] =
    "mqtt_birth_message is not sent: it needs a last will (mqtt_use_last_will and "
    "mqtt_last_will_topic)";
