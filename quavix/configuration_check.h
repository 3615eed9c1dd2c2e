// quavix's configuration check (-t, --check): the option file's required broker options, the
// alias file parsed and every alias's topic a topic name (a missing file is a warning: nothing
// would be forwarded), and the TLS files readable. Reads only and connects to nothing; runs on the
// main thread in place of the start.
#pragma once

#include "common/config_check.h"

void CheckQuavixConfiguration(CheckReport& report);
