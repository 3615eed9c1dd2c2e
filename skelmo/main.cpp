#include "common/config.h"
#include "common/daemon.h"
#include "skelmo/options.h"

#include <kestro/log.h>

#include <boost/asio/io_service.hpp>

int main(int argc, char** argv) {
  Config::Handle(SkelmoOptions(), argc, argv);
  skeleton::LogSetup log_setup;
  log_setup.prefix_filter = false;
  skeleton::SetUpLogging(log_setup);

  return skeleton::GuardMain("SKELMO", [&] {
    boost::asio::io_service io;
    io.run();
    return 0;
  });
}
