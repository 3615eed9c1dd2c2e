// The configuration check of a daemon (its switch "check"): the problems and warnings that Config
// found in the option file, then those of the daemon's own checks (its JSON files, folders, files,
// URLs), each printed as one line naming its file, then "configuration ok" when nothing is wrong.
// A check connects to nothing and writes no file; the daemon's checks only read.
// A start runs the checks that it does not make itself as well (CheckAtStart), so that it never
// runs silently on what the check refuses: each problem is logged as an error and, unless the
// daemon can still work with it, ends the start; each warning is logged as one.
//
// Runs on the main thread, in place of the daemon's start or at its beginning.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

class CheckReport {
 public:
  // Whether a start goes on after the problem (logged as an error all the same).
  enum class AtStart { kEnds, kGoesOn };

  void Problem(const std::string& text, AtStart at_start = AtStart::kEnds) {
    problems_.push_back({text, at_start});
  }
  void Warning(const std::string& text) { warnings_.push_back(text); }
  // Runs step; an exception it throws becomes a problem, after where and ": " when where is given.
  void Try(const std::string& where, const std::function<void()>& step);

  // The folder exists and can be listed and written, or can be created in an existing parent
  // that can be written.
  void WritableFolder(const std::string& what, const std::string& path, AtStart at_start = AtStart::kEnds);
  // The file exists and can be read.
  void ReadableFile(const std::string& what, const std::string& path);

  // Writes the report and returns the exit status: 0 without problems, 1 otherwise.
  int Print(std::ostream& out) const;
  // Logs each warning at level 4 and each problem at level 3 with the prefix; false when one of
  // the problems ends the start.
  bool Log(const std::string& prefix) const;

 private:
  struct Finding {
    std::string text;
    AtStart at_start;
  };
  std::vector<Finding> problems_;
  std::vector<std::string> warnings_;
};

namespace skeleton {

// With logging silenced, collects Config's findings and the daemon's own, prints the report on
// standard output and returns the exit status.
int RunCheck(const std::function<void(CheckReport&)>& daemon_checks);

// At a start, after the logging set-up: runs the checks and logs what they find (CheckReport::Log).
// Returns false when the start must end.
bool CheckAtStart(const std::string& prefix, const std::function<void(CheckReport&)>& checks);

}  // namespace skeleton
