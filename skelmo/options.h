// skelmo's option table.
#pragma once
#include "common/daemon_options.h"
const DaemonOptions& SkelmoOptions();
