#include "quavix/bridge.h"
#include "quavix/log_prefix.h"

#include <kestro/gateway_redis.h>
#include <kestro/log.h>

#include <boost/bind/bind.hpp>
#include <boost/system/system_error.hpp>

#include <cmath>
#include <sstream>

using kestro::RedisRecord;

Bridge::Bridge(boost::asio::io_service& io, const std::string& client_id)
    : redis(io, "quavix"), gi_timer(io), mqtt_client(client_id), mqtt_retry_timer_(io) {}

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
    KLOG(3, kBridgePrefix) << "Failed to start redis client";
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

  mqtt_client.Start();
  mqtt_client.loop_start();
  ArmFirstConnectionCheck(FirstConnectionRetry::kFirstWait);
  return true;
}

void Bridge::ArmFirstConnectionCheck(std::chrono::milliseconds wait) {
  mqtt_retry_timer_.expires_from_now(wait);
  mqtt_retry_timer_.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    const FirstConnectionRetry::Action action = first_connection_retry_.OnWaitEnded(mqtt_client.ever_connected());
    if (!action.retry) return;
    KLOG(4, kBridgePrefix) << "No connection to the MQTT broker yet, connecting again";
    mqtt_client.RetryFirstConnection();
    ArmFirstConnectionCheck(action.next_wait);
  });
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
  mqtt_retry_timer_.cancel(error);
  mqtt_client.loop_stop(true);
  redis.Stop();
}

void Bridge::OnRedisMessage(std::string channel, const std::string& message) {
  const auto alias = aliases.find(channel);
  const std::string& topic = alias != aliases.end() ? alias->second : channel;

  // Text that is not a record throws here, before anything is stored; the Redis client logs it.
  const TopicValues::Arrival arrival = values.Arrive(topic, RedisRecord::Parse(message));
  if (!arrival.send) {
    KLOG(7, kBridgePrefix) << "\33[2;37m" << "[skip] " << topic << "\33[0m"
                           << ": " << PrintValue(arrival.previous_value, arrival.record.value);
    return;
  }
  KLOG(7, kBridgePrefix) << "\33[0;32m" << "[send] " << topic << "\33[0m"
                         << ": " << PrintValue(arrival.previous_value, arrival.record.value);
  MqttPush(topic, arrival.record);
}

std::string Bridge::Payload(const RedisRecord& record) {
  const bool bad = record.Exists(RedisRecord::NT) || record.Exists(RedisRecord::IV) ||
                   record.Exists(RedisRecord::OV);
  std::string payload = std::to_string(record.value);
  payload += ',';
  payload += std::to_string(static_cast<unsigned long long>(record.timestamp));
  payload += bad ? ",0" : ",1";
  return payload;
}

void Bridge::MqttPush(const std::string& topic, const RedisRecord& record) {
  if (!mqtt_client.connected) return;
  const std::string payload = Payload(record);
  mqtt_client.publish(nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), mqtt_qos,
                      mqtt_retain);
}

void Bridge::PushAll(const boost::system::error_code& error) {
  KLOG(6, kBridgePrefix) << "Sending all states";
  if (error) return;
  values.ForEach([this](const std::string& topic, const RedisRecord& record) {
    KLOG(7, kBridgePrefix) << "\33[0;33m" << "[ gi ] " << topic << "\33[0m" << ": "
                           << record.value;
    MqttPush(topic, record);
  });
  ArmGeneralInterrogation(std::chrono::milliseconds(static_cast<int64_t>(gi_interval_ms)));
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
