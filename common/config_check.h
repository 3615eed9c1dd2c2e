// The configuration check of a daemon (its switch "check"): the problems and warnings that Config
// found in the option file, then those of the daemon's own checks (its JSON files, folders, files,
// URLs), each printed as one line naming its file, then "configuration ok" when nothing is wrong.
// A check connects to nothing and writes no file; the daemon's checks only read.
//
// Runs on the main thread in place of the daemon's start.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

class CheckReport {
 public:
  void Problem(const std::string& text) { problems_.push_back(text); }
  void Warning(const std::string& text) { warnings_.push_back(text); }
  // Runs step; an exception it throws becomes a problem, after where and ": " when where is given.
  void Try(const std::string& where, const std::function<void()>& step);

  // The folder exists and can be listed and written, or can be created in an existing parent
  // that can be written.
  void WritableFolder(const std::string& what, const std::string& path);
  // The file exists and can be read.
  void ReadableFile(const std::string& what, const std::string& path);

  // Writes the report and returns the exit status: 0 without problems, 1 otherwise.
  int Print(std::ostream& out) const;

 private:
  std::vector<std::string> problems_;
  std::vector<std::string> warnings_;
};

namespace skeleton {

// With logging silenced, collects Config's findings and the daemon's own, prints the report on
// standard output and returns the exit status.
int RunCheck(const std::function<void(CheckReport&)>& daemon_checks);

}  // namespace skeleton
