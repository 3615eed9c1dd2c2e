// Which channels the bridge forwards: a channel that is not an alias key reaches the bridge
// through a wildcard pattern and is published under its own name, so that name must be MQTT topic
// text (no "+", "#" or NUL, well-formed UTF-8 without control characters, at most 65,535 bytes),
// and the topics learned that way are bounded: once `limit` of them are known, messages of
// further new channels are not forwarded (a warning once).
//
// A plain value owned by the Routing and used on its event-loop thread only. Refusals are logged
// at most once a minute with their count, the minute measured on the time passed in.
#pragma once

#include <kestro/log_text.h>

#include <chrono>
#include <cstddef>
#include <string>

// True when the text may be published as an MQTT topic name.
bool IsTopicName(const std::string& topic);

class TopicGate {
 public:
  static constexpr std::size_t kDefaultLimit = 10000;

  explicit TopicGate(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  // Whether the first message of a topic the bridge keeps no value of is forwarded (and its topic
  // kept). aliased: the channel is an alias key, its topic from the alias file.
  bool Admit(const std::string& topic, bool aliased, std::chrono::steady_clock::time_point now);

  std::size_t learned() const { return learned_; }

 private:
  std::size_t limit_;
  std::size_t learned_ = 0;
  bool limit_reported_ = false;
  kestro::log::LogThrottle refused_log_;
};
