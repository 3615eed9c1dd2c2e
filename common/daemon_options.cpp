/*
 * Builds the option descriptions that a daemon's table is made of, and answers look-ups in that
 * table. The factories return plain values: each fills a fresh OptionSpec, and Within and WithHelp
 * return changed copies, so calls can be chained inside a table's initialiser. Nothing is parsed
 * or checked here; kind, default and bounds are only recorded for the code that reads the table.
 * The common_options functions use the same factories for the entries that daemons share.
 */
#include "common/daemon_options.h"

OptionSpec OptionSpec::Switch(const std::string& name, const std::string& help) {
  OptionSpec o;
  o.name = name;
  o.kind = Kind::kSwitch;
  o.help = help;
  return o;
}

// Starts from the overload without a default and then sets has_default, which is what tells a
// default of 0 from no default at all.
OptionSpec OptionSpec::Int(const std::string& name, int default_value, const std::string& help) {
  OptionSpec o = Int(name);
  o.has_default = true;
  o.int_default = default_value;
  o.help = help;
  return o;
}

OptionSpec OptionSpec::Int(const std::string& name) {
  OptionSpec o;
  o.name = name;
  o.kind = Kind::kInt;
  return o;
}

// As with Int, has_default marks even an empty default_value as a default that was given.
OptionSpec OptionSpec::String(const std::string& name, const std::string& default_value,
                              const std::string& help) {
  OptionSpec o = String(name);
  o.has_default = true;
  o.string_default = default_value;
  o.help = help;
  return o;
}

OptionSpec OptionSpec::String(const std::string& name) {
  OptionSpec o;
  o.name = name;
  o.kind = Kind::kString;
  return o;
}

// Works on a copy, so the spec it is called on keeps its bounds. int_default is not compared with
// them: a default outside the range is stored as it is.
OptionSpec OptionSpec::Within(int lowest, int highest) const {
  OptionSpec o = *this;
  o.min = lowest;
  o.max = highest;
  return o;
}

OptionSpec OptionSpec::WithHelp(const std::string& text) const {
  OptionSpec o = *this;
  o.help = text;
  return o;
}

OptionSpec OptionSpec::Bool(const std::string& name, bool default_value) {
  OptionSpec o;
  o.name = name;
  o.kind = Kind::kBool;
  o.has_default = true;
  o.bool_default = default_value;
  return o;
}

// Borrows Switch for the name and help, then changes the kind; has_default stays false.
OptionSpec OptionSpec::Strings(const std::string& name, const std::string& help) {
  OptionSpec o = Switch(name, help);
  o.kind = Kind::kStrings;
  return o;
}

// Compares the whole stored name, so an entry declared as "name,x" is not found by "name" alone.
// The first match wins. The pointer leads into option_file and is invalid once that vector is
// changed or destroyed.
const OptionSpec* DaemonOptions::FileOption(const std::string& name) const {
  for (const OptionSpec& option : option_file)
    if (option.name == name) return &option;
  return nullptr;
}

std::vector<std::string> DaemonOptions::FileOptionNames() const {
  std::vector<std::string> names;
  for (const OptionSpec& option : option_file) names.push_back(option.name);
  return names;
}

std::string DaemonOptions::VersionText() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

namespace common_options {

const char* const kDebugHelp =
    "set debugging level:\n"
    "0 [EMERG]   : System is unstable.\n"
    "1 [ALERT]   : Action must be taken immediately.\n"
    "2 [CRIT]    : Critical conditions.\n"
    "3 [ERR]     : Error conditions.\n"
    "4 [WARNING] : Warning conditions.\n"
    "5 [NOTICE]  : Normal, but significant conditions.\n"
    "6 [INFO]    : Information.\n"
    "7 [DEBUG]   : Debug messages.\n";

OptionSpec Help() { return OptionSpec::Switch("help,h", "show this help message"); }
OptionSpec ConfigPath(const std::string& default_path) {
  return OptionSpec::String("config,c", default_path, "Configuration file location");
}
OptionSpec Version() { return OptionSpec::Switch("version,V", "show version"); }
// The default of -1 lies below the lowest level, 0, and makes SetUpLogging skip the version line
// and the daemon's own prefixes.
OptionSpec Debug() { return OptionSpec::Int("debug,d", -1, kDebugHelp); }
OptionSpec ReadyFile() { return OptionSpec::String("readyfile,R", "", "Ready notification file"); }
OptionSpec Redis() { return OptionSpec::Switch("redis,r", "Show Redis output"); }
OptionSpec SyslogLevel(int default_level) {
  return OptionSpec::Int("syslog_level", default_level,
                         "Lines of this level and below go to syslog (0 to 7: 0 EMERG, 3 ERR, 4 WARNING, "
                         "6 INFO, 7 DEBUG).")
      .Within(0, 7);
}
OptionSpec SyslogFacility() {
  return OptionSpec::Int("syslog_facility", 0, "Syslog facility LOG_LOCAL0 + this number (0 to 7).").Within(0, 7);
}
// INT_MAX / 3000 is 715827 for a 32-bit int: 715827 * 3000 = 2147481000 still fits, while 715828 *
// 3000 = 2147484000 would exceed 2147483647.
OptionSpec StatusInterval() {
  // Three intervals in milliseconds (the status's expiry) stay within 32 bits.
  return OptionSpec::Int("status_interval_sec", 10,
                         "Seconds between two writes of this daemon's status hash status:<daemon> in "
                         "Redis (read by gateway-status); it expires after three intervals. 0 writes "
                         "no status.")
      .Within(0, INT_MAX / 3000);
}

OptionSpec Check() {
  return OptionSpec::Switch("check,t", "check the configuration files, print what is wrong and exit");
}

}  // namespace common_options
