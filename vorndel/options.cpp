/*
 * Builds the option table once, on the first call, and returns the same object from then on.
 */
#include "vorndel/options.h"

const DaemonOptions& VorndelOptions() {
  using namespace common_options;
  static const DaemonOptions options = [] {
    DaemonOptions o;
    o.program = "vorndel";
    o.major = 1, o.minor = 3, o.patch = 4;
    o.caption = "Usage: vorndel [OPTIONS]";
    o.command_line = {Help(), ConfigPath("/etc/vorndel.json"), Version(), Debug(), Redis(), ReadyFile(), Check()};
    o.option_file = {SyslogLevel(4), SyslogFacility(),
                     OptionSpec::Int("log_count", 0).Within(0, INT_MAX)
                         .WithHelp("Newest alarm state records kept in the list \"<result_key>:log\" in "
                                   "Redis; 0: no list."),
                     StatusInterval()};
    o.fixed_option_file = "/etc/vorndel.conf";
    // A name in the option file that is not declared above ends the start with an error instead of
    // being passed over.
    o.ignore_undeclared_in_file = false;
    return o;
  }();
  return options;
}
