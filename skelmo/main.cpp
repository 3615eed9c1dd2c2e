#include "common/config.h"
#include "common/config_check.h"
#include "common/daemon.h"
#include "skelmo/configuration_check.h"
#include "skelmo/file_contents.h"
#include "skelmo/health.h"
#include "skelmo/log_prefix.h"
#include "skelmo/options.h"
#include "skelmo/ping.h"

#include <kestro/status_writer.h>

#include <boost/asio/io_service.hpp>
#include <boost/system/system_error.hpp>

int main(int argc, char** argv) {
  Config::Handle(SkelmoOptions(), argc, argv);
  if (Config::CheckRequested()) return skeleton::RunCheck(CheckSkelmoConfiguration);
  skeleton::LogSetup log_setup;
  log_setup.main_prefix = kSkelmoPrefix;
  log_setup.prefix_filter = false;
  skeleton::SetUpLogging(log_setup);

  boost::asio::io_service io;
  SteadyTimer timer(io);

  return skeleton::GuardMain(kSkelmoPrefix, [&] {
    // An identifier file that does not begin with a number, an absent destination or one that is
    // not an http(s) URL fails the start here, as they fail the check.
    if (!skeleton::CheckAtStart(kSkelmoPrefix, CheckSkelmoConfiguration)) return 1;
    const std::string body = RequestBody(GetFileContents<int>(Config::Get<std::string>("duid_filepath")));
    skeleton::Running();
    if (Config::FlagEnabled("once")) return Ping(body) ? 0 : 1;

    kestro::status::StatusWriter status(
        io, "skelmo", SkelmoOptions().VersionText(), Config::Get<int>("status_interval_sec"),
        [](kestro::status::Fields& fields) {
          const PingCounts& counts = PingCountsSinceStart();
          fields.Add("requests", counts.requests)
              .Add("successes", counts.successes)
              .Add("failures", counts.failures)
              .Add("last_success", counts.last_success_ms)
              .Add(SkelmoHealth(counts));
        });
    status.Start();
    PingCallback(&timer, body);
    skeleton::ServiceNotifier service_manager(io);
    boost::system::error_code error;
    io.run(error);
    status.Stop();
    if (error) throw boost::system::system_error(error);
    return 0;
  });
}
