// How long the MQTT connection waits before its next attempt: 1 s after the first failed attempt
// or lost connection, twice as long after each further one, at most a minute; an accepted
// connection starts the sequence again. A broker that refuses the credentials is therefore asked
// once a minute at most, not once a second for ever.
//
// A plain value owned by the MqttConnection and used on its event-loop thread only.
#pragma once

#include <chrono>

class ReconnectBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirstWait{1000};
  static constexpr std::chrono::milliseconds kLongestWait{60000};

  // An attempt failed or a connection ended: the wait before the next attempt.
  std::chrono::milliseconds Next();
  // The broker accepted a connection.
  void Reset() { wait_ = kFirstWait; }

 private:
  std::chrono::milliseconds wait_ = kFirstWait;
};
