#include "common/config.h"
#include "common/daemon.h"
#include "quavix/options.h"

#include <kestro/log.h>
#include <kestro/redis_client.h>

#include <boost/asio/io_service.hpp>

int main(int argc, char** argv) {
  Config::Handle(QuavixOptions(), argc, argv);
  skeleton::SetUpLogging({true, {{"redis", "REDIS"}, {"mqtt", "MQTT"}}, {"MAIN", "BRIDGE"}});

  return skeleton::GuardMain("MAIN", [&] {
    KLOG(6, "MAIN") << "Starting Redis-MQTT bridge";
    boost::asio::io_service io;
    kestro::redis::Client redis(io, "quavix");
    redis.SetUnixSocket(true);
    redis.SetHost("/var/run/redis/redis.sock");
    if (redis.Start()) io.run();
    redis.Stop();
    return 1;
  });
}
