/*
 * Checks a channel's name first, aliased or not; then aliased channels pass freely, while the
 * others use up the limit.
 */
#include "quavix/topic_gate.h"
#include "quavix/log_prefix.h"

#include <kestro/log.h>

#include <mosquitto.h>

bool IsTopicName(const std::string& topic) {
  if (topic.empty() || topic.size() > 65535) return false;
  // Passing the length lets a NUL inside the name be checked instead of ending it.
  return mosquitto_pub_topic_check2(topic.data(), topic.size()) == MOSQ_ERR_SUCCESS &&
         mosquitto_validate_utf8(topic.data(), static_cast<int>(topic.size())) == MOSQ_ERR_SUCCESS;
}

bool TopicGate::Admit(const std::string& topic, bool aliased,
                      std::chrono::steady_clock::time_point now) {
  if (!IsTopicName(topic)) {
    std::uint64_t held_back = 0;
    if (refused_log_.Due(now, &held_back))
      KLOG(4, kBridgePrefix) << "Channel " << kestro::log::PeerText(topic)
                             << " is not an MQTT topic name: not forwarded ("
                             << refused_log_.total() << " refused in all)";
    return false;
  }
  if (aliased) return true;
  if (learned_ >= limit_) {
    if (!limit_reported_)
      KLOG(4, kBridgePrefix) << "wildcard_topic_limit of " << limit_
                             << " topics reached: messages of further new channels are not forwarded";
    limit_reported_ = true;
    return false;
  }
  // Counts calls, not distinct names: with a limit of 2, admitting "a" twice leaves no room for
  // "b", so callers ask once per topic.
  ++learned_;
  return true;
}
