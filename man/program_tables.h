// The option table of each program that has a manual page, by program name.
#pragma once

#include "common/daemon_options.h"

#include <string>
#include <vector>

// tessmer, quavix, vorndel, skelmo, gateway-status and iec104-selfcheck.
const std::vector<const DaemonOptions*>& ProgramTables();
// The table whose program is named so, or nullptr.
const DaemonOptions* ProgramTable(const std::string& program);
