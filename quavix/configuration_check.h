// quavix's configuration check (-t, --check): the option file's required broker options and a
// broker host that is a host (not a URL), the alias file parsed and every alias's topic a topic
// name (a missing file is a warning: nothing would be forwarded), and the TLS files readable.
// Reads only and connects to nothing; runs on the main thread in place of the start.
//
// The start runs the options' part, which it does not make itself, through skeleton::CheckAtStart;
// the alias file it reads itself.
#pragma once

#include "common/config_check.h"

void CheckQuavixConfiguration(CheckReport& report);

// The required broker options given, mqtt_host a host name or address, the TLS files readable.
void CheckQuavixOptions(CheckReport& report);
