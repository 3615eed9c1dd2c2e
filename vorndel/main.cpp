/*
 * Starts the daemon, runs its event loop and stops it in order. main reads the options and either
 * runs the configuration check or sets up logging and enters Run under GuardMain. Run loads the
 * alarms, connects both Redis clients, gives the alarms their initial state and only then
 * subscribes; from there the work happens in callbacks inside io.run(). The alarms, the health
 * judge and the subscriber are locals of Run that those callbacks refer to, so they have to live
 * until the loop has ended.
 */
#include "common/config.h"
#include "common/config_check.h"
#include "common/daemon.h"
#include "vorndel/alarm.h"
#include "vorndel/alarm_state.h"
#include "vorndel/configuration_check.h"
#include "vorndel/health.h"
#include "vorndel/log_prefix.h"
#include "vorndel/options.h"
#include "vorndel/process_objects.h"

#include <kestro/gateway_redis.h>
#include <kestro/log.h>
#include <kestro/redis_client.h>
#include <kestro/release_memory.h>
#include <kestro/status_writer.h>

#include <boost/property_tree/detail/file_parser_error.hpp>

#include <csignal>
#include <stdexcept>

namespace {

void SignalHandle(int) { skeleton::Terminate(io, kVorndelPrefix); }

// The definitions file's errors, named by the file (a parse error's text names it already).
AlarmMap LoadAlarms(const std::string& path) {
  // The parse error derives from std::exception, so its handler has to come first or it would
  // never be reached.
  try {
    return Alarm::LoadAll(path);
  } catch (const boost::property_tree::file_parser_error& e) {
    throw std::runtime_error(std::string("Could not load alarms: ") + e.what());
  } catch (const std::exception& e) {
    throw std::runtime_error("Could not load alarms: " + path + ": " + e.what());
  }
}

int Run() {
  KLOG(5, kVorndelPrefix) << "Starting";
  AlarmMap alarms = LoadAlarms(Config::Get<std::string>("config"));

  kestro::redis::Client subscriber(io, "vorndel-sub");
  kestro::redis::UseGatewaySocket(subscriber);
  kestro::redis::UseGatewaySocket(redis_client);
  if (!redis_client.Start() || !subscriber.Start()) {
    KLOG(3, kVorndelPrefix) << "Could not start connection to redis server on " << kestro::redis::kGatewaySocket;
    return 1;
  }
  // Checked after the connection: with no alarms the exit code is 0 if the Redis clients start,
  // but 1 if they do not.
  if (alarms.empty()) {
    // The wording ("alarm tags", the full stop) is kept: log readers match this text.
    KLOG(6, kVorndelPrefix) << "There are no configured alarm tags to subscribe.";
    skeleton::NotifyNothingToRun();
    return 0;
  }

  // Done before subscribing, so that the first record evaluated meets alarms that already have
  // their state.
  for (auto& entry : alarms)
    for (Alarm& alarm : entry.second) InitialState(alarm);
  // The definitions file's tree and the start-up replies are gone: their pages go back.
  kestro::ReleaseFreedMemory();
  for (auto& entry : alarms) {
    std::vector<Alarm>& group = entry.second;
    // One subscription per source key serves its whole group. The callback holds a reference into
    // alarms, so neither the map entry nor its vector may be replaced while the loop runs.
    subscriber.Subscribe(entry.first, [&group](std::string_view, std::string_view message) {
      SubscribeCallback(message, group);
    });
  }

  const int status_interval_sec = Config::Get<int>("status_interval_sec");
  vorndel::HealthJudge health(status_interval_sec * 1000LL);
  kestro::status::StatusWriter status(
      io, "vorndel", VorndelOptions().VersionText(), status_interval_sec,
      [&alarms, &health, &subscriber](kestro::status::Fields& fields) {
        unsigned long long active = 0;
        // An alarm whose state is not known counts as not active.
        for (const auto& entry : alarms)
          for (const Alarm& alarm : entry.second) active += alarm.active().value_or(false) ? 1 : 0;
        fields.Add("records_evaluated", alarm_counts.records)
            .Add("state_changes", alarm_counts.changes)
            .Add("changes_not_stored",
                 static_cast<unsigned long long>(change_store.waiting() + change_store.dropped()))
            .Add("active_alarms", active)
            .Add(health.Judge({subscriber.SubscriberDown(), redis_client.CommandsFailing(),
                               change_store.waiting(), change_store.dropped()},
                              fields.now_ms()));
      });
  status.Start();
  skeleton::WriteReadyFile();
  skeleton::ServiceNotifier service_manager(io);
  skeleton::Running();
  io.run();
  // The order matters: the subscriber stops first so that no new changes arrive, then the waiting
  // ones get their last try, and the status stops last so that its final write includes the
  // outcome.
  subscriber.Stop();
  change_store.Flush();
  if (change_store.waiting() > 0)
    KLOG(4, kVorndelPrefix) << change_store.waiting() << " alarm changes could not be stored before the stop";
  status.Stop();
  KLOG(5, kVorndelPrefix) << "Exit";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // SIGINT alone is handled here; SIGTERM keeps its default action and skips the orderly stop in
  // Run.
  skeleton::StopSignals signals(io, {SIGINT}, SignalHandle);
  Config::Handle(VorndelOptions(), argc, argv);
  if (Config::CheckRequested()) return skeleton::RunCheck(CheckVorndelConfiguration);
  skeleton::SetUpLogging({kVorndelPrefix, true, {{"redis", kestro::redis::kLogPrefix}}, {kVorndelPrefix, skeleton::kAlarmPrefix}});
  return skeleton::GuardMain(kVorndelPrefix, Run);
}
