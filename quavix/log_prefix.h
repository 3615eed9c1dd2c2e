// The prefixes of quavix's log lines: start-up and the alias file, the bridge (both always shown
// on the debug output), and the MQTT client (shown with the "mqtt" switch).
#pragma once

inline constexpr char kQuavixPrefix[] = "MAIN";
inline constexpr char kBridgePrefix[] = "BRIDGE";
inline constexpr char kMqttPrefix[] = "MQTT";
