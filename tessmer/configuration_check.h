// tessmer's configuration check (-t, --check): the option file's required options and the
// alarm URL, the JSON settings file read whole (every bad key, unknown keys as warnings), the
// buffer limits, the tag URL, and the tag, alarm and run folders. Reads only; runs on the main
// thread in place of the start.
//
// The start runs the two parts that it does not make itself (skeleton::CheckAtStart): the options
// before the settings file is read, the settings once it is.
#pragma once

#include "common/config_check.h"
#include "tessmer/settings.h"

void CheckTessmerConfiguration(CheckReport& report);

// api_key given, api_alarm_url a usable URL.
void CheckTessmerOptions(CheckReport& report);
// The buffer limits (only when every value of the settings file was read), log_url a usable URL,
// and the folders, whose problems a start goes on with: archives wait in the run folder.
void CheckTessmerSettings(CheckReport& report, const Settings& settings, const std::string& settings_file,
                          bool read_whole);
