/*
 * Describes the command line of gateway-status in an object built on the first call and shared by
 * later ones, with the option file switched off.
 */
#include "gateway-status/options.h"

const DaemonOptions& GatewayStatusOptions() {
  using namespace common_options;
  static const DaemonOptions options = [] {
    DaemonOptions o;
    o.program = "gateway-status";
    o.major = 1, o.minor = 0, o.patch = 0;
    o.caption = "Usage: gateway-status [--json]";
    o.command_line = {Help(), Version(),
                      OptionSpec::Switch("json,j", "print the status as one JSON object")};
    o.has_option_file = false;
    return o;
  }();
  return options;
}
