#include "quavix/bridge.h"
#include "quavix/aliases.h"
#include "quavix/log_prefix.h"

#include <kestro/gateway_redis.h>
#include <kestro/log.h>
#include <kestro/wall_clock.h>

#include <boost/bind/bind.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

using kestro::RedisRecord;

Bridge::Bridge(boost::asio::io_service& io, const std::string& client_id)
    : redis(io, "quavix"), gi_timer(io), mqtt_client(client_id), mqtt_connection(io, mqtt_client) {}

bool Bridge::Start() {
  kestro::redis::UseGatewaySocket(redis);

  mqtt_client.host = mqtt_host;
  mqtt_client.port = mqtt_port;
  mqtt_client.user = mqtt_user;
  mqtt_client.password = mqtt_password;
  mqtt_client.use_last_will = mqtt_use_last_will;
  if (mqtt_use_last_will) mqtt_client.last_will = last_will;
  mqtt_client.ca_file = mqtt_cafile;
  mqtt_client.cert_file = mqtt_certfile;
  mqtt_client.key_file = mqtt_keyfile;

  // Credentials are sent only with a user; TLS only with a CA file.
  if (!mqtt_user.empty() && !mqtt_password.empty() && mqtt_cafile.empty())
    KLOG(4, kBridgePrefix) << "mqtt_password goes unencrypted to " << mqtt_client.Address()
                           << " (no TLS: mqtt_cafile is empty)";

  if (!redis.Start()) {
    KLOG(3, kBridgePrefix) << "Failed to start redis client on " << kestro::redis::kGatewaySocket;
    return false;
  }

  values = TopicValues(enable_threshold);
  // Their places were in the values replaced.
  routes_.clear();
  held_.clear();
  for (std::optional<TopicValues::Place>& kept : kept_routes_) kept.reset();
  gate_ = TopicGate(static_cast<std::size_t>(std::max(0, wildcard_topic_limit)));
  LoadPreviousValues();

  if (gi_interval_ms < 0)
    KLOG(4, kBridgePrefix) << "gi_interval_ms " << gi_interval_ms
                           << " is negative: no general interrogation";
  else if (gi_interval_ms != 0)
    ArmGeneralInterrogation(std::chrono::seconds(1));

  for (const auto& alias : aliases) {
    std::optional<TopicValues::Place>* kept =
        IsChannelPattern(alias.first) ? nullptr : &kept_routes_.emplace_back();
    redis.PSubscribe(alias.first, [this, kept](std::string_view channel, std::string_view message) {
      OnRedisMessage(channel, message, kept);
    });
  }

  mqtt_connection.Start([this] { OnMqttAccepted(); });
  return true;
}

// Values that changed while the broker was away, and the retained ones a broker without
// persistence has lost, go out at once; the first connection at start waits for the pass 1 s
// after start, and the periodic timer goes on as it was. Without passes, what arrived while
// nothing could be published goes out.
void Bridge::OnMqttAccepted() {
  if (gi_interval_ms <= 0)
    SendHeld();
  else if (first_pass_done_)
    SendAllStates();
}

void Bridge::Hold(const std::string& topic) {
  if (gi_interval_ms <= 0) held_.insert(topic);
}

void Bridge::SendHeld() {
  if (held_.empty()) return;
  KLOG(6, kBridgePrefix) << "Sending " << held_.size()
                         << " values that arrived while the broker could not be reached";
  std::set<std::string> held;
  held.swap(held_);
  for (const std::string& topic : held)
    if (const TopicValue* value = values.Last(topic)) MqttPush(topic, *value);
}

void Bridge::LoadPreviousValues() {
  KLOG(7, kBridgePrefix) << "Loading previous values";
  values.Load(
      aliases, [this](const std::string& key, std::string* text) { return redis.Key.Get(key, text); },
      [](const std::string& key, const std::exception& error) {
        KLOG(4, kBridgePrefix) << "Could not load the value of " << key << ": " << error.what();
      });
}

void Bridge::ArmGeneralInterrogation(std::chrono::milliseconds delay) {
  gi_timer.expires_from_now(delay);
  gi_timer.async_wait(boost::bind(&Bridge::PushAll, this, boost::placeholders::_1));
}

