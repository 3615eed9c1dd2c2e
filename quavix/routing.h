// What the bridge publishes, apart from Redis, MQTT and timers: the topic of each message's
// channel (its alias's topic, else the channel's own name, which the TopicGate must admit), the
// route each subscription to one plain channel keeps, the change filter and every topic's last
// value (TopicValues), the values held while the broker cannot take them and what goes out once it
// accepts a connection, the general-interrogation pass, and the counters of the status.
//
// Messages, passes and accepted connections go in; publications come out through the Publisher
// (the broker connection in the daemon, a recorder in the tests), stamped by the clock given; the
// throttle of the refused channels' line runs on the steady clock given.
// Owned by the Bridge and used on its event-loop thread only. The subscriptions' routes point into
// the object, so it is neither copied nor moved.
#pragma once

#include "quavix/payload.h"
#include "quavix/topic_gate.h"
#include "quavix/topic_values.h"

#include <kestro/clock.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Routing {
 public:
  struct Settings {
    std::map<std::string, std::string> aliases;  // channel pattern -> topic
    bool change_filter = true;
    // With passes every topic's last value goes out on the general-interrogation timer; without,
    // what could not be published is held until the broker accepts a connection.
    bool passes = true;
    std::size_t wildcard_topic_limit = TopicGate::kDefaultLimit;
  };

  class Publisher {
   public:
    virtual bool connected() const = 0;
    // False when the publication was not taken (no connection, or the client refused it).
    virtual bool MqttPush(const std::string& topic, std::string_view payload) = 0;

   protected:
    ~Publisher() = default;
  };

  // One per alias, in key order: a plain channel name is subscribed as a channel, which delivers
  // only itself, and keeps the route of its first message; a name with a glob character as a
  // pattern, whose every channel is routed on its own.
  struct Subscription {
    std::string name;
    bool pattern;
    std::optional<TopicValues::Place> route;  // plain channels only, once a message came
  };

  // Since start, for the status.
  struct Counts {
    unsigned long long received = 0;  // Redis messages
    unsigned long long sent = 0;      // publications the connection took, passes included
    unsigned long long skipped = 0;   // held back by the change filter
    long long last_publish_ms = 0;    // Unix time; 0: none yet
  };

  // clock: the time of the last publication; steady_clock: that of the throttled log lines.
  Routing(Settings settings, Publisher& publisher, kestro::WallClockMs clock = kestro::WallNowMs,
          kestro::SteadyClock steady_clock = kestro::SteadyNow);
  Routing(const Routing&) = delete;
  Routing& operator=(const Routing&) = delete;

  std::vector<Subscription>& subscriptions() { return subscriptions_; }

  // The record stored under the key of every plain alias becomes its topic's last value.
  void LoadStored(const TopicValues::ReadStored& read);

  // A message that arrived through the subscription. Text that is not a record throws, before
  // anything but the received count changed.
  void OnMessage(Subscription& subscription, std::string_view channel, std::string_view message);
  // The general-interrogation timer: every topic's last value, when the broker is connected.
  void OnPass();
  // The broker accepted a connection: without passes what was held goes out; with passes every
  // value, once the first pass (1 s after start) has come.
  void OnAccepted();

  const Counts& counts() const { return counts_; }
  const TopicValues& values() const { return values_; }

  // The current value, coloured by its change against the previous one (NaN: none), for the
  // debug lines.
  static std::string PrintValue(double previous, double current);

 private:
  bool Admitted(const std::string& channel);
  TopicValues::Arrival ArriveFirst(const std::string& channel, const kestro::RedisRecord& record);
  void Push(const std::string& topic, const TopicValue& value);
  void Hold(const std::string& topic);
  void SendHeld();
  void SendAllStates();

  const Settings settings_;
  Publisher& publisher_;
  const kestro::WallClockMs clock_;
  const kestro::SteadyClock steady_clock_;
  std::vector<Subscription> subscriptions_;  // never resized: the Redis callbacks point to them
  TopicValues values_;
  TopicGate gate_;
  PayloadFormatter payload_;
  Counts counts_;
  // Each channel seen, to its topic's place in values_: the alias and the topic are looked up at
  // its first message only.
  std::unordered_map<std::string, TopicValues::Place> routes_;
  std::string channel_;  // the channel of the message at hand, its buffer reused for the look-up
  bool first_pass_done_ = false;
  // Without passes: the topics whose value passed the filter while it could not be published.
  std::set<std::string> held_;
};
