// The table of one daemon's options and option-file rules, read by Config::Handle.
// Each daemon supplies one table; the mechanism is the same for all of them.
#pragma once

#include <climits>
#include <string>
#include <vector>

struct OptionSpec {
  enum class Kind { kSwitch, kInt, kString, kBool, kStrings };

  std::string name;  // long name, optionally ",x" for a short one
  Kind kind = Kind::kSwitch;
  bool has_default = false;
  int int_default = 0;
  bool bool_default = false;
  std::string string_default;
  // What the option does: printed by -h and on the manual pages, one text for both.
  std::string help;
  // An int given outside these bounds is refused by Config.
  int min = INT_MIN;
  int max = INT_MAX;

  OptionSpec Within(int lowest, int highest) const;
  OptionSpec WithHelp(const std::string& text) const;

  static OptionSpec Switch(const std::string& name, const std::string& help);
  static OptionSpec Int(const std::string& name, int default_value, const std::string& help = "");
  static OptionSpec Int(const std::string& name);  // no default
  static OptionSpec String(const std::string& name, const std::string& default_value,
                           const std::string& help = "");
  static OptionSpec String(const std::string& name);  // no default
  static OptionSpec Bool(const std::string& name, bool default_value);
  // Takes every following argument up to the next option (std::vector<std::string>).
  static OptionSpec Strings(const std::string& name, const std::string& help);
};

struct DaemonOptions {
  std::string program;  // as printed by the version line
  int major = 0, minor = 0, patch = 0;
  std::string caption;  // of the command-line group
  std::vector<OptionSpec> command_line;  // in declaration order
  std::vector<OptionSpec> option_file;   // in declaration order
  // Empty: the option file is the one named by the option "config".
  std::string fixed_option_file;
  bool has_option_file = true;  // false: a program with a command line only
  bool ignore_undeclared_in_file = false;
  // True: help and version are answered before the option file is read.
  bool help_before_option_file = false;

  // The option-file option of that name, or nullptr.
  const OptionSpec* FileOption(const std::string& name) const;
  // The option file's names, in declaration order.
  std::vector<std::string> FileOptionNames() const;
  // "major.minor.patch".
  std::string VersionText() const;
};

// The options every daemon has, shared by the four tables.
namespace common_options {
extern const char* const kDebugHelp;
OptionSpec Help();
OptionSpec ConfigPath(const std::string& default_path);
OptionSpec Version();
OptionSpec Debug();
OptionSpec ReadyFile();
OptionSpec Redis();
OptionSpec SyslogLevel(int default_level);
OptionSpec SyslogFacility();
OptionSpec Check();
// Seconds between two writes of the daemon's status to Redis; 0: none.
OptionSpec StatusInterval();
}  // namespace common_options