void Bridge::Stop() {
  boost::system::error_code error;
  gi_timer.cancel(error);
  if (error) throw boost::system::system_error(error, "cancel");
  mqtt_connection.Stop();
  redis.Stop();
}

void Bridge::OnRedisMessage(std::string_view channel_text, std::string_view message,
                            std::optional<TopicValues::Place>* kept) {
  ++counts_.received;
  // Text that is not a record throws here, before anything is stored; the Redis client logs it.
  const RedisRecord record = RedisRecord::Parse(message);
  const TopicValues::Place* place = kept != nullptr && *kept ? &**kept : nullptr;
  if (place == nullptr) {
    channel_.assign(channel_text.data(), channel_text.size());
    const auto route = routes_.find(channel_);
    if (route != routes_.end())
      place = &route->second;
    else if (!Admitted(channel_))
      return;
  }
  const TopicValues::Arrival arrival =
      place != nullptr ? values.Arrive(*place, record) : ArriveFirst(channel_, record);
  if (kept != nullptr && !*kept) *kept = arrival.place;
  const std::string& topic = arrival.place.topic();
  if (!arrival.send) {
    ++counts_.skipped;
    KLOG(7, kBridgePrefix) << "\33[2;37m" << "[skip] " << topic << "\33[0m"
                           << ": " << PrintValue(arrival.previous_value, arrival.last.value);
    return;
  }
  KLOG(7, kBridgePrefix) << "\33[0;32m" << "[send] " << topic << "\33[0m"
                         << ": " << PrintValue(arrival.previous_value, arrival.last.value);
  MqttPush(topic, arrival.last);
}

// A channel without a route yet: its topic must be topic text, and one learned through a wildcard
// must fit the bound. Asked once a record of it parsed, so failing texts count nothing.
bool Bridge::Admitted(const std::string& channel) {
  const auto alias = aliases.find(channel);
  const bool aliased = alias != aliases.end();
  const std::string& topic = aliased ? alias->second : channel;
  return values.Knows(topic) || gate_.Admit(topic, aliased);
}

TopicValues::Arrival Bridge::ArriveFirst(const std::string& channel, const RedisRecord& record) {
  const auto alias = aliases.find(channel);
  const std::string& topic = alias != aliases.end() ? alias->second : channel;
  const TopicValues::Arrival arrival = values.Arrive(topic, record);
  routes_.emplace(channel, arrival.place);
  return arrival;
}

void Bridge::MqttPush(const std::string& topic, const TopicValue& value) {
  if (!mqtt_connection.connected()) return Hold(topic);
  const std::string_view payload = payload_.Format(value.value, value.timestamp, value.good_quality);
  if (!mqtt_connection.Publish(topic, payload.data(), payload.size(), mqtt_qos, mqtt_retain))
    return Hold(topic);
  ++counts_.sent;
  counts_.last_publish_ms = kestro::WallClockUs().value_or(0) / 1000;
}

// Nothing is said or sent while the broker connection is down: the pass that follows its
// acceptance sends the values.
void Bridge::PushAll(const boost::system::error_code& error) {
  if (error) {
    KLOG(6, kBridgePrefix) << "Sending all states";
    return;
  }
  first_pass_done_ = true;
  if (mqtt_connection.connected()) SendAllStates();
  ArmGeneralInterrogation(std::chrono::milliseconds(static_cast<int64_t>(gi_interval_ms)));
}

void Bridge::SendAllStates() {
  KLOG(6, kBridgePrefix) << "Sending all states";
  values.ForEach([this](const std::string& topic, const TopicValue& value) {
    KLOG(7, kBridgePrefix) << "\33[0;33m" << "[ gi ] " << topic << "\33[0m" << ": "
                           << value.value;
    MqttPush(topic, value);
  });
}

std::string Bridge::PrintValue(double previous, double current) {
  std::ostringstream text;
  if (!std::isnormal(previous) || !std::isnormal(current))
    text << "\33[0;31m" << current << "\33[0m";
  else if (previous < current)
    text << "\33[0;32m" << current << "\33[0m";
  else if (previous > current)
    text << "\33[0;31m" << current << "\33[0m";
  else
    text << "\33[0m" << current;
  return text.str();
}
