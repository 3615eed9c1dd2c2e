#include "quavix/bridge.h"

#include <kestro/log.h>
#include <kestro/record_cache.h>

#include <boost/bind/bind.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

using kestro::RedisRecord;

namespace {

// Redis glob characters: a pattern holding one is not a key.
bool IsPattern(const std::string& channel) { return channel.find_first_of("*?[\\") != std::string::npos; }

// The change filter's equality: the value's bit pattern and the fields, not the time stamp.
bool SameValue(const RedisRecord& a, const RedisRecord& b) {
  return std::memcmp(&a.value, &b.value, sizeof a.value) == 0 && a.fields == b.fields;
}

}  // namespace

Bridge::Bridge(boost::asio::io_service& io, const std::string& client_id)
    : redis(io, "quavix"), gi_timer(io), mqtt_client(client_id), mqtt_connection(io, mqtt_client) {}

bool Bridge::Start() {
  redis.SetUnixSocket(true);
  redis.SetHost(kRedisSocket);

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
    KLOG(3, "BRIDGE") << "Failed to start redis client";
    return false;
  }

  LoadPreviousValues();

  if (gi_interval_ms < 0)
    KLOG(4, "BRIDGE") << "gi_interval_ms " << gi_interval_ms << " is negative: no general interrogation";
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

// Only keys Redis holds are loaded: a topic without a stored record gets none, so the general
// interrogation never publishes a value that never existed.
void Bridge::LoadPreviousValues() {
  KLOG(7, "BRIDGE") << "Loading previous values";
  kestro::RecordCache cache(redis);
  for (const auto& alias : aliases) {
    if (IsPattern(alias.first)) continue;
    try {
      const RedisRecord& record = cache.Get(alias.first, false);
      if (cache.Found(alias.first)) values[alias.second] = record;
    } catch (const std::exception& e) {
      KLOG(4, "BRIDGE") << "Could not load the value of " << alias.first << ": " << e.what();
    }
  }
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
  RedisRecord current = RedisRecord::Parse(message);

  const auto stored = values.find(topic);
  const bool known = stored != values.end();
  if (enable_threshold && known && SameValue(stored->second, current)) {
    KLOG(7, "BRIDGE") << "\33[2;37m" << "[skip] " << topic << "\33[0m"
                      << ": " << PrintValue(stored->second, current);
  } else {
    KLOG(7, "BRIDGE") << "\33[0;32m" << "[send] " << topic << "\33[0m"
                      << ": " << PrintValue(known ? stored->second : RedisRecord(), current);
    MqttPush(topic, current);
  }

  if (known)
    stored->second = std::move(current);
  else
    values.emplace(topic, std::move(current));
}

void Bridge::MqttPush(const std::string& topic, const RedisRecord& record) {
  if (!mqtt_connection.connected()) return;
  const std::string_view payload = payload_.Format(record);
  mqtt_connection.Publish(topic, payload.data(), payload.size(), mqtt_qos, mqtt_retain);
}

// Nothing is said or sent while the broker connection is down: the pass that follows its
// acceptance sends the values.
void Bridge::PushAll(const boost::system::error_code& error) {
  if (error) {
    KLOG(6, "BRIDGE") << "Sending all states";
    return;
  }
  first_pass_done_ = true;
  if (mqtt_connection.connected()) SendAllStates();
  ArmGeneralInterrogation(std::chrono::milliseconds(static_cast<int64_t>(gi_interval_ms)));
}

void Bridge::SendAllStates() {
  KLOG(6, "BRIDGE") << "Sending all states";
  for (const auto& entry : values) {
    KLOG(7, "BRIDGE") << "\33[0;33m" << "[ gi ] " << entry.first << "\33[0m" << ": " << entry.second.value;
    MqttPush(entry.first, entry.second);
  }
}

std::string Bridge::PrintValue(const RedisRecord& previous, const RedisRecord& current) {
  std::ostringstream text;
  if (!std::isnormal(previous.value) || !std::isnormal(current.value))
    text << "\33[0;31m" << current.value << "\33[0m";
  else if (previous.value < current.value)
    text << "\33[0;32m" << current.value << "\33[0m";
  else if (previous.value > current.value)
    text << "\33[0;31m" << current.value << "\33[0m";
  else
    text << "\33[0m" << current.value;
  return text.str();
}
