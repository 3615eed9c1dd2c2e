// Command line and option file of a daemon, merged into one process-wide map of option values.
//
// Handle() declares the daemon's options from its table, parses the command line, reads the option
// file, answers -h (the command-line options, then the option file's keys with their defaults) and
// -V itself (ending the process with status 0) and ends the process with
// "Error: " and the first problem on standard output, status 1, on any parse error. A problem of
// the option file names the file and the line, and an unknown key the nearest known one
// ("/etc/tessmer.conf:3: unknown key \"api_kye\"; did you mean \"api_key\"?"). A file that exists
// but cannot be read is such a problem; an unknown name that the daemon accepts, and a file that
// does not exist (the defaults are used), become warnings (Warnings(), logged once logging is set
// up). With the switch "check" Handle returns after a broken option file too, leaving every
// problem in Problems() for the daemon's check to report.
// Afterwards Get<T>() and FlagEnabled() serve typed look-ups.
//
// Thread safety: Handle runs once on the main thread before other threads exist; afterwards the
// map is only read, from any thread.
#pragma once

#include "common/daemon_options.h"

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

class Config {
 public:
  Config() = delete;

  static void Handle(const DaemonOptions& daemon, int argc, char** argv);

  // Handle's work without ending the process: writes to out what Handle writes to standard output
  // and returns the exit status Handle would end with, or -1 when the daemon goes on.
  static int Parse(const DaemonOptions& daemon, int argc, const char* const* argv, std::ostream& out);

  static bool FlagEnabled(const std::string& name) { return var_map_.count(name) != 0; }

  // Throws std::runtime_error "Could not find configuration variable: <name>" for an absent
  // option (after "<option file>: " for an option of the option file) and "Failed to get
  // variable: <name>" when the value is not a T.
  template <typename T>
  static T Get(const std::string& name) {
    if (!FlagEnabled(name))
      throw std::runtime_error(FileNaming(name) + "Could not find configuration variable: " + name);
    try {
      return var_map_[name].as<T>();
    } catch (const std::exception&) {
      throw std::runtime_error("Failed to get variable: " + name);
    }
  }

  static void VersionPrint();
  static void VersionPrint(std::ostream& out);

  static bool CheckRequested() { return FlagEnabled("check"); }
  // The option file's path: the fixed one of the daemon, or the one named by "config".
  static std::string OptionFilePath();
  static const std::vector<std::string>& Problems() { return problems_; }
  static const std::vector<std::string>& Warnings() { return warnings_; }

 private:
  // "<option file>: " for an option of the option file, otherwise empty.
  static std::string FileNaming(const std::string& name);
  static void ReadOptionFile(const std::string& path,
                             const boost::program_options::options_description& group);

  static boost::program_options::variables_map var_map_;
  static const DaemonOptions* daemon_;
  static std::vector<std::string> problems_;
  static std::vector<std::string> warnings_;
};
