/*
 * Settles which daemon names are expected, in order and without repeats. A blank value puts each
 * name of kDaemons to the caller's function; other text is split at commas, and each piece is
 * trimmed before it is checked. InstalledBesideMe is one such function, and the only part here
 * that looks at the file system.
 */
#include "gateway-status/expected_daemons.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace gateway_status {

const std::vector<std::string> kDaemons = {"tessmer", "quavix", "vorndel", "skelmo"};

namespace {

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool ExpectedDaemons(const std::string& expect, const std::function<bool(const std::string&)>& installed,
                     std::vector<std::string>* daemons, std::string* error) {
  daemons->clear();
  if (Trimmed(expect).empty()) {
    for (const std::string& daemon : kDaemons)
      if (installed(daemon)) daemons->push_back(daemon);
    if (daemons->empty()) *daemons = kDaemons;
    return true;
  }
  // getline yields nothing after a final comma, and the empty pieces of "a,,b" are skipped below,
  // so stray commas do no harm unless no name is left.
  std::istringstream names(expect);
  for (std::string name; std::getline(names, name, ',');) {
    name = Trimmed(name);
    if (name.empty()) continue;
    // A refusal leaves the names accepted so far in *daemons; the list counts only when the result
    // is true.
    if (!ValidName(name)) {
      *error = "--expect: \"" + name + "\" is not a daemon's name";
      return false;
    }
    if (std::find(daemons->begin(), daemons->end(), name) == daemons->end()) daemons->push_back(name);
  }
  if (daemons->empty()) *error = "--expect names no daemon";
  return !daemons->empty();
}

bool InstalledBesideMe(const std::string& daemon) {
  std::error_code error;
  // The link gives the running binary's own path, whatever argv[0] or the working directory is.
  const std::filesystem::path me = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return false;
  const std::string path = (me.parent_path() / daemon).string();
  return access(path.c_str(), X_OK) == 0;
}

}  // namespace gateway_status
