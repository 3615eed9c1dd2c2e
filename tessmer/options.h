// tessmer's option table (/etc/tessmer.conf and the command line), built once on first use;
// main hands it to Config::Handle on the main thread.
#pragma once
#include "common/daemon_options.h"
const DaemonOptions& TessmerOptions();
