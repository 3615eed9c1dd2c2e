// gateway-status: the status the four daemons keep in Redis, as a table or as JSON; status 1
// when one of them is missing or stale, or Redis cannot be reached.
#include "common/config.h"
#include "gateway-status/options.h"
#include "gateway-status/status_reader.h"
#include "gateway-status/status_table.h"

#include <kestro/wall_clock.h>

#include <iostream>

int main(int argc, char** argv) {
  Config::Handle(GatewayStatusOptions(), argc, argv);
  std::vector<gateway_status::DaemonStatus> statuses;
  std::string error;
  if (!gateway_status::ReadStatuses(gateway_status::kDaemons, &statuses, &error)) {
    std::cout << "Error: " << error << std::endl;
    return 1;
  }
  const std::int64_t now_ms = kestro::WallClockUs().value_or(0) / 1000;
  if (Config::FlagEnabled("json"))
    gateway_status::PrintJson(statuses, now_ms, std::cout);
  else
    gateway_status::PrintTable(statuses, now_ms, std::cout);
  return gateway_status::ExitStatus(statuses, now_ms);
}
