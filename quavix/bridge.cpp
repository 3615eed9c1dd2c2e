/*
 * Connects Redis subscriptions to an MQTT connection, with a Routing between them that decides
 * what goes out. Start copies the settings into the MQTT client, starts Redis, builds the Routing
 * and loads its stored values, then subscribes and starts the MQTT connection last. From then on
 * Redis messages, accepted connections and timer passes are all handed to the Routing, which
 * publishes back through MqttPush.
 */
#include "quavix/bridge.h"
#include "quavix/log_prefix.h"
#include "quavix/options.h"

#include <kestro/gateway_redis.h>
#include <kestro/log.h>

#include <boost/bind/bind.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdint>

// mqtt_connection is given mqtt_client, which the class declares before it and which is therefore
// constructed first and destroyed after it; keep that order.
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
  mqtt_client.keepalive = mqtt_keepalive_sec;
  mqtt_connection.SetLongestWait(std::chrono::seconds(mqtt_reconnect_max_sec));

  birth_ = BirthMessageSent(mqtt_birth_message, mqtt_use_last_will, last_will.topic);
  if (!mqtt_birth_message.empty() && !birth_)
    KLOG(4, kBridgePrefix) << kBirthWithoutWill;

  // Credentials are sent only with a user; TLS only with a CA file.
  if (!mqtt_user.empty() && !mqtt_password.empty() && mqtt_cafile.empty())
    KLOG(4, kBridgePrefix) << "mqtt_password goes unencrypted to " << mqtt_client.Address()
                           << " (no TLS: mqtt_cafile is empty)";

  if (!redis.Start()) {
    KLOG(3, kBridgePrefix) << "Failed to start redis client on " << kestro::redis::kGatewaySocket;
    return false;
  }

  // Publisher is a private base, so the conversion has to happen here, inside a member;
  // make_unique could not convert a Bridge itself.
  Routing::Publisher& publisher = *this;
  // A negative wildcard limit is raised to 0 before the cast, because -1 as a size_t would be the
  // largest possible limit.
  routing_ = std::make_unique<Routing>(
      Routing::Settings{aliases, enable_threshold, gi_interval_ms > 0,
                        static_cast<std::size_t>(std::max(0, wildcard_topic_limit))},
      publisher);
  routing_->LoadStored(
      [this](const std::string& key, std::string* text) { return redis.Key.Get(key, text); });

  if (gi_interval_ms < 0)
    KLOG(4, kBridgePrefix) << "gi_interval_ms " << gi_interval_ms
                           << " is negative: no general interrogation";
  else if (gi_interval_ms != 0)
    ArmGeneralInterrogation(std::chrono::seconds(1));

  for (Routing::Subscription& subscription : routing_->subscriptions()) {
    // The callback refers to the Routing's own Subscription element, not to a copy, so routing_
    // and its subscriptions must stay in place for as long as Redis can deliver messages.
    auto deliver = [this, &subscription](std::string_view channel, std::string_view message) {
      OnRedisMessage(subscription, channel, message);
    };
    if (subscription.pattern)
      redis.PSubscribe(subscription.name, deliver);
    else
      redis.Subscribe(subscription.name, deliver);
  }

  mqtt_connection.Start([this] { OnAccepted(); });
  return true;
}

void Bridge::OnAccepted() {
  if (birth_) {
    KLOG(6, kBridgePrefix) << "Birth message on " << last_will.topic;
    mqtt_connection.Publish(last_will.topic, mqtt_birth_message.data(), mqtt_birth_message.size(),
                            last_will.qos, true);
  }
  routing_->OnAccepted();
}

const Routing::Counts& Bridge::counts() const {
  static const Routing::Counts kNone;
  return routing_ ? routing_->counts() : kNone;
}

void Bridge::OnRedisMessage(Routing::Subscription& subscription, std::string_view channel,
                            std::string_view message) {
  routing_->OnMessage(subscription, channel, message);
}

bool Bridge::MqttPush(const std::string& topic, std::string_view payload) {
  return mqtt_connection.Publish(topic, payload.data(), payload.size(), mqtt_qos, mqtt_retain);
}

void Bridge::ArmGeneralInterrogation(std::chrono::milliseconds delay) {
  // Setting a new expiry cancels a wait still pending on this timer, so two chains of passes
  // cannot run side by side.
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

void Bridge::PushAll(const boost::system::error_code& error) {
  // A cancelled wait, as after Stop, also arrives here, with an error set. Returning before the
  // timer is armed again ends the chain of passes.
  if (error) {
    KLOG(6, kBridgePrefix) << "Sending all states";
    return;
  }
  routing_->OnPass();
  // Armed only after the pass, so its running time adds to the period: a pass of 200 ms with an
  // interval of 1000 ms starts about every 1200 ms.
  ArmGeneralInterrogation(std::chrono::milliseconds(static_cast<int64_t>(gi_interval_ms)));
}
