// gateway-status: the status the daemons keep in Redis, as a table, as JSON or in the Prometheus
// text format; exit status 0 when all are ok, 1 when one is degraded, 2 when one is stale or
// missing or Redis cannot be reached, 3 for a bad command line.
#include "common/config.h"
#include "gateway-status/expected_daemons.h"
#include "gateway-status/options.h"
#include "gateway-status/prometheus.h"
#include "gateway-status/status_reader.h"
#include "gateway-status/status_table.h"

#include <kestro/wall_clock.h>

#include <cstring>
#include <iostream>
#include <sstream>

namespace {

constexpr int kBadCommandLine = 3;

enum class Layout { kTable, kJson, kPrometheus };

// Told apart before the command line is parsed, so that its errors come in JSON too.
bool JsonAsked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--json") == 0 || std::strcmp(argv[i], "-j") == 0) return true;
  return false;
}

// An error in the layout asked for.
int Fail(Layout layout, const std::string& error, int status) {
  if (layout == Layout::kJson) gateway_status::PrintJsonError(error, std::cout);
  else std::cout << "Error: " << error << std::endl;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::ostringstream parse_output;
  const int parsed = Config::Parse(GatewayStatusOptions(), argc, argv, parse_output);
  if (parsed == 0) {  // help or version
    std::cout << parse_output.str();
    return 0;
  }
  if (parsed > 0) {
    std::string error = parse_output.str();
    if (error.rfind("Error: ", 0) == 0) error.erase(0, 7);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return Fail(JsonAsked(argc, argv) ? Layout::kJson : Layout::kTable, error, kBadCommandLine);
  }
  const Layout layout = Config::FlagEnabled("json")         ? Layout::kJson
                        : Config::FlagEnabled("prometheus") ? Layout::kPrometheus
                                                            : Layout::kTable;
  if (layout == Layout::kJson && Config::FlagEnabled("prometheus"))
    return Fail(layout, "--json and --prometheus exclude each other", kBadCommandLine);

  std::vector<std::string> daemons;
  std::string error;
  if (!gateway_status::ExpectedDaemons(Config::Get<std::string>("expect"),
                                       gateway_status::InstalledBesideMe, &daemons, &error))
    return Fail(layout, error, kBadCommandLine);

  std::vector<gateway_status::DaemonStatus> statuses;
  if (!gateway_status::ReadStatuses(daemons, &statuses, &error)) {
    if (layout == Layout::kPrometheus) {
      gateway_status::PrintPrometheusUnreachable(daemons, std::cout);
      std::cerr << "gateway-status: " << error << std::endl;
      return gateway_status::kUnreachable;
    }
    return Fail(layout, error, gateway_status::kUnreachable);
  }
  const std::int64_t now_ms = kestro::WallClockUs().value_or(0) / 1000;
  switch (layout) {
    case Layout::kJson:
      gateway_status::PrintJson(statuses, now_ms, std::cout);
      break;
    case Layout::kPrometheus:
      gateway_status::PrintPrometheus(statuses, now_ms, std::cout);
      break;
    case Layout::kTable:
      gateway_status::PrintTable(statuses, now_ms, std::cout);
      break;
  }
  return gateway_status::ExitStatus(statuses, now_ms);
}
