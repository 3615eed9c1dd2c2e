// tessmer's configuration check (-t, --check): the option file's required options and the
// alarm URL, the JSON settings file read whole (every bad key, unknown keys as warnings), the
// buffer limits, the tag URL, and the tag, alarm and run folders. Reads only; runs on the main
// thread in place of the start.
#pragma once

#include "common/config_check.h"

void CheckTessmerConfiguration(CheckReport& report);
