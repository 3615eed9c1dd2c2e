// The Redis-MQTT bridge: subscribes to the channel patterns of the alias map, maps the channel
// of every message to its MQTT topic (what its TopicGate admits) and publishes what its TopicValues says to send as
// "value,timestamp,quality" through its MQTT connection, and again every topic's last record on
// the general-interrogation timer and as soon as the broker accepts the connection again after a
// loss. While the connection is down nothing is published and no pass is made.
//
// Owned by main, which writes the public settings between construction and Start(). Every
// callback, the timers, the MQTT connection and every publish run on the event-loop thread. A
// message that is not a record throws out of OnRedisMessage to the Redis client, which logs and
// drops it.
#pragma once

#include "quavix/mqtt_connection.h"
#include "quavix/mqtt_wrapper.h"
#include "quavix/payload.h"
#include "quavix/topic_gate.h"
#include "quavix/topic_values.h"

#include <kestro/redis_client.h>
#include <kestro/redis_record.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/steady_timer.hpp>

#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

class Bridge {
 public:
  Bridge(boost::asio::io_service& io, const std::string& client_id);

  // Connects Redis (false when it cannot), loads the stored value of every alias key, arms the
  // general interrogation (first pass after 1 s, then gi_interval_ms after the end of each pass;
  // none for 0 or less), subscribes and starts the MQTT connection.
  bool Start();
  void Stop();

  // kept: the route kept with the subscription when its channel is no pattern (and so the only
  // channel it delivers); null otherwise.
  void OnRedisMessage(std::string_view channel, std::string_view message,
                      std::optional<TopicValues::Place>* kept = nullptr);
  void MqttPush(const std::string& topic, const TopicValue& value);
  void PushAll(const boost::system::error_code& error);
  // The current value, coloured by its change against the previous one (NaN: none), for the
  // debug lines.
  static std::string PrintValue(double previous, double current);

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

  TopicValues values;  // made with enable_threshold by Start()

  // Since start, for the status.
  struct Counts {
    unsigned long long received = 0;  // Redis messages
    unsigned long long sent = 0;      // publications the connection took, passes included
    unsigned long long skipped = 0;   // held back by the change filter
    long long last_publish_ms = 0;    // Unix time; 0: none yet
  };
  const Counts& counts() const { return counts_; }

  kestro::redis::Client redis;
  boost::asio::steady_timer gi_timer;
  MqttWrapper mqtt_client;
  MqttConnection mqtt_connection;

 private:
  void LoadPreviousValues();
  void ArmGeneralInterrogation(std::chrono::milliseconds delay);
  void SendAllStates();
  void OnMqttAccepted();
  void Hold(const std::string& topic);
  void SendHeld();
  bool Admitted(const std::string& channel);
  TopicValues::Arrival ArriveFirst(const std::string& channel, const kestro::RedisRecord& record);

  PayloadFormatter payload_;
  TopicGate gate_;  // made with wildcard_topic_limit by Start()
  Counts counts_;
  // Each channel seen, to its topic's place in values: the alias and the topic are looked up at
  // its first message only.
  std::unordered_map<std::string, TopicValues::Place> routes_;
  // The same for each subscription to a channel that is no pattern, found without a look-up;
  // never removed (the subscriptions point to them).
  std::list<std::optional<TopicValues::Place>> kept_routes_;
  std::string channel_;  // the channel of the message at hand, its buffer reused for the look-up
  bool first_pass_done_ = false;  // the pass 1 s after start has come
  // Without general interrogation: the topics whose value passed the filter while it could not be
  // published, sent once a connection is accepted (no later pass would send them).
  std::set<std::string> held_;
};
