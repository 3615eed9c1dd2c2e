#include "tessmer/options.h"

#include "common/value_range.h"

const DaemonOptions& TessmerOptions() {
  using namespace common_options;
  static const DaemonOptions options = [] {
    DaemonOptions o;
    o.program = "tessmer";
    o.major = 2, o.minor = 2, o.patch = 6;
    o.caption = "Usage: tessmer [OPTIONS]";
    o.command_line = {Help(),    ConfigPath("/etc/tessmer.json"),
                      Version(), Debug(),
                      ReadyFile(), OptionSpec::Switch("http,p", "Show HTTP messages"),
                      Redis(), Check()};
    o.option_file = {SyslogLevel(4),
                     SyslogFacility(),
                     OptionSpec::Int("upload_rate_sec", 10).Within(0, INT_MAX),
                     OptionSpec::Int("tag_buffer_size", 100).Within(0, value_range::kMaxBufferedTagValues),
                     OptionSpec::Int("run_dir_limit_mb", 4).Within(0, 4095),
                     OptionSpec::Int("alarm_queue_limit", 10000).Within(0, INT_MAX),
                     OptionSpec::Int("tag_folder_limit_mb", 0).Within(0, INT_MAX),
                     OptionSpec::Int("alarm_folder_limit_mb", 0).Within(0, INT_MAX),
                     OptionSpec::String("alarm_folder", "/var/cache/tessmer-alarms"),
                     OptionSpec::String("api_key"),
                     OptionSpec::String("api_alarm_url"),
                     StatusInterval()};
    o.fixed_option_file = "/etc/tessmer.conf";
    o.ignore_undeclared_in_file = true;
    return o;
  }();
  return options;
}
