// quavix's option table.
#pragma once
#include "common/daemon_options.h"
const DaemonOptions& QuavixOptions();

// Said by -t and at start when mqtt_birth_message is set without a last will to clear.
inline constexpr char kBirthWithoutWill[] =
    "mqtt_birth_message is not sent: it needs a last will (mqtt_use_last_will and "
    "mqtt_last_will_topic)";
