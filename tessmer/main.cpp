#include "common/config.h"
#include "common/daemon.h"
#include "tessmer/options.h"

#include <kestro/log.h>
#include <kestro/redis_client.h>

#include <boost/asio/io_service.hpp>

#include <csignal>

boost::asio::io_service io;

void SignalHandle(int) { skeleton::Terminate(io, "TESSMER"); }

int main(int argc, char** argv) {
  kestro::redis::Client redis(io, "tessmer-sub");
  skeleton::StopSignals signals(io, {SIGINT, SIGTERM}, SignalHandle);
  Config::Handle(TessmerOptions(), argc, argv);
  skeleton::SetUpLogging({true, {{"http", "HTTP"}, {"redis", "REDIS"}}, {"TESSMER", "ALARM"}});

  return skeleton::GuardMain("TESSMER", [&] {
    KLOG(5, "TESSMER") << "Starting";
    redis.SetUnixSocket(true);
    redis.SetHost("/var/run/redis/redis.sock");
    if (!redis.Start()) {
      KLOG(3, "TESSMER") << "Could not start redis subscriber";
      return 1;
    }
    skeleton::WriteReadyFile();
    io.run();
    redis.Stop();
    KLOG(5, "TESSMER") << "Exit";
    return 0;
  });
}
