// iec104-selfcheck's option table (command line only).
#pragma once
#include "common/daemon_options.h"
const DaemonOptions& SelfcheckOptions();
