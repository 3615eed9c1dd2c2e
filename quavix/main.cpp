/*
 * Reads the options, then either runs the configuration check or sets up one Bridge and runs the
 * event loop on the main thread. Options are handled before anything else, because logging, the
 * check and the bridge's fields come after them. The bridge is filled in field by field and then
 * started; while the loop runs, a status writer reads its counters. On the way out the writer goes
 * first, then the bridge, then the loop they both use.
 */
#include "common/config.h"
#include "common/config_check.h"
#include "common/daemon.h"
#include "quavix/aliases.h"
#include "quavix/bridge.h"
#include "quavix/configuration_check.h"
#include "quavix/health.h"
#include "quavix/log_prefix.h"
#include "quavix/options.h"

#include <kestro/log.h>
#include <kestro/redis_client.h>
#include <kestro/status_writer.h>

#include <boost/asio/io_service.hpp>

#include <memory>

int main(int argc, char** argv) {
  Config::Handle(QuavixOptions(), argc, argv);
  // The check takes the place of the start and returns before logging is set up or a bridge
  // exists.
  if (Config::CheckRequested()) return skeleton::RunCheck(CheckQuavixConfiguration);
  skeleton::SetUpLogging({kQuavixPrefix,
                          true,
                          {{"redis", kestro::redis::kLogPrefix}, {"mqtt", kMqttPrefix}},
                          {kQuavixPrefix, kBridgePrefix}});

  // A missing mqtt_host, mqtt_user or mqtt_password, a TLS file that cannot be read, or an alias
  // file that is not JSON, ends the start-up here with the error's text at level 3 and status 1.
  return skeleton::GuardMain(kQuavixPrefix, [&] {
    KLOG(6, kQuavixPrefix) << "Starting Redis-MQTT bridge";
    // What the configuration check refuses, the start does not run on.
    if (!skeleton::CheckAtStart(kQuavixPrefix, CheckQuavixOptions)) return 1;
    // This thread is the only one quavix has, and everything on the loop runs on it (no signal
    // set, no asynchronous resolve): Asio may leave out the locks of its scheduler and reactor.
    boost::asio::io_service io(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE);
    // Declared after io, so that if an exception leaves this block the bridge is destroyed while
    // the loop it refers to still exists.
    auto bridge = std::make_unique<Bridge>(io, Config::Get<std::string>("mqtt_user"));

    // All of the bridge's settings are assigned before Start is called on it.
    bridge->enable_threshold = Config::Get<bool>("enable_threshold");
    bridge->gi_interval_ms = Config::Get<int>("gi_interval_ms");
    bridge->aliases = ReadAliases(Config::Get<std::string>("topics"));
    bridge->wildcard_topic_limit = Config::Get<int>("wildcard_topic_limit");
    bridge->mqtt_host = Config::Get<std::string>("mqtt_host");
    bridge->mqtt_port = Config::Get<int>("mqtt_port");
    bridge->mqtt_user = Config::Get<std::string>("mqtt_user");
    bridge->mqtt_password = Config::Get<std::string>("mqtt_password");
    bridge->mqtt_qos = Config::Get<int>("mqtt_qos");
    bridge->mqtt_retain = Config::Get<bool>("mqtt_retain");
    bridge->mqtt_use_last_will = Config::Get<bool>("mqtt_use_last_will");
    // Without a last will its options are not read and last_will stays as the Bridge constructed
    // it.
    if (bridge->mqtt_use_last_will) {
      bridge->last_will.topic = Config::Get<std::string>("mqtt_last_will_topic");
      bridge->last_will.message = Config::Get<std::string>("mqtt_last_will_message");
      bridge->last_will.qos = Config::Get<int>("mqtt_last_will_qos");
      bridge->last_will.retain = Config::Get<bool>("mqtt_last_will_retain");
    }
    bridge->mqtt_cafile = Config::Get<std::string>("mqtt_cafile");
    bridge->mqtt_certfile = Config::Get<std::string>("mqtt_certfile");
    bridge->mqtt_keyfile = Config::Get<std::string>("mqtt_keyfile");
    bridge->mqtt_keepalive_sec = Config::Get<int>("mqtt_keepalive_sec");
    bridge->mqtt_reconnect_max_sec = Config::Get<int>("mqtt_reconnect_max_sec");
    bridge->mqtt_birth_message = Config::Get<std::string>("mqtt_birth_message");

    if (bridge->enable_threshold) KLOG(6, kQuavixPrefix) << "Enabled threshold";

    if (bridge->Start()) {
      KLOG(6, kQuavixPrefix) << "Started";
      // The writer's callback holds a reference to the bridge pointer, so the writer is confined
      // to this block and is gone before bridge.reset() below.
      kestro::status::StatusWriter status(
          io, "quavix", QuavixOptions().VersionText(), Config::Get<int>("status_interval_sec"),
          [&bridge](kestro::status::Fields& fields) {
            // Read anew at each call of the callback, so the status shows the counters of that
            // moment.
            const Routing::Counts& counts = bridge->counts();
            fields.Add("messages_received", counts.received)
                .Add("messages_sent", counts.sent)
                .Add("messages_skipped", counts.skipped)
                .Add("broker_connected", bridge->mqtt_connection.connected() ? 1LL : 0LL)
                .Add("broker_connections", bridge->mqtt_connection.connections())
                .Add("last_publish", counts.last_publish_ms)
                .Add(quavix::Judge({bridge->mqtt_connection.connected(),
                                    bridge->mqtt_host + ":" + std::to_string(bridge->mqtt_port),
                                    bridge->redis.SubscriberDown()}));
          });
      status.Start();
      skeleton::ServiceNotifier service_manager(io);
      skeleton::Running();
      // Blocks here for as long as the loop has work; the callbacks of the bridge and the status
      // writer run inside this call.
      io.run();
      status.Stop();
    }
    // Reached after a failed Start as well as after the loop has returned, so Stop must cope with
    // a bridge that did not start fully. Both ways give the result 1.
    bridge->Stop();
    bridge.reset();
    return 1;
  });
}
