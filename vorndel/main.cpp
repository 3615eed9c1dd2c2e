#include "common/config.h"
#include "common/daemon.h"
#include "vorndel/options.h"

#include <kestro/log.h>
#include <kestro/record_cache.h>
#include <kestro/redis_client.h>

#include <boost/asio/io_service.hpp>

#include <csignal>

boost::asio::io_service io;
kestro::redis::Client redis_client(io, "vorndel-cache");
kestro::RecordCache cache(redis_client);

void SignalHandle(int) { skeleton::Terminate(io, "MAIN"); }

int main(int argc, char** argv) {
  skeleton::StopSignals signals(io, {SIGINT}, SignalHandle);
  Config::Handle(VorndelOptions(), argc, argv);
  skeleton::SetUpLogging({true, {{"redis", "REDIS"}}, {"MAIN", "ALARM"}});

  return skeleton::GuardMain("MAIN", [&] {
    KLOG(5, "MAIN") << "Starting";
    kestro::redis::Client subscriber(io, "vorndel-sub");
    subscriber.SetUnixSocket(true);
    subscriber.SetHost("/var/run/redis/redis.sock");
    redis_client.SetUnixSocket(true);
    redis_client.SetHost("/var/run/redis/redis.sock");
    if (!redis_client.Start() || !subscriber.Start()) {
      KLOG(3, "MAIN") << "Could not start connection to redis server";
      return 1;
    }
    skeleton::WriteReadyFile();
    io.run();
    subscriber.Stop();
    KLOG(5, "MAIN") << "Exit";
    return 0;
  });
}
