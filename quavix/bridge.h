// The Redis-MQTT bridge: the I/O and the wiring around its Routing, which decides what is
// published. It subscribes to the aliases (a plain channel name as a channel, one with a glob
// character as a pattern) and hands every message to the Routing, arms the general-interrogation
// timer, and publishes what the Routing says through its MQTT connection, which also tells the
// Routing when the broker accepts a connection (after the birth message, when there is one).
//
// Owned by main, which writes the public settings between construction and Start(), called once.
// Every callback, the timers, the MQTT connection and every publish run on the event-loop thread.
// A message that is not a record throws out of the Routing to the Redis client, which logs and
// drops it.
#pragma once

#include "quavix/mqtt_connection.h"
#include "quavix/mqtt_wrapper.h"
#include "quavix/routing.h"
#include "quavix/topic_gate.h"

#include <kestro/redis_client.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>

class Bridge : private Routing::Publisher {
 public:
  Bridge(boost::asio::io_service& io, const std::string& client_id);

  // Connects Redis (false when it cannot), loads the stored value of every alias key, arms the
  // general interrogation (first pass after 1 s, then gi_interval_ms after the end of each pass;
  // none for 0 or less), subscribes and starts the MQTT connection.
  bool Start();
  void Stop();

  void PushAll(const boost::system::error_code& error);
  // The coloured value of the debug lines (the routing's, under the bridge's name).
  static std::string PrintValue(double previous, double current) {
    return Routing::PrintValue(previous, current);
  }

  bool enable_threshold = true;
  int gi_interval_ms = 1000;
  std::string mqtt_host;
  int mqtt_port = 0;
  std::string mqtt_user;
  std::string mqtt_password;
  int mqtt_qos = 0;
  bool mqtt_retain = true;
  bool mqtt_use_last_will = false;
  std::map<std::string, std::string> aliases;
  int wildcard_topic_limit = static_cast<int>(TopicGate::kDefaultLimit);
  LastWill last_will;
  std::string mqtt_cafile;
  std::string mqtt_certfile;
  std::string mqtt_keyfile;
  int mqtt_keepalive_sec = 120;
  int mqtt_reconnect_max_sec = static_cast<int>(ConnectionState::kDefaultLongestWait.count());
  // Published retained on the last will's topic at each accepted connection; empty: none.
  std::string mqtt_birth_message;

  // Since start (all 0 before).
  const Routing::Counts& counts() const;

  kestro::redis::Client redis;
  boost::asio::steady_timer gi_timer;
  MqttWrapper mqtt_client;
  MqttConnection mqtt_connection;

 private:
  bool connected() const override { return mqtt_connection.connected(); }
  // The callback of every subscription, under the bridge's name: the Routing decides, MqttPush
  // carries out.
  void OnRedisMessage(Routing::Subscription& subscription, std::string_view channel,
                      std::string_view message);
  bool MqttPush(const std::string& topic, std::string_view payload) override;
  void ArmGeneralInterrogation(std::chrono::milliseconds delay);
  // The broker accepted a connection: the birth message, then what the Routing sends.
  void OnAccepted();
  bool birth_ = false;  // a birth message goes out (set by Start)

  std::unique_ptr<Routing> routing_;  // made with the settings by Start()
};
