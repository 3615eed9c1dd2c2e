#include "common/config.h"
#include "common/config_check.h"
#include "common/daemon.h"
#include "tessmer/configuration_check.h"
#include "tessmer/log_prefix.h"
#include "tessmer/options.h"
#include "tessmer/status_counters.h"
#include "tessmer/wiring.h"

#include <kestro/gateway_redis.h>
#include <kestro/log.h>
#include <kestro/redis_client.h>
#include <kestro/release_memory.h>
#include <kestro/status_writer.h>
#include <kestro/url_check.h>

#include <boost/asio/io_service.hpp>

#include <malloc.h>

#include <csignal>
#include <string>

boost::asio::io_service io;

void SignalHandle(int) { skeleton::Terminate(io, kTessmerPrefix); }

int main(int argc, char** argv) {
  // One malloc arena for every thread, set before any starts: arenas of their own kept the upload
  // threads 0.3 to 0.7 MB more resident after their transfers, trimmed, and the threads allocate
  // little between transfers.
  mallopt(M_ARENA_MAX, 1);
  kestro::redis::Client redis(io, "tessmer-sub");
  TessmerWiring tessmer(io);

  // SIGHUP too: closing the terminal of a foreground run must not lose the buffered values.
  skeleton::StopSignals signals(io, {SIGINT, SIGTERM, SIGHUP}, SignalHandle);
  Config::Handle(TessmerOptions(), argc, argv);
  if (Config::CheckRequested()) return skeleton::RunCheck(CheckTessmerConfiguration);
  skeleton::SetUpLogging({kTessmerPrefix,
                          true,
                          {{"http", "HTTP"}, {"redis", kestro::redis::kLogPrefix}},
                          {kTessmerPrefix, skeleton::kAlarmPrefix}});

  return skeleton::GuardMain(kTessmerPrefix, [&] {
    KLOG(5, kTessmerPrefix) << "Starting";
    kestro::redis::UseGatewaySocket(redis);
    if (!redis.Start()) {
      KLOG(3, kTessmerPrefix) << "Could not start redis subscriber on " << kestro::redis::kGatewaySocket;
      return 1;
    }

    // What the configuration check refuses, the start does not run on.
    if (!skeleton::CheckAtStart(kTessmerPrefix, CheckTessmerOptions)) return 1;
    const std::string settings_file = Config::Get<std::string>("config");
    tessmer.ReadSettings(settings_file);
    if (!skeleton::CheckAtStart(kTessmerPrefix, [&](CheckReport& report) {
          CheckTessmerSettings(report, tessmer.settings(), settings_file, true);
        }))
      return 1;
    const std::string api_key = Config::Get<std::string>("api_key");
    const std::string api_alarm_url = Config::Get<std::string>("api_alarm_url");
    tessmer.CreateContainers(Config::Get<int>("tag_buffer_size"),
                             {Config::Get<int>("run_dir_limit_mb"), Config::Get<int>("alarm_queue_limit"),
                              Config::Get<int>("tag_folder_limit_mb"), Config::Get<int>("alarm_folder_limit_mb")});
    const int upload_rate_sec = Config::Get<int>("upload_rate_sec");
    if (!api_key.empty() && kestro::IsCleartextUrl(api_alarm_url))
      KLOG(4, kTessmerPrefix) << "api_key goes unencrypted to " << api_alarm_url
                              << ": an https URL keeps it secret";
    tessmer.CreateUploaders(upload_rate_sec, api_alarm_url, api_key);
    tessmer.ArmArchiveTimers();
    tessmer.Subscribe(redis);
    tessmer.StartUploaders();
    const int status_interval_sec = Config::Get<int>("status_interval_sec");
    TessmerStatus tessmer_status(tessmer, redis, status_interval_sec);
    kestro::status::StatusWriter status(
        io, "tessmer", TessmerOptions().VersionText(), status_interval_sec,
        [&tessmer_status](kestro::status::Fields& fields) { tessmer_status.Add(fields); });
    status.Start();
    // The settings file's tree is gone: its pages go back.
    kestro::ReleaseFreedMemory();
    skeleton::WriteReadyFile();
    skeleton::ServiceNotifier service_manager(io);
    skeleton::Running();
    io.run();

    tessmer.Stop(redis);
    status.Stop();
    KLOG(5, kTessmerPrefix) << "Exit";
    return 0;
  });
}
