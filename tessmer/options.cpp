/*
 * Declares the daemon's command-line and option-file settings as one table with defaults, allowed
 * ranges and help texts. main passes the table to Config::Handle, then fetches values by name
 * through Config::Get, so a name or type changed here must change at those calls too. The same
 * object later supplies the version text for the status writer.
 */
#include "tessmer/options.h"

#include "common/value_range.h"

const DaemonOptions& TessmerOptions() {
  using namespace common_options;
  // The lambda runs once, so the table can be filled by plain assignments and still end up const;
  // being a local static, it lives until program exit and the returned reference stays valid.
  static const DaemonOptions options = [] {
    DaemonOptions o;
    o.program = "tessmer";
    o.major = 2, o.minor = 2, o.patch = 6;
    o.caption = "Usage: tessmer [OPTIONS]";
    // The JSON path here is the settings file main hands to ReadSettings, separate from the option
    // file named further down.
    o.command_line = {Help(),    ConfigPath("/etc/tessmer.json"),
                      Version(), Debug(),
                      ReadyFile(), OptionSpec::Switch("http,p", "Show HTTP messages"),
                      Redis(), Check()};
    // Zero is accepted by every integer range written out here, but its meaning differs: no pause
    // for upload_rate_sec, no bound for the directory and folder limits. With the default
    // tag_buffer_size of 100, a tag's buffer holds 120 values.
    o.option_file = {SyslogLevel(4),
                     SyslogFacility(),
                     OptionSpec::Int("upload_rate_sec", 10).Within(0, INT_MAX)
                         .WithHelp("Seconds from the end of one upload cycle to the next look into the "
                                   "archive folders; 0: back to back."),
                     OptionSpec::Int("tag_buffer_size", 100).Within(0, value_range::kMaxBufferedTagValues)
                         .WithHelp("Values buffered per tag before its archive is written early (the "
                                   "buffer holds 1.2 times this)."),
                     OptionSpec::Int("run_dir_limit_mb", 4).Within(0, 4095)
                         .WithHelp("MiB of archives kept in the run directory /var/run/tessmer (RAM) while "
                                   "they cannot be moved into their folder; beyond, the oldest are "
                                   "removed and counted. 0: no bound."),
                     OptionSpec::Int("alarm_queue_limit", 10000).Within(0, INT_MAX)
                         .WithHelp("Alarm events waiting to be written; beyond, the newest are refused "
                                   "and counted."),
                     OptionSpec::Int("tag_folder_limit_mb", 0).Within(0, INT_MAX)
                         .WithHelp("Most MiB of archives kept in the tag folder; beyond it the oldest "
                                   "archives are deleted (counted and logged). 0: no bound."),
                     OptionSpec::Int("alarm_folder_limit_mb", 0).Within(0, INT_MAX)
                         .WithHelp("Most MiB of archives kept in the alarm folder; beyond it the oldest "
                                   "archives are deleted (counted and logged). 0: no bound."),
                     OptionSpec::String("alarm_folder", "/var/cache/tessmer-alarms")
                         .WithHelp("Not used: the alarm folder is \"alarm_folder\" of the settings file."),
                     OptionSpec::String("api_key").WithHelp(
                         "Required: the API key sent with every alarm upload (header X-Api-Key). "
                         "Never logged."),
                     OptionSpec::String("api_alarm_url").WithHelp(
                         "Required: the URL the alarm archives are posted to. TLS is always verified."),
                     StatusInterval()};
    o.fixed_option_file = "/etc/tessmer.conf";
    o.ignore_undeclared_in_file = true;
    return o;
  }();
  return options;
}
