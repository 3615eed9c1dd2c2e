// The Redis-MQTT bridge: subscribes to the channel patterns of the alias map, turns every message
// into a record, maps its channel to a topic, drops values that did not change (change filter)
// and publishes the rest as "value,timestamp,quality" through its MqttWrapper. It keeps the last
// record of every topic and re-publishes all of them on the general-interrogation timer.
//
// Owned by main, which writes the public settings between construction and Start(). Every
// callback, the timers, the MQTT connection and every publish run on the event-loop thread.
// While the broker connection is down nothing is published and no pass is made; once it is
// accepted again after a loss, a general-interrogation pass runs at once.
#pragma once

#include "quavix/mqtt_connection.h"
#include "quavix/mqtt_wrapper.h"
#include "quavix/payload.h"

#include <kestro/redis_client.h>
#include <kestro/redis_record.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>

#include <map>
#include <string>

class Bridge {
 public:
  static constexpr const char* kRedisSocket = "/var/run/redis/redis.sock";

  Bridge(boost::asio::io_service& io, const std::string& client_id);

  // Connects Redis (false when it cannot), loads the stored value of every alias key, arms the
  // general interrogation (first pass after 1 s), subscribes and starts the MQTT connection.
  bool Start();
  void Stop();

  void OnRedisMessage(const std::string& channel, const std::string& message);
  void MqttPush(const std::string& topic, const kestro::RedisRecord& record);
  void PushAll(const boost::system::error_code& error);
  // The current value, coloured by its change against the previous one, for the debug lines.
  std::string PrintValue(const kestro::RedisRecord& previous, const kestro::RedisRecord& current);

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
  LastWill last_will;
  std::string mqtt_cafile;
  std::string mqtt_certfile;
  std::string mqtt_keyfile;

  std::map<std::string, kestro::RedisRecord> values;  // topic -> last record seen

  kestro::redis::Client redis;
  boost::asio::steady_timer gi_timer;
  MqttWrapper mqtt_client;
  MqttConnection mqtt_connection;

 private:
  void LoadPreviousValues();
  void ArmGeneralInterrogation(std::chrono::milliseconds delay);
  void SendAllStates();
  void OnMqttAccepted();

  PayloadFormatter payload_;
  bool first_pass_done_ = false;  // the pass 1 s after start has come
};
