// skelmo's configuration check (-t, --check): the option file (unknown keys refused), the
// destination URL parsed, and the device identifier file read. Reads only and sends no request;
// runs on the main thread in place of the start, and at the start through skeleton::CheckAtStart.
#pragma once

#include "common/config_check.h"

void CheckSkelmoConfiguration(CheckReport& report);
