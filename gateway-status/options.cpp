/*
 * Describes the command line in one object that is built on the first call and then shared by
 * reference.
 */
#include "gateway-status/options.h"

const DaemonOptions& GatewayStatusOptions() {
  using namespace common_options;
  // A function's static is initialised once, even with several threads calling, so the lambda does
  // not run again.
  static const DaemonOptions options = [] {
    DaemonOptions o;
    o.program = "gateway-status";
    o.major = 1, o.minor = 1, o.patch = 0;
    o.caption = "Usage: gateway-status [--json | --prometheus] [--expect DAEMON,...]\n"
                "Exit status 0: all ok, 1: one degraded, 2: one stale or missing, or Redis "
                "unreachable, 3: a bad command line.\nOptions";
    // --expect defaults to an empty string, which ExpectedDaemons takes as not given.
    o.command_line = {
        Help(), Version(),
        OptionSpec::Switch("json,j", "print the status as one JSON object"),
        OptionSpec::Switch("prometheus", "print the status in the Prometheus text format"),
        OptionSpec::String("expect", "",
                           "the daemons expected, separated by commas (default: those installed "
                           "beside gateway-status)")};
    o.has_option_file = false;
    return o;
  }();
  return options;
}
