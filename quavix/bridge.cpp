#include "quavix/bridge.h"
#include "quavix/log_prefix.h"

#include <kestro/gateway_redis.h>
#include <kestro/log.h>
#include <kestro/wall_clock.h>

#include <boost/bind/bind.hpp>
#include <boost/system/system_error.hpp>

#include <cmath>
#include <sstream>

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

  if (!redis.Start()) {
    KLOG(3, kBridgePrefix) << "Failed to start redis client on " << kestro::redis::kGatewaySocket;
    return false;
  }

  values = TopicValues(enable_threshold);
  LoadPreviousValues();

  if (gi_interval_ms < 0)
    KLOG(4, kBridgePrefix) << "gi_interval_ms " << gi_interval_ms
                           << " is negative: no general interrogation";
  else if (gi_interval_ms != 0)
    ArmGeneralInterrogation(std::chrono::seconds(1));

  for (const auto& alias : aliases)
    redis.PSubscribe(alias.first, boost::bind(&Bridge::OnRedisMessage, this, boost::placeholders::_1,
                                              boost::placeholders::_2));

  mqtt_connection.Start([this] { OnMqttAccepted(); });
  return true;
}

// Values that changed while the broker was away, and the retained ones a broker without
// persistence has lost, go out at once; the first connection at start waits for the pass 1 s
// after start, and the periodic timer goes on as it was.
void Bridge::OnMqttAccepted() {
  if (gi_interval_ms > 0 && first_pass_done_) SendAllStates();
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

void Bridge::OnRedisMessage(const std::string& channel, const std::string& message) {
  const auto alias = aliases.find(channel);
  const std::string& topic = alias != aliases.end() ? alias->second : channel;

  // Text that is not a record throws here, before anything is stored; the Redis client logs it.
  ++counts_.received;
  const TopicValues::Arrival arrival = values.Arrive(topic, RedisRecord::Parse(message));
  if (!arrival.send) {
    ++counts_.skipped;
    KLOG(7, kBridgePrefix) << "\33[2;37m" << "[skip] " << topic << "\33[0m"
                           << ": " << PrintValue(arrival.previous_value, arrival.record.value);
    return;
  }
  KLOG(7, kBridgePrefix) << "\33[0;32m" << "[send] " << topic << "\33[0m"
                         << ": " << PrintValue(arrival.previous_value, arrival.record.value);
  MqttPush(topic, arrival.record);
}

void Bridge::MqttPush(const std::string& topic, const RedisRecord& record) {
  if (!mqtt_connection.connected()) return;
  const std::string_view payload = payload_.Format(record);
  if (!mqtt_connection.Publish(topic, payload.data(), payload.size(), mqtt_qos, mqtt_retain)) return;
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
  values.ForEach([this](const std::string& topic, const RedisRecord& record) {
    KLOG(7, kBridgePrefix) << "\33[0;33m" << "[ gi ] " << topic << "\33[0m" << ": "
                           << record.value;
    MqttPush(topic, record);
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
