#include "skelmo/options.h"

#include "common/value_range.h"

const DaemonOptions& SkelmoOptions() {
  using namespace common_options;
  static const DaemonOptions options = [] {
    DaemonOptions o;
    o.program = "skelmo";
    o.major = 1, o.minor = 0, o.patch = 2;
    o.caption = "Allowed options";
    o.command_line = {Help(), Version(), Debug(), ConfigPath("/etc/skelmo.conf"),
                      OptionSpec::Switch("once,o", "Ping once and exit"), Check()};
    o.option_file = {SyslogLevel(3),
                     SyslogFacility(),
                     OptionSpec::String("destination").WithHelp(
                         "Required: the URL the form body duid=<identifier> is posted to. TLS is "
                         "verified."),
                     OptionSpec::Int("request_timeout_sec", 30).Within(0, value_range::kMaxSecondsAsMilliseconds)
                         .WithHelp("Seconds for a whole request."),
                     OptionSpec::Int("request_interval_sec", 120).Within(0, INT_MAX)
                         .WithHelp("Seconds from the start of one request to the start of the next; 0: "
                                   "back to back."),
                     OptionSpec::String("duid_filepath", "/run/board/duid")
                         .WithHelp("The file whose first number is the device identifier."),
                     StatusInterval()};
    o.ignore_undeclared_in_file = false;
    return o;
  }();
  return options;
}
