// gateway-status's command line (no option file).
#pragma once

#include "common/daemon_options.h"

const DaemonOptions& GatewayStatusOptions();
