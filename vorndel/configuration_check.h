// vorndel's configuration check (-t, --check): the option file (unknown keys refused) and the
// alarm definitions file read whole, every alarm's members and condition (compiled) checked, unknown
// keys as warnings. Reads only; runs on the main thread in place of the start.
#pragma once

#include "common/config_check.h"

void CheckVorndelConfiguration(CheckReport& report);
