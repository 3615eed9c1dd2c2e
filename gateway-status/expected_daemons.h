// The daemons gateway-status expects: those named by --expect, else those installed beside it
// (a program of that name in its own folder), else all of kDaemons (a folder with none of them,
// such as a build tree's without them).
//
// Pure: whether a daemon is installed is asked of the caller's function. Used on the main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace gateway_status {

// The daemons known, in the order shown.
extern const std::vector<std::string> kDaemons;

// expect: the option's value, names separated by commas (blanks around them ignored; empty: not
// given). False with *error for a name that is not lower-case letters, digits, '-' or '_', or a
// value that names none.
bool ExpectedDaemons(const std::string& expect, const std::function<bool(const std::string&)>& installed,
                     std::vector<std::string>* daemons, std::string* error);

// Whether an executable of that name is in the folder of the running program.
bool InstalledBesideMe(const std::string& daemon);

}  // namespace gateway_status
