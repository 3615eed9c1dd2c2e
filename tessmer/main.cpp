#include "common/config.h"
#include "common/daemon.h"
#include "tessmer/log_prefix.h"
#include "tessmer/options.h"
#include "tessmer/wiring.h"

#include <kestro/gateway_redis.h>
#include <kestro/log.h>
#include <kestro/redis_client.h>

#include <boost/asio/io_service.hpp>

#include <csignal>
#include <string>

boost::asio::io_service io;

void SignalHandle(int) { skeleton::Terminate(io, kTessmerPrefix); }

int main(int argc, char** argv) {
  kestro::redis::Client redis(io, "tessmer-sub");
  TessmerWiring tessmer(io);

  skeleton::StopSignals signals(io, {SIGINT, SIGTERM}, SignalHandle);
  Config::Handle(TessmerOptions(), argc, argv);
  skeleton::SetUpLogging({true,
                          {{"http", "HTTP"}, {"redis", kestro::redis::kLogPrefix}},
                          {kTessmerPrefix, "ALARM"}});

  return skeleton::GuardMain(kTessmerPrefix, [&] {
    KLOG(5, kTessmerPrefix) << "Starting";
    kestro::redis::UseGatewaySocket(redis);
    if (!redis.Start()) {
      KLOG(3, kTessmerPrefix) << "Could not start redis subscriber";
      return 1;
    }

    tessmer.ReadSettings(Config::Get<std::string>("config"));
    tessmer.CreateContainers(Config::Get<int>("tag_buffer_size"));
    const int upload_rate_sec = Config::Get<int>("upload_rate_sec");
    // Looked up in this order, so an option file that lacks both names api_key.
    const std::string api_key = Config::Get<std::string>("api_key");
    const std::string api_alarm_url = Config::Get<std::string>("api_alarm_url");
    tessmer.CreateUploaders(upload_rate_sec, api_alarm_url, api_key);
    tessmer.ArmArchiveTimers();
    tessmer.Subscribe(redis);
    tessmer.StartUploaders();
    skeleton::WriteReadyFile();
    io.run();

    tessmer.Stop(redis);
    KLOG(5, kTessmerPrefix) << "Exit";
    return 0;
  });
}
