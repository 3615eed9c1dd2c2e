// vorndel's option table.
#pragma once
#include "common/daemon_options.h"
const DaemonOptions& VorndelOptions();
