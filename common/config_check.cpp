/*
 * Gathers problems and warnings in a CheckReport and either prints them with an exit status
 * (RunCheck) or logs them and decides whether the start goes on (CheckAtStart). RunCheck copies
 * the findings of Config first, so the command line and option file must have been parsed before
 * it. The folder and file tests only probe the file system and create nothing.
 */
#include "common/config_check.h"

#include "common/config.h"

#include <kestro/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

std::string Reason(int error) { return std::strerror(error); }

// A trailing slash is skipped by starting the search before the last character: "/var/lib/" gives
// "/var", "/data" gives "/", and "data" gives ".".
std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Only exceptions derived from std::exception are caught, and each counts as a problem that ends a
// start.
void CheckReport::Try(const std::string& where, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    Problem(where.empty() ? e.what() : where + ": " + e.what());
  }
}

void CheckReport::WritableFolder(const std::string& what, const std::string& path, AtStart at_start) {
  if (path.empty()) {
    Problem(what + " is empty", at_start);
    return;
  }
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode))
      Problem(what + " " + path + " is not a folder", at_start);
    else if (access(path.c_str(), R_OK | W_OK | X_OK) != 0)
      Problem(what + " " + path + ": " + Reason(errno), at_start);
    return;
  }
  // Only a missing path goes on to the search for an ancestor; other failures, such as a plain
  // file in the middle of the path, are reported at once.
  if (errno != ENOENT) {
    Problem(what + " " + path + ": " + Reason(errno), at_start);
    return;
  }
  // A missing folder is made at start; its nearest existing ancestor must let us.
  std::string ancestor = Parent(path);
  while (stat(ancestor.c_str(), &info) != 0 && errno == ENOENT && ancestor != "/") ancestor = Parent(ancestor);
  // For /var/lib/testd/data with only /var/lib present, /var/lib is tested; making an entry there
  // takes both write and search permission.
  if (access(ancestor.c_str(), W_OK | X_OK) != 0)
    Problem(what + " " + path + " does not exist and cannot be made in " + ancestor + ": " + Reason(errno),
            at_start);
}

void CheckReport::ReadableFile(const std::string& what, const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    Problem(what + " " + path + ": " + Reason(errno));
    return;
  }
  // Needed before the open, which would succeed on a folder in read-only mode.
  if (S_ISDIR(info.st_mode)) {
    Problem(what + " " + path + " is a folder");
    return;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    Problem(what + " " + path + ": " + Reason(errno));
  else
    close(fd);
}

int CheckReport::Print(std::ostream& out) const {
  for (const std::string& warning : warnings_) out << "warning: " << warning << "\n";
  for (const Finding& problem : problems_) out << problem.text << "\n";
  if (problems_.empty()) out << "configuration ok\n";
  out.flush();
  return problems_.empty() ? 0 : 1;
}

bool CheckReport::Log(const std::string& prefix) const {
  for (const std::string& warning : warnings_) KLOG(4, prefix) << warning;
  bool goes_on = true;
  for (const Finding& problem : problems_) {
    KLOG(3, prefix) << problem.text;
    // No early return, so the problems after the first fatal one are logged too.
    goes_on = goes_on && problem.at_start == AtStart::kGoesOn;
  }
  return goes_on;
}

namespace skeleton {

int RunCheck(const std::function<void(CheckReport&)>& daemon_checks) {
  kestro::log::Init(-1, -1, "", LOG_LOCAL0);
  CheckReport report;
  for (const std::string& warning : Config::Warnings()) report.Warning(warning);
  for (const std::string& problem : Config::Problems()) report.Problem(problem);
  daemon_checks(report);
  return report.Print(std::cout);
}

// Leaves out the findings of Config: without a check, a problem in the option file has already
// ended the process in Config::Handle.
bool CheckAtStart(const std::string& prefix, const std::function<void(CheckReport&)>& checks) {
  CheckReport report;
  checks(report);
  return report.Log(prefix);
}

}  // namespace skeleton
